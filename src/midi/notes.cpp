// notes: note numbers, drum names and note names in either octave convention.
#include "midi/notes.h"

#include "midi/general_midi.h"

namespace dahtone
{

namespace
{

// Digits alone, 0 to 127.
bool read_number(const char *text, unsigned char &note)
{
	unsigned v = 0;

	if (*text == '\0')
		return false;
	for (const char *p = text; *p != '\0'; p++) {
		if (*p < '0' || *p > '9')
			return false;
		v = v * 10 + static_cast<unsigned>(*p - '0');
		if (v > 127)
			return false;
	}
	note = static_cast<unsigned char>(v);
	return true;
}

// A name of the General MIDI percussion map, in either case, its spaces
// written as hyphens or left out, as its hyphens may be: closed-hi-hat,
// closed-hihat and "Closed Hi-Hat" are 42.
bool read_drum(const char *text, unsigned char &note)
{
	for (unsigned k = gm_percussion_first; k <= gm_percussion_last; k++) {
		const char *a = text, *b = gm_percussion_name(k);
		for (;;) {
			while (*a == '-' || *a == ' ')
				a++;
			while (*b == '-' || *b == ' ')
				b++;
			if (*a == '\0' || *b == '\0' ||
			    (*a >= 'A' && *a <= 'Z' ? *a | 0x20 : *a) !=
			            (*b >= 'A' && *b <= 'Z' ? *b | 0x20 : *b))
				break;
			a++, b++;
		}
		if (*a == '\0' && *b == '\0') {
			note = static_cast<unsigned char>(k);
			return true;
		}
	}
	return false;
}

// A note number, a drum's name, or a note's name: a letter, # or b, and an
// octave, from -1 (C-1 is 0) in scientific pitch, from -2 as Yamaha counts.
} // namespace

bool read_note(const char *text, unsigned char &note, octave_convention octaves)
{
	static const int letter_steps[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
	const char *p = text;

	if (read_number(text, note))
		return true;
	if (read_drum(text, note))
		return true;
	char letter = *p >= 'a' && *p <= 'g' ? static_cast<char>(*p - 'a' + 'A') : *p;
	if (letter < 'A' || letter > 'G')
		return false;
	int step = letter_steps[letter - 'A'];
	p++;
	if (*p == '#' || *p == 'b')
		step += *p++ == '#' ? 1 : -1;
	bool below = *p == '-';
	p += below;
	const char lowest = octaves == octaves_yamaha ? '2' : '1';
	if (*p < '0' || *p > '9' || p[1] != '\0' || (below && (*p < '1' || *p > lowest)))
		return false;
	const int first = octaves == octaves_yamaha ? 2 : 1; // octaves below C0
	int value = 12 * ((below ? -(*p - '0') : *p - '0') + first) + step;
	if (value < 0 || value > 127)
		return false;
	note = static_cast<unsigned char>(value);
	return true;
}

} // namespace dahtone
