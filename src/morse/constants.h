// Conversion constants: fixed for every run.
#ifndef DAHTONE_MORSE_CONSTANTS_H
#define DAHTONE_MORSE_CONSTANTS_H

#include <cstdint>

constexpr unsigned char note_number = 69; // A above middle C, 440 Hz
constexpr unsigned char note_velocity = 100;
constexpr unsigned char program_number = 80;   // General MIDI square-wave lead
constexpr uint32_t division = 240;             // ticks per quarter note; below 256
constexpr uint32_t unit_ticks = division / 8;  // one Morse unit: 30 ticks
constexpr uint32_t tempo_numerator = 50000000; // tempo = this / speed, us per quarter
constexpr int32_t default_speed = 60;

static_assert(division < 256, "the header writes division as one low byte");
static_assert(3 * unit_ticks < 128, "a note's length must fit one delta byte");

#endif
