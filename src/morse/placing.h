// placing: the element rules' own parts that the pace's changes share.
#ifndef DAHTONE_MORSE_PLACING_H
#define DAHTONE_MORSE_PLACING_H

#include <cstddef>

#include "morse/morse.h"

namespace dahtone
{

// A dot's and a dash's bytes, made again for the voice and the gate.
void prepare_elements(converter_state &state);
// Silence at the character speed, stretched or not: exact whole ticks.
void add_plain_silence(converter_state &state, unsigned units);
// Markers: a word begun since the last event is placed with its marker.
void settle_boundary(converter_state &state, byte_sink *out);
// One byte of Morse input by the byte rules, counted or written.
void count_byte(converter_state &state, unsigned char c);
void write_byte(byte_sink &out, converter_state &state, unsigned char c);
// A change's bytes, delta 0 included, where the last event ended; counted
// when out is nullptr.
void put_change(converter_state &state, byte_sink *out, const unsigned char *e, size_t n);

// The pace's parts that the element rules call, when it is on.
void pace_begin_pass(converter_state &state);
// Before a note: a word it begins takes the ramp's next speed.
void pace_note(converter_state &state, byte_sink *out);
// Morse input, blanks added one byte at a time: the run they make.
void pace_blank(converter_state &state, unsigned units);
// Morse input with commands, counted (out nullptr) or written.
void pace_bytes(converter_state &state, byte_sink *out, const unsigned char *in, size_t n);
// A command still open at the end of the input or of a round.
void pace_close_command(converter_state &state, byte_sink *out);

} // namespace dahtone

#endif
