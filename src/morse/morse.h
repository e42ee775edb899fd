// morse: the timing rules that turn dots, dashes and blanks into note events.
#ifndef DAHTONE_MORSE_MORSE_H
#define DAHTONE_MORSE_MORSE_H

#include <cstddef>
#include <cstdint>

#include "morse/constants.h"
#include "morse/fast_tables.h"
#include "morse/rules.h"
#include "smf/byte_sink.h"

// The mutable state of one run. Counters are 64-bit so that no input, however
// long its silences or its track, can wrap them.
struct converter_state {
	uint64_t gap_units;      // silence since the last event's end, in units
	uint64_t track_length;   // bytes of track data, as counted
	bool status_pending;     // the Note On status byte is still to be written
	note_voice voice;        // what every note plays
	fast_event_table events; // every note's bytes, for the fast loops
};

// A fresh run: no silence, the status byte to come, a track of only its
// frame, and notes of the given voice.
void converter_init(converter_state &state, note_voice voice);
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
