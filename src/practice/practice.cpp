// practice: Koch lessons, groups of given characters, callsigns and words from one seed.
#include "practice/practice.h"

#include "convert/dahtone.h"

namespace dahtone
{

// LCWO's course order, typed from two published listings that agree
// character for character: trainers that give "the Koch teaching order as
// used by LCWO" and LCWO's letters (lcwo.net's course) as
// KMURESNAPTLWI.JZ=FOY,VG5/Q92H38B?47C1D60X. LCWO's forum agrees where it
// speaks: lesson 3 of 40 is K M U R (lcwo.net/forum/641), and S comes
// straight after E (lcwo.net/forum/628).
const char koch_order[] = "KMURESNAPTLWI.JZ=FOY,VG5/Q92H38B?47C1D60X";

static_assert(sizeof koch_order == koch_lessons + 2, "a lesson a character after the first two");

uint32_t practice_next(practice_random &r)
{
	r.state += 0x6D2B79F5u;
	uint32_t t = r.state;
	t = (t ^ (t >> 15)) * (t | 1u);
	t ^= t + (t ^ (t >> 7)) * (t | 61u);
	return t ^ (t >> 14);
}

uint32_t practice_below(practice_random &r, uint32_t n)
{
	return static_cast<uint32_t>((static_cast<uint64_t>(practice_next(r)) * n) >> 32);
}

} // namespace dahtone

namespace
{

constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char digits[] = "0123456789";

// The text is written as far as it fits; its length is counted all the same.
struct text_out {
	char *out;
	size_t cap, len;
	void put(char c)
	{
		if (len < cap)
			out[len] = c;
		len++;
	}
};

size_t length(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

// From 1 to 2 letters, a digit, from 1 to 3 letters: the shape of most calls.
void callsign(dahtone::practice_random &r, text_out &t)
{
	for (uint32_t i = 0, n = 1 + dahtone::practice_below(r, 2); i < n; i++)
		t.put(letters[dahtone::practice_below(r, 26)]);
	t.put(digits[dahtone::practice_below(r, 10)]);
	for (uint32_t i = 0, n = 1 + dahtone::practice_below(r, 3); i < n; i++)
		t.put(letters[dahtone::practice_below(r, 26)]);
}

// A word of the list, drawn as any other is, in capitals as the other kinds are.
void word(dahtone::practice_random &r, text_out &t)
{
	for (const char *w = dahtone::practice_words[dahtone::practice_below(
	             r, dahtone::practice_word_count)];
	     *w != '\0'; w++)
		t.put(*w >= 'a' && *w <= 'z' ? static_cast<char>(*w - 'a' + 'A') : *w);
}

} // namespace

extern "C" {

const char *dahtone_koch_characters(unsigned lesson, size_t *count)
{
	if (lesson < 1 || lesson > dahtone::koch_lessons)
		return nullptr;
	if (count != nullptr)
		*count = lesson + 1;
	return dahtone::koch_order;
}

enum dahtone_practice_result dahtone_practice_text(enum dahtone_practice_kind kind, unsigned lesson,
                                                   const char *charset, uint32_t groups,
                                                   uint32_t size, uint32_t seed, char *out,
                                                   size_t cap, size_t *len)
{
	const char *set = charset;
	size_t n = 0;

	if (kind == DAHTONE_PRACTICE_KOCH) {
		set = dahtone_koch_characters(lesson, &n);
		if (set == nullptr)
			return DAHTONE_PRACTICE_BAD;
	} else if (kind == DAHTONE_PRACTICE_CHARSET) {
		if (set == nullptr)
			return DAHTONE_PRACTICE_BAD;
		n = length(set);
		// Printable ASCII alone: a space would split a group, a byte of UTF-8 a character.
		for (size_t i = 0; i < n; i++)
			if (set[i] <= ' ' || set[i] > '~')
				return DAHTONE_PRACTICE_BAD;
		if (n == 0 || n > DAHTONE_PRACTICE_CHARSET_MAX)
			return DAHTONE_PRACTICE_BAD;
	} else if (kind != DAHTONE_PRACTICE_CALLSIGNS && kind != DAHTONE_PRACTICE_WORDS) {
		return DAHTONE_PRACTICE_BAD;
	}
	const bool sized = kind == DAHTONE_PRACTICE_KOCH || kind == DAHTONE_PRACTICE_CHARSET;
	if (groups < 1 || groups > DAHTONE_PRACTICE_GROUPS_MAX ||
	    (sized && (size < 1 || size > DAHTONE_PRACTICE_SIZE_MAX)))
		return DAHTONE_PRACTICE_BAD;

	dahtone::practice_random r{seed};
	text_out t{out, cap, 0};
	for (uint32_t g = 0; g < groups; g++) {
		if (g > 0)
			t.put(' ');
		if (kind == DAHTONE_PRACTICE_CALLSIGNS) {
			callsign(r, t);
			continue;
		}
		if (kind == DAHTONE_PRACTICE_WORDS) {
			word(r, t);
			continue;
		}
		for (uint32_t i = 0; i < size; i++)
			t.put(set[dahtone::practice_below(r, static_cast<uint32_t>(n))]);
	}
	if (len != nullptr)
		*len = t.len;
	return t.len <= cap ? DAHTONE_PRACTICE_MADE : DAHTONE_PRACTICE_NO_ROOM;
}

} // extern "C"
