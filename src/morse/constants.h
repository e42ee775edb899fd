// Conversion constants: the file's clock, and what a run plays unless told otherwise.
#ifndef DAHTONE_MORSE_CONSTANTS_H
#define DAHTONE_MORSE_CONSTANTS_H

#include <cstdint>

constexpr unsigned char default_note = 69; // A above middle C, 440 Hz
constexpr unsigned char default_velocity = 100;
constexpr unsigned char default_program = 80; // General MIDI voice 81, Square Lead
constexpr uint32_t division = 240;            // ticks per quarter note; below 256
constexpr uint32_t unit_ticks = division / 8; // one Morse unit: 30 ticks

static_assert(division < 256, "the header writes division as one low byte");
static_assert(3 * unit_ticks < 128, "a note's length must fit one delta byte");

#endif
