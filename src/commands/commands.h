// commands: the pace and voice commands a text may carry, and their values.
#ifndef DAHTONE_COMMANDS_COMMANDS_H
#define DAHTONE_COMMANDS_COMMANDS_H

#include <cstddef>
#include <cstdint>

#include "midi/notes.h"

namespace dahtone
{

// A command is '|', a letter, then its value: digits, or for a note a
// number or a name (C4, F#3, Bb-1). The value ends at the first byte that
// cannot continue it, which is then read as text again. The letters are
// those of ebook2cw and jscwlib, and three of MIDI's own:
//
//   |wWPM   character speed, 1 to 200       |SMS    silence, 1 to 3600000 ms
//   |eWPM   Farnsworth speed, 1 to 200      |WN     extra word space, 0 to 100 units
//   |fHZ    tone, 20 to 8000 Hz             |nNOTE  note, 0 to 127 or a name
//   |vN     volume, 1 to 100 percent        |pN     voice, 1 to 128 (General MIDI)
//   |bBPM   beats a minute, 4 to 1000, with musical time
constexpr unsigned char command_mark = '|';
constexpr size_t command_value_max = 8; // the longest value a command takes: 3600000

enum command_fault : unsigned char {
	command_fine,
	command_unknown,      // no command has that letter
	command_no_value,     // the letter has no value after it
	command_out_of_range, // a value the command does not take
	command_needs_grid,   // |b without musical time
	command_off_grid,     // |w or |e with musical time: |b sets the tempo there
	command_in_format_1,  // a tempo change in a format 1 file: its tempo map is the first track
	command_above_speed,  // |e above the character speed
};

struct command {
	unsigned char letter;
	uint32_t value; // as the table reads it: a note's number, a voice from 1
};

// A command as it comes in, byte by byte, and where it started.
struct command_scan {
	bool open; // a '|' has come
	unsigned char letter;
	unsigned char len; // value bytes so far
	bool too_long;     // more than command_value_max of them
	char value[command_value_max + 1];
	uint32_t line, column;
};

enum command_step {
	command_outside,  // the byte is not a command's: read it as text
	command_took,     // the byte is the command's
	command_complete, // the command was whole before this byte, which is not its
};

// What a command's letter takes, in words; nullptr for no command.
const char *command_accepted(unsigned char letter);

// Opens a command at a '|' standing at line, column.
void command_open(command_scan &s, uint32_t line, uint32_t column);
// The next byte while a command is open.
command_step command_next(command_scan &s, unsigned char b);
// Reads the whole command: its letter and value, or the fault; a note's
// name by the octave convention given.
command_fault command_read(const command_scan &s, command &c, octave_convention octaves);

} // namespace dahtone

#endif
