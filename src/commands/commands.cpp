// commands: reading '|' commands byte by byte, with their ranges.
#include "commands/commands.h"

#include "midi/notes.h"

namespace dahtone
{

namespace
{

struct command_range {
	unsigned char letter;
	uint32_t lo, hi;
	const char *accepted;
};

// What each letter takes; a note's range is the note reader's own.
constexpr command_range command_ranges[] = {
        {'w', 1, 200, "a character speed from 1 to 200 WPM"},
        {'e', 1, 200, "a Farnsworth speed from 1 to 200 WPM"},
        {'f', 20, 8000, "a tone from 20 to 8000 Hz"},
        {'v', 1, 100, "a volume from 1 to 100 percent"},
        {'S', 1, 3600000, "a silence from 1 to 3600000 ms"},
        {'W', 0, 100, "an extra word space from 0 to 100 units"},
        {'n', 0, 127, "a MIDI note from 0 to 127, or a name such as A4, C#5 or Bb3"},
        {'p', 1, 128, "a General MIDI voice from 1 to 128"},
        {'b', 4, 1000, "a tempo from 4 to 1000 beats a minute"},
};

const command_range *range_of(unsigned char letter)
{
	for (const command_range &r : command_ranges)
		if (r.letter == letter)
			return &r;
	return nullptr;
}

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// A byte that can continue a value so far: digits; for a note, a name's
// letter first, then its sharp or flat, a minus for octave -1, the octave.
bool continues_value(const command_scan &s, unsigned char b)
{
	if (s.letter != 'n' || (s.len > 0 && is_digit(static_cast<unsigned char>(s.value[0]))))
		return is_digit(b);
	if (s.len == 0)
		return is_digit(b) || (b >= 'A' && b <= 'G') || (b >= 'a' && b <= 'g');
	const char last = s.value[s.len - 1];
	if (s.len == 1 && (b == '#' || b == 'b'))
		return true;
	if (last != '-' && !is_digit(static_cast<unsigned char>(last)) && b == '-')
		return true;
	return is_digit(b) && !is_digit(static_cast<unsigned char>(last));
}

} // namespace

const char *command_accepted(unsigned char letter)
{
	const command_range *r = range_of(letter);
	return r != nullptr ? r->accepted : nullptr;
}

void command_open(command_scan &s, uint32_t line, uint32_t column)
{
	s.open = true;
	s.letter = 0;
	s.len = 0;
	s.too_long = false;
	s.line = line;
	s.column = column;
}

command_step command_next(command_scan &s, unsigned char b)
{
	if (!s.open)
		return command_outside;
	if (s.letter == 0 && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) {
		s.letter = b;
		return command_took;
	}
	if (s.letter != 0 && continues_value(s, b)) {
		if (s.len < command_value_max)
			s.value[s.len++] = static_cast<char>(b);
		else
			s.too_long = true;
		return command_took;
	}
	s.open = false;
	s.value[s.len] = '\0';
	return command_complete;
}

command_fault command_read(const command_scan &s, command &c, octave_convention octaves)
{
	const command_range *r = range_of(s.letter);
	uint64_t v = 0;

	if (r == nullptr)
		return command_unknown;
	if (s.len == 0)
		return command_no_value;
	c.letter = s.letter;
	if (s.too_long)
		return command_out_of_range;
	if (!is_digit(static_cast<unsigned char>(s.value[0]))) {
		unsigned char note;
		if (!read_note(s.value, note, octaves))
			return command_out_of_range;
		c.value = note;
		return command_fine;
	}
	for (unsigned i = 0; i < s.len; i++)
		v = v * 10 + static_cast<unsigned>(s.value[i] - '0');
	if (v < r->lo || v > r->hi)
		return command_out_of_range;
	c.value = static_cast<uint32_t>(v);
	return command_fine;
}

} // namespace dahtone
