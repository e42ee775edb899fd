// morse_text: a code's text in an alphabet, read through the encoder's own tables.
#ifndef DAHTONE_DECODE_MORSE_TEXT_H
#define DAHTONE_DECODE_MORSE_TEXT_H

#include "decode/decode.h"

namespace dahtone
{

// One line's reading: its alphabet (a text_alphabet, as DAHTONE_ALPHABET_*
// numbers them) and, for Wabun, whether DO has switched to kana.
struct text_reading {
	unsigned char alphabet;
	bool kana;
};

// The text of a code as morse_to_text() gives it, but through the
// alphabet's tables first (a letter the chosen table lacks, its script's;
// then the ITU table, then a prosign). In Wabun, DO switches to kana and SN
// back: they are switches, no text, and false is returned; SN outside kana
// is the prosign <SN>.
bool read_character(text_reading &r, const char *code, morse_text &t);

} // namespace dahtone

#endif
