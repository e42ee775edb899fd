// morse: element events, written and counted by the same rules.
//
// An element event is a delta-time, then either a note (45 64, its length,
// 45 00) or, for the closing silence, two silent Note Ons one unit apart
// (45 00 1E 45 00). Only the first event of the track carries the Note On
// status byte 0x90; the rest use running status. A silence too long for one
// delta-time is split off first as filler events of max_gap_units each:
// FF FF FF 70, the status byte if still pending, 45 00.
#include "morse/morse.h"

#include "smf/smf.h"

constexpr unsigned char note_on_status = 0x90; // Note On, channel 0
constexpr uint32_t filler_ticks = max_gap_units * unit_ticks;
constexpr uint64_t filler_bytes = var_len_size(filler_ticks) + 2;
constexpr uint64_t event_bytes = 5; // after the delta and the status byte

static_assert(filler_ticks == 0x0FFFFFF0, "a filler is the longest delta a multiple of a unit");

void converter_init(converter_state &state)
{
	converter_begin_pass(state);
	state.track_length = track_frame_length;
}

void converter_begin_pass(converter_state &state)
{
	state.gap_units = 0;
	state.status_pending = true;
}

// How many fillers the pending silence needs before the next event; takes them off.
static uint64_t take_fillers(converter_state &state)
{
	if (state.gap_units <= max_gap_units)
		return 0;
	uint64_t n = (state.gap_units - 1) / max_gap_units;
	state.gap_units -= n * max_gap_units;
	return n;
}

// Adjacent symbols are one unit apart; the track's first event may start at 0.
static uint32_t note_delta_ticks(const converter_state &state)
{
	uint64_t gap = state.gap_units;
	if (gap == 0 && !state.status_pending)
		gap = 1;
	return static_cast<uint32_t>(gap * unit_ticks);
}

// The closing event's second silent Note On ends the silence; it comes one unit late.
static uint32_t end_delta_ticks(const converter_state &state)
{
	return static_cast<uint32_t>((state.gap_units - 1) * unit_ticks);
}

static uint64_t take_status_byte(converter_state &state)
{
	bool pending = state.status_pending;
	state.status_pending = false;
	return pending ? 1 : 0;
}

static uint64_t count_fillers(converter_state &state)
{
	uint64_t n = take_fillers(state);
	return n == 0 ? 0 : n * filler_bytes + take_status_byte(state);
}

void count_bytes(converter_state &state, const unsigned char *in, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		byte_rule r = byte_rules.of[in[i]];
		state.gap_units += r.gap_add;
		if (r.note_units == 0)
			continue;
		state.track_length += count_fillers(state);
		state.track_length += var_len_size(note_delta_ticks(state));
		state.track_length += take_status_byte(state) + event_bytes;
		state.gap_units = 0;
	}
}

void count_end(converter_state &state)
{
	if (state.gap_units == 0)
		return;
	state.track_length += count_fillers(state);
	state.track_length += var_len_size(end_delta_ticks(state));
	state.track_length += take_status_byte(state) + event_bytes;
	state.gap_units = 0;
}

static void write_status_if_pending(byte_sink &out, converter_state &state)
{
	if (take_status_byte(state)) {
		unsigned char *p = sink_reserve(out, 1);
		p[0] = note_on_status;
		sink_commit(out, 1);
	}
}

static void write_fillers(byte_sink &out, converter_state &state)
{
	static const unsigned char silent[] = {note_number, 0};

	for (uint64_t n = take_fillers(state); n > 0; n--) {
		write_var_len(out, filler_ticks);
		write_status_if_pending(out, state);
		sink_put(out, silent, sizeof silent);
	}
}

static void emit_note(byte_sink &out, converter_state &state, unsigned units)
{
	const unsigned char note[] = {
	        note_number,
	        note_velocity,
	        static_cast<unsigned char>(units * unit_ticks),
	        note_number,
	        0,
	};

	write_fillers(out, state);
	write_var_len(out, note_delta_ticks(state));
	write_status_if_pending(out, state);
	sink_put(out, note, sizeof note);
	state.gap_units = 0;
}

void emit_dot(byte_sink &out, converter_state &state) { emit_note(out, state, dot_units); }

void emit_dash(byte_sink &out, converter_state &state) { emit_note(out, state, dash_units); }

void emit_end_gap(byte_sink &out, converter_state &state)
{
	static const unsigned char closing[] = {note_number, 0, unit_ticks, note_number, 0};

	write_fillers(out, state);
	write_var_len(out, end_delta_ticks(state));
	write_status_if_pending(out, state);
	sink_put(out, closing, sizeof closing);
	state.gap_units = 0;
}

void write_bytes(byte_sink &out, converter_state &state, const unsigned char *in, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		byte_rule r = byte_rules.of[in[i]];
		state.gap_units += r.gap_add;
		if (r.note_units != 0)
			emit_note(out, state, r.note_units);
	}
}
