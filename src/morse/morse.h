// morse: the timing rules that turn dots, dashes and blanks into note events.
#ifndef DAHTONE_MORSE_MORSE_H
#define DAHTONE_MORSE_MORSE_H

#include <cstddef>
#include <cstdint>

#include "morse/constants.h"
#include "smf/byte_sink.h"

// The mutable state of one run. Counters are 64-bit so that no input, however
// long its silences or its track, can wrap them.
struct converter_state {
	uint64_t gap_units;    // silence since the last event's end, in units
	uint64_t track_length; // bytes of track data, as counted
	bool status_pending;   // the Note On status byte is still to be written
};

// What one input byte does. Every pass reads bytes through this table and
// nothing else: `gap_add` units of silence are added first, then a byte with
// `note_units` > 0 sounds a note that long.
struct byte_rule {
	unsigned char gap_add;
	unsigned char note_units;
};

constexpr unsigned dot_units = 1;
constexpr unsigned dash_units = 3;
constexpr unsigned space_units = 3;
constexpr unsigned line_feed_units = 5;

constexpr byte_rule rule_for_byte(unsigned c)
{
	return c == '.'    ? byte_rule{0, dot_units}
	       : c == '-'  ? byte_rule{0, dash_units}
	       : c == ' '  ? byte_rule{space_units, 0}
	       : c == '\n' ? byte_rule{line_feed_units, 0}
	                   : byte_rule{0, 0};
}

struct byte_rule_table {
	byte_rule of[256];
};

constexpr byte_rule_table make_byte_rules()
{
	byte_rule_table t{};
	for (unsigned c = 0; c < 256; c++)
		t.of[c] = rule_for_byte(c);
	return t;
}

inline constexpr byte_rule_table byte_rules = make_byte_rules();

// True for the bytes that sound or add silence; every other byte is as if it
// were not there.
constexpr bool byte_matters(unsigned c)
{
	return byte_rules.of[c].gap_add > 0 || byte_rules.of[c].note_units > 0;
}

// The longest silence one delta-time can carry, in units. Longer silence is
// written as filler events (a silent Note On) of this many units each.
constexpr uint64_t max_gap_units = 0x0FFFFFFF / unit_ticks; // 8,947,848

// A fresh run: no silence, the status byte to come, a track of only its frame.
void converter_init(converter_state &state);
// The start of either pass over the input; track_length is kept.
void converter_begin_pass(converter_state &state);

// Counting pass: adds what `n` input bytes will write to state.track_length;
// count_end() adds the closing silence.
void count_bytes(converter_state &state, const unsigned char *in, size_t n);
void count_end(converter_state &state);

// Moves the bytes that matter to the front of buf, in order; returns how many.
// Both passes give the same events for the kept bytes as for all n.
size_t keep_bytes_that_matter(unsigned char *buf, size_t n);

// Writing pass: the same bytes, written.
void write_bytes(byte_sink &out, converter_state &state, const unsigned char *in, size_t n);
void emit_dot(byte_sink &out, converter_state &state);
void emit_dash(byte_sink &out, converter_state &state);
// The closing silent event; only when state.gap_units > 0.
void emit_end_gap(byte_sink &out, converter_state &state);

#endif
