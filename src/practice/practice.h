// practice: the groups a learner copies, from a seed, with no allocation.
#ifndef DAHTONE_PRACTICE_PRACTICE_H
#define DAHTONE_PRACTICE_PRACTICE_H

#include <stddef.h>
#include <stdint.h>

namespace dahtone
{

// Koch's order as LCWO teaches it: lesson n (1 to 40) has the first n + 1.
extern const char koch_order[];
constexpr unsigned koch_lessons = 40;

// The words of word practice, from words.txt (built into practice_words.cpp),
// in lower case as listed.
extern const char *const practice_words[];
extern const uint32_t practice_word_count;

// mulberry32: 32 bits of state, a 32-bit draw each step. Small, fast, and
// the same in JavaScript's 32-bit integers as in C.
struct practice_random {
	uint32_t state;
};

uint32_t practice_next(practice_random &r);

// A draw below n (n >= 1): floor(draw * n / 2^32), as a float in [0, 1)
// times n would give it.
uint32_t practice_below(practice_random &r, uint32_t n);

} // namespace dahtone

#endif
