// morse_text: a code's text, read back through the table the encoder keys text by.
#include <cstring>

#include "decode/morse_text.h"
#include "morse/alphabets.h"
#include "morse/text.h"

namespace dahtone
{

static void put_utf8(morse_text &t, uint32_t c)
{
	if (c < 0x80) {
		t.bytes[t.size++] = static_cast<char>(c);
	} else if (c < 0x800) {
		t.bytes[t.size++] = static_cast<char>(0xC0 | c >> 6);
		t.bytes[t.size++] = static_cast<char>(0x80 | (c & 0x3F));
	} else {
		t.bytes[t.size++] = static_cast<char>(0xE0 | c >> 12);
		t.bytes[t.size++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
		t.bytes[t.size++] = static_cast<char>(0x80 | (c & 0x3F));
	}
	t.bytes[t.size] = '\0';
}

// Letters a table keys with another letter's sign, which that sign reads
// back as: Ё as Е, Є as Э, І as И, Ґ as Г and Ъ as Ь in Russian's table, and
// Hebrew's final forms as their letters.
constexpr uint32_t keyed_as_another[] = {0x0401, 0x0404, 0x0406, 0x0490, 0x042A,
                                         0x05DA, 0x05DD, 0x05DF, 0x05E3, 0x05E5};

static bool yields(uint32_t c)
{
	for (uint32_t k : keyed_as_another)
		if (k == c)
			return true;
	return false;
}

// The letter of a table that a code reads back as: the first with it, of
// those no other letter's sign keys; 0 for none.
template <size_t N> static uint32_t table_letter(const code_entry (&table)[N], const char *code)
{
	uint32_t found = 0;
	for (const code_entry &e : table)
		if (std::strcmp(e.morse, code) == 0) {
			if (!yields(e.code))
				return e.code;
			if (found == 0)
				found = e.code;
		}
	return found;
}

// The alphabet's own letter for a code, before the ITU table: the chosen
// table, then its script's (Ukrainian lacks Ё Ъ Ы Э, Persian ة ى ك ي).
static uint32_t alphabet_letter(const text_reading &r, const char *code)
{
	uint32_t c = 0;
	switch (r.alphabet) {
	case alphabet_greek:
		return table_letter(greek_table, code);
	case alphabet_ukrainian:
		c = table_letter(ukrainian_table, code);
		return c != 0 ? c : table_letter(cyrillic_table, code);
	case alphabet_cyrillic:
		return table_letter(cyrillic_table, code);
	case alphabet_hebrew:
		return table_letter(hebrew_table, code);
	case alphabet_persian:
		c = table_letter(persian_table, code);
		return c != 0 ? c : table_letter(arabic_table, code);
	case alphabet_arabic:
		return table_letter(arabic_table, code);
	case alphabet_wabun:
		return r.kana ? table_letter(wabun_table, code) : 0;
	default:
		return 0;
	}
}

// The letter A to Z whose code is code[at .. at + n), or 0.
static char letter_at(const char *code, size_t at, size_t n)
{
	for (const code_entry &e : code_table)
		if (e.code >= 'A' && e.code <= 'Z' && std::strlen(e.morse) == n &&
		    std::memcmp(e.morse, code + at, n) == 0)
			return static_cast<char>(e.code);
	return 0;
}

constexpr size_t letter_max = 4; // elements in the longest letter
constexpr size_t code_max = letter_max * prosign_max;

// A code's text in an alphabet.
static morse_text text_in(const text_reading &r, const char *code)
{
	morse_text t{};
	size_t n = std::strlen(code);
	if (n == 0 || n > code_max || std::strspn(code, ".-") != n)
		return t;
	if (uint32_t c = alphabet_letter(r, code)) {
		put_utf8(t, c);
		return t;
	}
	if (uint32_t c = table_letter(code_table, code)) {
		put_utf8(t, c);
		return t;
	}
	// A prosign: fewest[m][i] is the fewest letters of at most m + 1
	// elements that make code[i ..); the fewest overall, with the shortest
	// longest letter, and then the longest letters first.
	constexpr unsigned none = 0xFF;
	unsigned char fewest[letter_max][code_max + 1];
	for (size_t m = 0; m < letter_max; m++) {
		fewest[m][n] = 0;
		for (size_t i = n; i-- > 0;) {
			unsigned best = none;
			for (size_t k = 1; k <= m + 1 && i + k <= n; k++)
				if (fewest[m][i + k] != none && fewest[m][i + k] + 1u < best &&
				    letter_at(code, i, k) != 0)
					best = fewest[m][i + k] + 1u;
			fewest[m][i] = static_cast<unsigned char>(best);
		}
	}
	size_t m = 0;
	while (fewest[m][0] != fewest[letter_max - 1][0])
		m++;
	unsigned letters = fewest[m][0];
	if (letters == none || letters > prosign_max)
		return t;
	t.prosign = true;
	t.bytes[t.size++] = '<';
	for (size_t i = 0; i < n;) {
		for (size_t k = m + 1; k >= 1; k--) {
			char c = i + k <= n ? letter_at(code, i, k) : 0;
			if (c != 0 && fewest[m][i + k] + 1u == fewest[m][i]) {
				t.bytes[t.size++] = c;
				i += k;
				break;
			}
		}
	}
	t.bytes[t.size++] = '>';
	t.bytes[t.size] = '\0';
	return t;
}

morse_text morse_to_text(const char *code)
{
	return text_in(text_reading{alphabet_latin, false}, code);
}

bool read_character(text_reading &r, const char *code, morse_text &t)
{
	if (r.alphabet == alphabet_wabun && std::strcmp(code, wabun_open) == 0) {
		r.kana = true;
		return false;
	}
	if (r.alphabet == alphabet_wabun && r.kana && std::strcmp(code, wabun_close) == 0) {
		r.kana = false;
		return false;
	}
	t = text_in(r, code);
	return true;
}

} // namespace dahtone
