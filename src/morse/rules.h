// rules: what each input byte does, in units of the Morse timing.
#ifndef DAHTONE_MORSE_RULES_H
#define DAHTONE_MORSE_RULES_H

#include <cstdint>

#include "morse/constants.h"

namespace dahtone
{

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

} // namespace dahtone

#endif
