// decode: Morse read back from the lengths of its marks and silences, and its text.
#ifndef DAHTONE_DECODE_DECODE_H
#define DAHTONE_DECODE_DECODE_H

#include <cstddef>
#include <cstdint>

#include "morse/text.h"

namespace dahtone
{

// An element is decided once this many elements follow it (or the line
// ends), and as many before it still count: the estimate it is classed by
// covers the elements on both sides of it, the first letters included.
constexpr size_t decode_lookahead = 64;
// The lengths are counted by their base-2 logarithm, in steps this fine, over
// every length a uint64_t holds.
constexpr unsigned decode_bins_per_octave = 16;
constexpr unsigned decode_bins = 64 * decode_bins_per_octave;
// The elements kept: decode_lookahead on either side of the one being
// decided, it, and one being fed; a power of two, so that finding one in
// the ring is a mask.
constexpr size_t decode_kept = 256;
static_assert(decode_kept >= 2 * decode_lookahead + 2 && (decode_kept & (decode_kept - 1)) == 0,
              "the ring holds the window and is a power of two");
// Below this confidence an element is far from every class: a warning.
constexpr float decode_doubt_confidence = 0.65f;
// When every mark is one length, no mark is surer than this of being a dot
// (or a dash): which it is comes from the silences alone.
constexpr float decode_one_class_confidence = 0.75f;

enum decode_kind {
	decode_dot,
	decode_dash,
	decode_gap,    // the silence between two elements of a letter
	decode_letter, // between two letters
	decode_word,   // between two words
};

// One mark or silence, decided.
struct decode_symbol {
	decode_kind kind; // the nearest class
	float confidence; // 0.5: halfway to the next class; 1: on its class's centre
	bool doubtful;    // confidence below decode_doubt_confidence
	uint64_t index;   // its place in the line from 0, marks and silences alike
	uint64_t start;   // in the caller's unit, from the start of the first element fed
	uint64_t length;
};

struct decode_element {
	uint64_t start, length;
	bool mark;
	double octaves; // log2 of the length, worked out once
	unsigned bin;   // and its bin
};

// Bins [lo, hi) of a histogram, outside which it counts nothing.
struct decode_bin_range {
	unsigned lo, hi;
};

// The decoder's state for one line. Kept elements are a ring, by index.
struct decode_state {
	decode_element kept[decode_kept];
	uint64_t fed;   // elements in the line so far
	uint64_t taken; // elements decided
	uint64_t time;  // where the next element starts
	bool ended;
	bool one_class;                 // the last mark decided: all marks looked one length
	uint16_t marks[decode_bins];    // the kept marks by log length
	uint16_t silences[decode_bins]; // and the silences
	// The window's silences as they would be with full-length marks (see
	// decode.cpp), counted afresh for each element decided.
	uint16_t spaced[decode_bins];
	decode_bin_range spaced_used;
	// Letter and word gaps in units (log2), from the last window that held
	// both: a window of one kind is read by them.
	bool spacing_known;
	double letter_units, word_units;
};

void decode_begin(decode_state &d);
// The next mark or silence, of length units. A mark after a mark (or a
// silence after a silence) lengthens it; silences before the first mark and
// lengths of 0 only move the clock. False, and nothing fed, when the line has
// ended or decode_lookahead elements wait to be taken.
bool decode_mark(decode_state &d, uint64_t length);
bool decode_silence(decode_state &d, uint64_t length);
// The end of the line: a silence after the last mark is dropped, and every
// element left can be taken.
void decode_end(decode_state &d);
// The next element decided, in order; false while it waits for the elements
// after it (take them all after each call above).
bool decode_take(decode_state &d, decode_symbol &s);

// Text read back from a code.
constexpr size_t morse_text_max = 2 + prosign_max;
struct morse_text {
	char bytes[morse_text_max + 1]; // UTF-8, NUL-ended
	size_t size;                    // 0: nothing reads as this code
	bool prosign;
};

// The text of one character's dots and dashes (NUL-ended). It is the first
// character of the ITU table that the encoder keys with that code (X, not
// ×; À, not Å); a code no character has is a prosign, written as the fewest
// letters that run together to make it, in angle brackets: of those the
// most even in length, then the one with the longer letters first (<SK>,
// <SOS>, <SN>, <KA>). Empty for a code longer than prosign_max letters of
// four elements, or with anything but dots and dashes.
morse_text morse_to_text(const char *code);

} // namespace dahtone

#endif
