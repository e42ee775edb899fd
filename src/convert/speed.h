// speed: the speed operand and the tempo it selects.
#ifndef DAHTONE_CONVERT_SPEED_H
#define DAHTONE_CONVERT_SPEED_H

#include <cstdint>

#include "convert/dahtone.h"
#include "morse/constants.h"

namespace dahtone
{

constexpr uint32_t tempo_numerator = 50000000; // tempo = this / speed, us per quarter
constexpr int32_t default_speed = 60;
constexpr char default_speed_text[] = "60";

// Leading blanks, an optional sign, then digits up to the first non-digit;
// saturates at the int32_t limits. No digits reads as 0.
int32_t read_speed(const char *text);

// A speed operand that means the default only by accident: no digit after
// the blanks and a plus, or a minus first (an option after the file names).
bool speed_text_is_suspect(const char *text);

// Microseconds per quarter note for a speed: 50,000,000 / speed, where a speed
// of 0 or below means the default, clamped into the 24 bits of Set Tempo.
uint32_t tempo_for_speed(int32_t speed);

// Microseconds per quarter note for billionths of a word per minute (PARIS,
// 50 units a word): 9,600,000 / WPM, rounded, clamped as tempo_for_speed().
uint32_t tempo_for_wpm(uint64_t billionths);

// Microseconds a unit lasts at 1 WPM: PARIS's word is 50 units of 1.2 s / WPM
// each, CODEX's 60 of 1 s / WPM (by the DAHTONE_STANDARD_* value).
constexpr uint32_t unit_us_at_one_wpm(unsigned standard)
{
	return standard == DAHTONE_STANDARD_CODEX ? 1000000 : 1200000;
}

// Weighting, as percent of a dot and its space that the dot takes.
constexpr unsigned weight_min = 10, weight_max = 90;

// A message is repeated at most this many times.
constexpr uint32_t repeat_max = 10000;
// A file of whole bars has at most this many.
constexpr uint32_t bars_max = 10000;
// And each of its words, with --each.
constexpr uint32_t each_max = 100;

// The note values a Morse unit may be, as the denominators of 1/N: straight
// notes from a quarter to a 64th, and the triplets between.
constexpr uint32_t unit_denominators[] = {4, 8, 12, 16, 24, 32, 48, 64};
constexpr uint32_t unit_ticks_of(uint32_t denominator) { return 4 * division / denominator; }
static_assert(unit_ticks_of(32) == unit_ticks, "the plain unit is a 32nd note");
static_assert(4 * division % 64 == 0 && 4 * division % 48 == 0, "every unit is whole ticks");

} // namespace dahtone

#endif
