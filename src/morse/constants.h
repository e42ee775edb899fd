// Conversion constants: the file's clock, and what a run plays unless told otherwise.
#ifndef DAHTONE_MORSE_CONSTANTS_H
#define DAHTONE_MORSE_CONSTANTS_H

#include <cstdint>

#include "morse/wide.h"
#include "smf/smf.h"

namespace dahtone
{

constexpr unsigned char default_note = 69; // A above middle C, 440 Hz
constexpr unsigned char default_velocity = 100;
constexpr unsigned char default_program = 80; // General MIDI voice 81, Square Lead
constexpr uint32_t unit_ticks = division / 8; // one Morse unit, a 32nd note: 30 ticks

static_assert(3 * unit_ticks < 128, "a note's length must fit one delta byte");

// The note and velocity a run plays.
struct note_voice {
	unsigned char note;
	unsigned char velocity;
};

} // namespace dahtone

#endif
