// convert: the file in its order, over the two passes, for any owner of the bytes.
#ifndef DAHTONE_CONVERT_CONVERT_H
#define DAHTONE_CONVERT_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "convert/dahtone.h"
#include "morse/morse.h"
#include "morse/text.h"
#include "smf/byte_sink.h"
#include "smf/smf.h"

namespace dahtone
{

// One conversion, in two passes or in one. In two, the owner feeds it the
// input twice: once to count the track's length, then again, after
// conversion_start_writing(), to write. Both passes must see the same bytes;
// conversion_finish() tells if not. In one, for an owner that can write the
// length into the file once it is known (an output that can seek), the input
// is fed once and the file has a placeholder for the length until then.
struct conversion {
	dahtone_settings settings;
	converter_state state;
	text_state text;       // plain text: the reader of the pass under way
	uint64_t counted;      // the note track's data, from the counting pass
	uint64_t note_data_at; // where that data starts in the file
	// What conversion_look() saw of the input as it came, before any owner
	// kept only some of it.
	uint64_t input_bytes;
	unsigned char head[smf_signature_bytes];
	// Plain text: conversion_keep() has counted the block the count is given next.
	bool kept_counted;
	// A ramp: this count finds how many words there are, for one after it.
	bool census, census_done;
	// --bars: the bars one round takes, once the census has counted it.
	uint64_t round_bars;
	// Plain text: characters left out by the counting pass.
	uint64_t problem_count;
	text_problem problems[text_problems_kept];
};

// Every setting within its range, and none against another: what
// conversion_begin() takes.
bool settings_fit(const dahtone_settings &s);
// Checks the settings and begins the counting pass.
dahtone_result conversion_begin(conversion &c, const dahtone_settings &settings);
// Looks at n more input bytes as they came, for what the owner may want to
// tell the user (below); the counting pass may be given only the bytes kept.
void conversion_look(conversion &c, const unsigned char *in, size_t n);
// Counts n more input bytes; false once the track is too long to be a MIDI
// file, when the owner may stop reading.
bool conversion_count(conversion &c, const unsigned char *in, size_t n);
// Moves the bytes the writing pass needs to see to the front of buf, in
// order; returns how many. An owner that keeps a copy of the input for the
// writing pass need keep only these, and then counts only them. For plain
// text this reads the whole block for the count (what is left out, and
// where), and the conversion_count() of the kept bytes that follows adds
// nothing more.
size_t conversion_keep(conversion &c, unsigned char *buf, size_t n);
// With settings.repeat above 1, each pass is given the whole input that many
// times (conversion_rounds()), with this call between one round and the next:
// out for the writing pass, nullptr for the count. Only the first round is looked at and keeps
// what plain text left out.
void conversion_next_round(conversion &c, byte_sink *out);
uint32_t conversion_rounds(const conversion &c);
// A ramp needs the number of words first: after the counting pass's last
// round, conversion_needs_census() says so, and conversion_recount() begins
// the count again, all its rounds, with what the census found.
bool conversion_needs_census(const conversion &c);
void conversion_recount(conversion &c);
// Keeps the track's clock while counting, for conversion_length_message();
// after conversion_begin().
void conversion_keep_time(conversion &c);
// Once counted: the track's length in bars and beats of the meter and in
// seconds, as "8 bars of 4/4 (32 beats), 16.000 seconds"; into buf as
// snprintf() does, its whole length returned.
size_t conversion_length_message(const conversion &c, char *buf, size_t cap);
// --bars, once counted: how many bars one round of the message takes.
uint64_t conversion_round_bars(const conversion &c);
// After the last byte: DAHTONE_OK, DAHTONE_TOO_LONG, or with --bars
// DAHTONE_TOO_FEW_BARS.
dahtone_result conversion_counted(conversion &c);
// Once counted: the input is itself a Standard MIDI File (the names may be
// swapped), or it had bytes but none that sound (dots and dashes only).
bool conversion_input_is_midi(const conversion &c);
bool conversion_heard_nothing(const conversion &c);
// Plain text, once counted: how many characters were left out, how many of
// them are kept to be shown (the first), and each of those.
uint64_t conversion_left_out_count(const conversion &c);
size_t conversion_left_out_shown(const conversion &c);
dahtone_problem conversion_left_out(const conversion &c, size_t i);
// The whole file's size, once counted.
uint64_t conversion_file_size(const conversion &c);

// Writes everything before the events: the header chunk, in format 1 the
// conductor track, and the note track's length and opening events. The writing pass starts over at
// the input's start.
void conversion_start_writing(conversion &c, byte_sink &out);
// Writes the events of n more input bytes.
void conversion_write(conversion &c, byte_sink &out, const unsigned char *in, size_t n);
// After the last byte: the closing silence and End of Track, drained. Then
// DAHTONE_OK, DAHTONE_SINK_FAILED (out.error says why; DAHTONE_NO_ROOM for
// a memory sink), or DAHTONE_CHANGED when the bytes are not what was counted.
dahtone_result conversion_finish(conversion &c, byte_sink &out);

// One pass, after conversion_begin(): everything before the events, with 0
// for the note track's length.
void conversion_start_one_pass(conversion &c, byte_sink &out);
// Looks at and writes the events of n more input bytes, as they came; false
// once the track is too long to be a MIDI file, when the owner may stop.
bool conversion_write_one_pass(conversion &c, byte_sink &out, const unsigned char *in, size_t n);
// After the last byte: the closing silence and End of Track, drained. Then
// DAHTONE_OK, DAHTONE_TOO_LONG (before any failure of the sink, as the count
// comes first in two passes), or DAHTONE_SINK_FAILED (or DAHTONE_NO_ROOM).
dahtone_result conversion_finish_one_pass(conversion &c, byte_sink &out);
// Once finished: the length for the placeholder, which is
// smf_track_length_bytes long and stands at conversion_track_length_at().
void conversion_track_length(const conversion &c, unsigned char *bytes);
// Where the note track's length stands in the file, for the settings.
uint64_t conversion_track_length_at(const conversion &c);

} // namespace dahtone

#endif
