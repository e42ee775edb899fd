// fast_tables: the bytes of an event, and the Morse rules precomputed for the fast loops.
#ifndef DAHTONE_MORSE_FAST_TABLES_H
#define DAHTONE_MORSE_FAST_TABLES_H

#include <cstddef>
#include <cstdint>

#include "morse/rules.h"
#include "smf/smf.h"

namespace dahtone
{

constexpr uint32_t filler_ticks = max_gap_units * unit_ticks;
constexpr uint64_t filler_bytes = var_len_size(filler_ticks) + 2;
constexpr unsigned event_bytes = 5; // after the delta and the status byte

static_assert(filler_ticks == 0x0FFFFFF0, "a filler is the longest delta a multiple of a unit");

// The fast loops handle silences up to the longest whose delta takes two bytes.
constexpr uint64_t fast_gap_max = 0x3FFF / unit_ticks; // 546 units
// A note after it: at most two delta bytes and the five of the note.
constexpr size_t fast_event_max = 2 + event_bytes;
// Room below which the fast write loop is not worth starting.
constexpr size_t fast_room_min = 64;

// Units between the previous event and a note, once the status byte is written.
constexpr uint64_t spaced_gap(uint64_t gap) { return gap == 0 ? 1 : gap; }

// A note after its delta and status byte: on, how long it sounds, off (a
// silent Note On); returns its length.
constexpr unsigned put_sounding_note(unsigned char *dst, note_voice v, uint32_t ticks)
{
	unsigned n = 0;

	dst[n++] = v.note;
	dst[n++] = v.velocity;
	n += encode_var_len(dst + n, ticks);
	dst[n++] = v.note;
	dst[n++] = 0;
	return n;
}

// The plain rules' note, legato and a whole number of plain units long.
constexpr unsigned put_note(unsigned char *dst, note_voice v, unsigned units)
{
	return put_sounding_note(dst, v, units * unit_ticks);
}

// Every byte's event as one 8-byte store: for a note the delta, then 45 64
// length 45 00. An event takes at most 7 bytes, so the last byte holds its
// length; the next event overwrites the spare bytes. A byte that is no note
// has an event of length 0. The counting pass adds the same length bytes.
enum fast_row_kind { row_silence, row_dot, row_dash, fast_row_kinds };
constexpr size_t fast_rows = fast_gap_max + 1;

struct fast_event_table {
	unsigned char of[fast_row_kinds * fast_rows][8];
};

// Built for each run from its note and velocity.
constexpr void make_fast_events(fast_event_table &t, note_voice v)
{
	t = fast_event_table{};
	for (unsigned kind = row_dot; kind <= row_dash; kind++)
		for (uint64_t g = 0; g <= fast_gap_max; g++) {
			unsigned char *e = t.of[kind * fast_rows + g];
			unsigned n = encode_var_len(
			        e, static_cast<uint32_t>(spaced_gap(g) * unit_ticks));
			n += put_note(e + n, v, kind == row_dash ? dash_units : dot_units);
			e[7] = static_cast<unsigned char>(n);
		}
}

// byte_rules, recast for the fast loops: where a byte's event is found and a
// mask that ends the silence, instead of a test on the byte's kind. Within
// the loops the silence is at most fast_gap_max, so 32 bits hold it.
struct fast_byte_table {
	uint32_t gap_add[256];
	uint32_t row_add[256]; // the row of the byte's kind in fast_events, plus gap_add
	uint32_t keep[256];    // all ones for silence: the gap goes on
};

// Every byte the tables know: one that adds silence, then sounds a dot, a
// dash or nothing.
constexpr bool notes_are_dots_or_dashes()
{
	for (unsigned c = 0; c < 256; c++) {
		unsigned u = byte_rules.of[c].note_units;
		if (u != 0 && u != dot_units && u != dash_units)
			return false;
	}
	return dot_units != dash_units;
}

static_assert(notes_are_dots_or_dashes(), "the fast tables have a row for dots and for dashes");

constexpr fast_byte_table make_fast_bytes()
{
	fast_byte_table t{};
	for (unsigned c = 0; c < 256; c++) {
		byte_rule r = byte_rules.of[c];
		unsigned kind = r.note_units == dot_units    ? row_dot
		                : r.note_units == dash_units ? row_dash
		                                             : row_silence;
		t.gap_add[c] = r.gap_add;
		t.row_add[c] = static_cast<uint32_t>(kind * fast_rows + r.gap_add);
		t.keep[c] = kind == row_silence ? ~uint32_t{0} : 0;
	}
	return t;
}

constexpr fast_byte_table fast_bytes = make_fast_bytes();

// The same rule in one word a byte, for the write loop: one load instead of
// three, and few steps to take it apart. The row in the low 16 bits; in the
// next 8 how far the silence is shifted, 0 to go on or 16 to end it; in the
// top 8 the silence added.
struct fast_step_table {
	uint32_t of[256];
};

constexpr uint32_t step_row(uint32_t s) { return s & 0xFFFF; }
constexpr uint32_t step_gap_add(uint32_t s) { return s >> 24; }
constexpr uint32_t step_shift(uint32_t s) { return s >> 16 & 63; }
// The silence after the byte; it is below 2^16 before the shift.
constexpr uint32_t step_gap(uint32_t gap, uint32_t s)
{
	return (gap + step_gap_add(s)) >> step_shift(s);
}

constexpr fast_step_table make_fast_steps()
{
	fast_step_table t{};
	for (unsigned c = 0; c < 256; c++)
		t.of[c] = fast_bytes.row_add[c] | (fast_bytes.keep[c] != 0 ? 0u : 16u) << 16 |
		          fast_bytes.gap_add[c] << 24;
	return t;
}

constexpr fast_step_table fast_steps = make_fast_steps();

// The most silence one byte adds.
constexpr uint32_t max_gap_add()
{
	uint32_t most = 0;
	for (unsigned c = 0; c < 256; c++)
		most = fast_bytes.gap_add[c] > most ? fast_bytes.gap_add[c] : most;
	return most;
}

// The write loop takes this many bytes at a time without looking at the
// silence while it starts at most unchecked_gap_max: it cannot pass the table.
constexpr size_t unchecked_bytes = 32;
constexpr uint32_t unchecked_gap_max = fast_gap_max - unchecked_bytes * max_gap_add();

static_assert(unchecked_bytes * max_gap_add() < fast_gap_max, "room for an unchecked run");
static_assert(fast_rows * fast_row_kinds <= 0xFFFF && max_gap_add() <= 0xFF &&
                      fast_gap_max + max_gap_add() < 1u << 16,
              "a byte's step fits its fields, and a silence its shift");

static_assert(fast_event_max < 8, "an event leaves its slot's last byte for the length");
static_assert(var_len_size((fast_gap_max + 1) * unit_ticks) == 3, "the fast gap limit is tight");

} // namespace dahtone

#endif
