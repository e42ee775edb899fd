// morse_text: deterministic, realistic Morse text for benchmarks.
//
// Words of one to eight random letters A-Z; one space between letters, two
// spaces or a line feed between words. The same size always gives the same bytes.
#ifndef DAHTONE_BENCH_MORSE_TEXT_H
#define DAHTONE_BENCH_MORSE_TEXT_H

#include <cstdint>
#include <cstring>
#include <string>

struct morse_text {
	uint64_t seed = 1;
	std::string pending; // generated, not yet handed out
};

inline uint64_t morse_text_random(morse_text &t) // splitmix64
{
	uint64_t z = (t.seed += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

// Fills buf with the next n bytes of the text.
inline void morse_text_fill(morse_text &t, char *buf, size_t n)
{
	static const char *const letters[26] = {
	        ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
	        ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
	        "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--..",
	};

	while (t.pending.size() < n) {
		unsigned count = 1 + morse_text_random(t) % 8;
		for (unsigned i = 0; i < count; i++) {
			if (i > 0)
				t.pending += ' ';
			t.pending += letters[morse_text_random(t) % 26];
		}
		t.pending += morse_text_random(t) % 2 ? "  " : "\n";
	}
	std::memcpy(buf, t.pending.data(), n);
	t.pending.erase(0, n);
}

#endif
