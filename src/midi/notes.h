// notes: a MIDI note read from its number or its name, as users write them.
#ifndef DAHTONE_MIDI_NOTES_H
#define DAHTONE_MIDI_NOTES_H

namespace dahtone
{

// How note names count octaves: scientific pitch (C4 is 60, as MIDI's own
// tables and MusicXML have it), or as Yamaha, Cubase, Logic and Ableton
// Live write them, an octave lower (C3 is 60).
enum octave_convention : unsigned char { octaves_scientific, octaves_yamaha };

// A note number (0 to 127, leading zeros allowed), a name of the General
// MIDI percussion map, or a note's name: a letter, # or b, and an octave,
// from -1 (C-1 is 0) in scientific pitch, from -2 as Yamaha counts.
bool read_note(const char *text, unsigned char &note, octave_convention octaves);

} // namespace dahtone

#endif
