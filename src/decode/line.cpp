// line: choosing the Morse line, timing it through the tempo map, its text.
#include "decode/line.h"

#include <cstring>

#include "decode/morse_text.h"

namespace dahtone
{

// The tempo before any Set Tempo: 120 quarter notes a minute.
constexpr uint32_t default_tempo = 500000;

// t * n / d without overflow on the way, saturated at the top.
static uint64_t scale(uint64_t t, uint64_t n, uint64_t d)
{
	uint64_t q = t / d, r = t % d;
	if (n != 0 && q > UINT64_MAX / n)
		return UINT64_MAX;
	uint64_t whole = q * n, part = r * n / d; // r < d < 2^24, n < 2^24
	return whole > UINT64_MAX - part ? UINT64_MAX : whole + part;
}

static bool same_key(const line_key &a, const line_key &b)
{
	return a.track == b.track && a.channel == b.channel && a.note == b.note;
}

// Stops the pass on the reader's error; a file that does not start as one
// (too short to tell, and not "MThd" as far as it goes) is no MIDI file at all.
static line_status reader_failed(const midi_event &e, bool not_smf, line_status &status,
                                 midi_error_code &error, uint64_t &error_at)
{
	error = e.error;
	error_at = e.at;
	status = not_smf || e.error == midi_error_not_smf ? line_not_midi : line_bad_midi;
	return status;
}

static bool starts_otherwise(const line_census &c)
{
	const unsigned char mthd[4] = {'M', 'T', 'h', 'd'};
	if (c.header_seen)
		return false;
	for (size_t i = 0; i < c.first_len; i++)
		if (c.first[i] != mthd[i])
			return true;
	return c.first_len < sizeof mthd;
}

void line_census_start(line_census &c)
{
	midi_reader_start(c.reader);
	c.status = line_going;
	c.error = midi_error_none;
	c.error_at = 0;
	c.header_seen = false;
	c.first_len = 0;
	c.ticks_per_quarter = 0;
	c.smpte_frames = c.ticks_per_frame = 0;
	c.lines = 0;
	c.lines_full = false;
	c.tempo_changes = 0;
	c.tempo_full = false;
	c.meter_changes = 0;
	c.meter_full = false;
	c.want = line_choice{line_any, line_any, line_any};
	c.chosen = line_key{0, 0, 0};
	c.chosen_notes = 0;
	c.every_note = false;
	c.voice_count = 0;
	c.live_track = 0;
	std::memset(c.sounding, 0, sizeof c.sounding);
}

static uint64_t ticks_to_us(uint64_t ticks, uint32_t tempo, uint16_t ticks_per_quarter)
{
	return scale(ticks, tempo, ticks_per_quarter);
}

// The notes sounding on each channel of the track being read.
static void follow_track(line_census &c, uint32_t track)
{
	if (track != c.live_track)
		std::memset(c.sounding, 0, sizeof c.sounding);
	c.live_track = track;
}

static void count_voice(line_census &c, const midi_event &e)
{
	follow_track(c, e.track);
	line_voice *v = nullptr;
	for (size_t i = 0; i < c.voice_count && v == nullptr; i++)
		if (c.voices[i].track == e.track && c.voices[i].channel == e.channel)
			v = &c.voices[i];
	if (v == nullptr && c.voice_count < line_candidates_max) {
		v = &c.voices[c.voice_count++];
		*v = line_voice{e.track, e.channel, e.note, false, {0, 0}, 0};
	}
	unsigned char &held = c.sounding[e.channel & 0x0F];
	if (v != nullptr) {
		v->notes++;
		v->pitches[e.note >> 6 & 1] |= uint64_t{1} << (e.note & 63);
		v->overlapped = v->overlapped || held > 0;
	}
	if (held < 255)
		held++;
}

static void end_voice_note(line_census &c, const midi_event &e)
{
	follow_track(c, e.track);
	unsigned char &held = c.sounding[e.channel & 0x0F];
	if (held > 0)
		held--;
}

static void count_note(line_census &c, const midi_event &e)
{
	count_voice(c, e);
	line_key k{e.track, e.channel, e.note};
	for (size_t i = 0; i < c.lines; i++)
		if (same_key(c.keys[i], k)) {
			c.notes[i]++;
			return;
		}
	if (c.lines == line_candidates_max) {
		c.lines_full = true;
		return;
	}
	c.keys[c.lines] = k;
	c.notes[c.lines++] = 1;
}

// Set Tempo of the first track, the one that times every track of formats
// 0 and 1; each change is kept with the time it falls at.
static void add_tempo(line_census &c, const midi_event &e)
{
	if (e.track != 0 || c.ticks_per_quarter == 0)
		return;
	if (c.tempo_changes == line_tempo_changes_max) {
		c.tempo_full = true;
		return;
	}
	uint64_t us = 0, tick = 0;
	uint32_t tempo = default_tempo;
	if (c.tempo_changes > 0) {
		const line_tempo &last = c.tempo[c.tempo_changes - 1];
		us = last.us, tick = last.tick, tempo = last.tempo;
	}
	uint64_t at = us + ticks_to_us(e.tick - tick, tempo, c.ticks_per_quarter);
	c.tempo[c.tempo_changes++] = line_tempo{e.tick, at < us ? UINT64_MAX : at, e.tempo};
}

// A meter of the default 4/4 from the start, before the first Time Signature.
constexpr line_meter common_time = {0, 0, 4, 2};
// Meters whose beat is shorter than this power of two of a whole note are passed over.
constexpr unsigned meter_power_max = 6;

// How many beats of meter m, and what is left of one (a fraction of
// ticks_per_beat), `ticks` past its start.
static uint64_t beats_past(const line_census &c, const line_meter &m, uint64_t ticks,
                           uint32_t &left, uint32_t &ticks_per_beat)
{
	const uint64_t whole = 4 * uint64_t{c.ticks_per_quarter};
	const unsigned p = m.denominator_power;
	uint64_t wholes = ticks / whole, part = (ticks % whole) << p; // < 2^24 << 6
	uint64_t beats =
	        wholes > (UINT64_MAX >> p) - 1 ? UINT64_MAX >> 1 : (wholes << p) + part / whole;
	uint64_t rest = part % whole, per = whole;
	for (unsigned k = 0; k < p && rest % 2 == 0 && per % 2 == 0; k++)
		rest /= 2, per /= 2;
	left = static_cast<uint32_t>(rest);
	ticks_per_beat = static_cast<uint32_t>(per);
	return beats;
}

static const line_meter &meter_at(const line_census &c, uint64_t tick)
{
	const line_meter *m = &common_time;
	for (size_t i = 0; i < c.meter_changes && c.meter[i].tick <= tick; i++)
		m = &c.meter[i];
	return *m;
}

// A Time Signature of the first track; one at the tick of the last replaces it.
static void add_meter(line_census &c, const midi_event &e)
{
	if (e.track != 0 || c.ticks_per_quarter == 0 || e.numerator == 0 ||
	    e.denominator_power > meter_power_max)
		return;
	if (c.meter_changes > 0 && c.meter[c.meter_changes - 1].tick == e.tick)
		c.meter_changes--;
	if (c.meter_changes == line_meter_changes_max) {
		c.meter_full = true;
		return;
	}
	const line_meter &last = meter_at(c, e.tick);
	uint32_t left, per;
	uint64_t beats = beats_past(c, last, e.tick - last.tick, left, per);
	uint64_t bars = beats / last.numerator + (beats % last.numerator != 0 || left != 0);
	c.meter[c.meter_changes++] =
	        line_meter{e.tick, last.bar + bars, e.numerator, e.denominator_power};
}

bool line_place_of(const line_census &c, uint64_t tick, line_place &p)
{
	if (c.meter_changes == 0 || c.ticks_per_quarter == 0)
		return false;
	const line_meter &m = meter_at(c, tick);
	uint64_t beats = beats_past(c, m, tick - m.tick, p.beat_ticks, p.ticks_per_beat);
	p.bar = m.bar + beats / m.numerator;
	p.beat = beats % m.numerator;
	return true;
}

static line_status census_run(line_census &c)
{
	midi_event e;

	while (c.status == line_going) {
		switch (midi_next(c.reader, e)) {
		case midi_more:
			return c.status;
		case midi_header:
			c.header_seen = true;
			c.ticks_per_quarter = e.ticks_per_quarter;
			c.smpte_frames = e.smpte_frames;
			c.ticks_per_frame = e.ticks_per_frame;
			break;
		case midi_note_on:
			count_note(c, e);
			break;
		case midi_note_off:
			end_voice_note(c, e);
			break;
		case midi_tempo:
			add_tempo(c, e);
			break;
		case midi_time_signature:
			add_meter(c, e);
			break;
		case midi_error:
			return reader_failed(e, starts_otherwise(c), c.status, c.error, c.error_at);
		case midi_end:
			c.status = line_done;
			break;
		default:
			break;
		}
	}
	return c.status;
}

line_status line_census_feed(line_census &c, const unsigned char *bytes, size_t n)
{
	if (c.status != line_going)
		return c.status;
	for (size_t i = 0; i < n && c.first_len < sizeof c.first; i++)
		c.first[c.first_len++] = bytes[i];
	midi_feed(c.reader, bytes, n);
	return census_run(c);
}

// A voice of several notes is a Morse line only if it plays each this many
// times on average: a tone changed now and then, not a tune.
constexpr unsigned voice_notes_a_pitch_min = 8;

static bool allowed(const line_choice &want, const line_key &k)
{
	return (want.track == line_any || k.track == static_cast<uint32_t>(want.track)) &&
	       (want.channel == line_any || k.channel == want.channel) &&
	       (want.note == line_any || k.note == want.note);
}

line_status line_census_finish(line_census &c)
{
	if (c.status == line_going) {
		midi_end_input(c.reader);
		census_run(c);
	}
	if (c.status != line_done)
		return c.status;
	// The most notes; of equal counts, the first line met.
	for (size_t i = 0; i < c.lines; i++)
		if (allowed(c.want, c.keys[i]) && c.notes[i] > c.chosen_notes) {
			c.chosen = c.keys[i];
			c.chosen_notes = c.notes[i];
		}
	// A voice of one note at a time on a few notes, each played many times
	// (not a melody), is one line, read whole, when no note is asked for and
	// it has more notes than any one line.
	for (size_t i = 0; i < c.voice_count && c.want.note == line_any; i++) {
		const line_voice &v = c.voices[i];
		const line_key first{v.track, v.channel, v.first_note};
		const unsigned pitches = static_cast<unsigned>(__builtin_popcountll(v.pitches[0]) +
		                                               __builtin_popcountll(v.pitches[1]));
		if (pitches >= 2 && v.notes >= voice_notes_a_pitch_min * pitches && !v.overlapped &&
		    allowed(c.want, first) && v.notes > c.chosen_notes) {
			c.chosen = first;
			c.chosen_notes = v.notes;
			c.every_note = true;
		}
	}
	if (c.chosen_notes == 0)
		c.status = line_no_notes;
	return c.status;
}

void line_decode_start(line_decoder &d, const line_census &c)
{
	midi_reader_start(d.reader);
	d.census = &c;
	d.status = line_going;
	d.error = midi_error_none;
	d.error_at = 0;
	decode_begin(d.state);
	d.tempo_next = 0;
	d.held = 0;
	d.started = false;
	d.overflowed = false;
	d.first_us = 0;
	d.last_us = 0;
	d.code_len = 0;
	d.code_over = false;
	d.characters = d.unreadable = 0;
	d.alphabet = 0;
	d.morse = false;
	d.kana = false;
	d.decided = 0;
	d.confidence_sum = 0;
	d.unit_length = d.unit_count = 0;
	d.doubts = 0;
}

// The time of a tick of the chosen line. Its events come in order, so the
// tempo map is walked once.
static uint64_t time_of(line_decoder &d, uint64_t tick)
{
	const line_census &c = *d.census;

	if (c.ticks_per_quarter == 0) {
		// SMPTE: frames of 1/24, 1/25 or 1/30 s; 29 is 30 drop frame, 29.97 a second.
		uint64_t frames = c.smpte_frames == 29 ? 30 : c.smpte_frames;
		uint64_t us_a_frame_num = c.smpte_frames == 29 ? 1001000 : 1000000;
		return scale(tick, us_a_frame_num, frames * c.ticks_per_frame);
	}
	while (d.tempo_next < c.tempo_changes && c.tempo[d.tempo_next].tick <= tick)
		d.tempo_next++;
	if (d.tempo_next == 0)
		return ticks_to_us(tick, default_tempo, c.ticks_per_quarter);
	const line_tempo &t = c.tempo[d.tempo_next - 1];
	uint64_t us = t.us + ticks_to_us(tick - t.tick, t.tempo, c.ticks_per_quarter);
	return us < t.us ? UINT64_MAX : us;
}

static void put_text(byte_sink &out, const char *s, size_t n)
{
	sink_put(out, reinterpret_cast<const unsigned char *>(s), n);
}

// The tick of the first track where a time in microseconds falls, through
// the tempo map: for a warning's bar and beat.
static uint64_t tick_of(const line_census &c, uint64_t us)
{
	if (c.ticks_per_quarter == 0)
		return 0;
	uint64_t tick = 0, at = 0;
	uint32_t tempo = default_tempo;
	for (size_t i = 0; i < c.tempo_changes && c.tempo[i].us <= us; i++)
		tick = c.tempo[i].tick, at = c.tempo[i].us, tempo = c.tempo[i].tempo;
	if (tempo == 0)
		return tick;
	// Times are ticks scaled down, so up again: the tick whose time it is.
	uint64_t past = scale(us - at, c.ticks_per_quarter, tempo);
	return tick + past + (scale(past, tempo, c.ticks_per_quarter) < us - at);
}

// A character's dots and dashes are written as they are taken with `morse`.
static void end_character(line_decoder &d, byte_sink &out)
{
	if (d.code_len == 0)
		return;
	if (!d.morse) {
		d.code[d.code_len] = '\0';
		text_reading r{d.alphabet, d.kana};
		morse_text t{};
		bool text = d.code_over || read_character(r, d.code, t);
		d.kana = r.kana;
		if (!text) { // Wabun's DO or SN: a switch, not a character
			d.code_len = 0;
			return;
		}
		d.characters++;
		if (d.code_over || t.size == 0) {
			put_text(out, &line_unreadable, 1);
			d.unreadable++;
		} else {
			put_text(out, t.bytes, t.size);
		}
	} else {
		d.characters++;
	}
	d.code_len = 0;
	d.code_over = false;
}

// What each element adds to how sure the reading is, and the unit.
static void weigh(line_decoder &d, const decode_symbol &s)
{
	static const unsigned units[] = {1, 3, 1, 0, 0}; // by decode_kind
	d.decided++;
	d.confidence_sum += s.confidence;
	if (units[s.kind] > 0) {
		d.unit_length += s.length;
		d.unit_count += units[s.kind];
	}
	if (!s.doubtful)
		return;
	if (d.doubts < line_doubts_max) {
		decode_symbol at = s;
		at.start = s.start + d.first_us;
		d.doubt[d.doubts] = line_doubt{at, tick_of(*d.census, at.start)};
	}
	d.doubts++;
}

// The text, or with `morse` the dots and dashes: a space between letters
// and two between words, as dahtone reads Morse.
static void take_all(line_decoder &d, byte_sink &out)
{
	decode_symbol s;

	while (decode_take(d.state, s)) {
		weigh(d, s);
		switch (s.kind) {
		case decode_dot:
		case decode_dash:
			if (d.morse)
				put_text(out, s.kind == decode_dot ? "." : "-", 1);
			if (d.code_len < line_code_max)
				d.code[d.code_len++] = s.kind == decode_dot ? '.' : '-';
			else
				d.code_over = true;
			break;
		case decode_gap:
			break;
		case decode_letter:
			end_character(d, out);
			if (d.morse)
				put_text(out, " ", 1);
			break;
		case decode_word:
			end_character(d, out);
			put_text(out, d.morse ? "  " : " ", d.morse ? 2 : 1);
			break;
		}
	}
}

// A mark is a Note On of the line to its Note Off (overlapping ones make
// one mark), a silence the Note Off to the next Note On.
static void line_event(line_decoder &d, const midi_event &e, byte_sink &out)
{
	const line_key &k = d.census->chosen;
	if (e.track != k.track)
		return;
	bool ours = e.channel == k.channel && (d.census->every_note || e.note == k.note);
	if (d.overflowed)
		return;
	if (e.kind == midi_note_on && ours) {
		uint64_t now = time_of(d, e.tick);
		if (now == UINT64_MAX) {
			d.overflowed = true;
			return;
		}
		if (d.held++ > 0)
			return;
		if (d.started)
			decode_silence(d.state, now - d.last_us);
		else
			d.first_us = now;
		d.started = true;
		d.last_us = now;
	} else if ((e.kind == midi_note_off && ours && d.held > 0) ||
	           (e.kind == midi_track_end && d.held > 0)) {
		if (e.kind == midi_note_off && --d.held > 0)
			return;
		d.held = 0;
		uint64_t now = time_of(d, e.tick);
		if (now == UINT64_MAX) {
			// The mark's end is not known: it is not read.
			d.overflowed = true;
			return;
		}
		decode_mark(d.state, now - d.last_us);
		d.last_us = now;
	} else {
		return;
	}
	take_all(d, out);
}

static line_status decode_run(line_decoder &d, byte_sink &out)
{
	midi_event e;

	while (d.status == line_going) {
		midi_kind kind = midi_next(d.reader, e);
		switch (kind) {
		case midi_more:
			return d.status;
		case midi_note_on:
		case midi_note_off:
		case midi_track_end:
			line_event(d, e, out);
			break;
		case midi_error:
			return reader_failed(e, false, d.status, d.error, d.error_at);
		case midi_end:
			d.status = line_done;
			break;
		default:
			break;
		}
	}
	return d.status;
}

line_status line_decode_feed(line_decoder &d, const unsigned char *bytes, size_t n, byte_sink &out)
{
	if (d.status != line_going)
		return d.status;
	midi_feed(d.reader, bytes, n);
	return decode_run(d, out);
}

line_status line_decode_finish(line_decoder &d, byte_sink &out)
{
	if (d.status == line_going) {
		midi_end_input(d.reader);
		decode_run(d, out);
	}
	if (d.status != line_done)
		return d.status;
	decode_end(d.state);
	take_all(d, out);
	end_character(d, out);
	put_text(out, "\n", 1);
	return d.status;
}

float line_confidence(const line_decoder &d)
{
	return d.decided > 0 ? static_cast<float>(d.confidence_sum / d.decided) : 1;
}

uint64_t line_unit(const line_decoder &d)
{
	return d.unit_count > 0 ? (d.unit_length + d.unit_count / 2) / d.unit_count : 0;
}

const char *midi_error_text(midi_error_code e)
{
	switch (e) {
	case midi_error_none:
		return "no error";
	case midi_error_not_smf:
		return "no MThd header";
	case midi_error_header_short:
		return "a header shorter than 6 bytes";
	case midi_error_bad_format:
		return "a format above 2";
	case midi_error_bad_track_count:
		return "format 0 with other than one track";
	case midi_error_bad_division:
		return "a division that is none";
	case midi_error_truncated:
		return "the file ends too soon";
	case midi_error_long_var_len:
		return "a variable-length number of more than 4 bytes";
	case midi_error_no_running_status:
		return "a data byte with no status before it";
	case midi_error_status_in_data:
		return "a status byte inside a message's data";
	case midi_error_bad_status:
		return "a status byte no file holds";
	case midi_error_past_chunk:
		return "an event past its track's end";
	case midi_error_short_meta:
		return "a Set Tempo or Time Signature too short";
	}
	return "an unknown error";
}

} // namespace dahtone
