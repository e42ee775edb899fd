// general_midi: the General MIDI 1 percussion key map, played on channel 10.
#ifndef DAHTONE_MIDI_GENERAL_MIDI_H
#define DAHTONE_MIDI_GENERAL_MIDI_H

#include <cstddef>

namespace dahtone
{

// The General MIDI System Level 1 percussion key map: notes 35 to 81, as
// the MIDI Manufacturers Association names them.
constexpr unsigned gm_percussion_first = 35, gm_percussion_last = 81;
// The position is the key: entry i belongs to note gm_percussion_first + i, so "Acoustic Snare" at
// index 3 is note 38. A name inserted, dropped or moved shifts the notes of its neighbours. The
// array's size is left to the list, since a fixed one would fill missing names at the end with
// null pointers.
constexpr const char *gm_percussion_names[] = {
        "Acoustic Bass Drum", // 35
        "Bass Drum 1",        // 36
        "Side Stick",         // 37
        "Acoustic Snare",     // 38
        "Hand Clap",          // 39
        "Electric Snare",     // 40
        "Low Floor Tom",      // 41
        "Closed Hi-Hat",      // 42
        "High Floor Tom",     // 43
        "Pedal Hi-Hat",       // 44
        "Low Tom",            // 45
        "Open Hi-Hat",        // 46
        "Low-Mid Tom",        // 47
        "Hi-Mid Tom",         // 48
        "Crash Cymbal 1",     // 49
        "High Tom",           // 50
        "Ride Cymbal 1",      // 51
        "Chinese Cymbal",     // 52
        "Ride Bell",          // 53
        "Tambourine",         // 54
        "Splash Cymbal",      // 55
        "Cowbell",            // 56
        "Crash Cymbal 2",     // 57
        "Vibraslap",          // 58
        "Ride Cymbal 2",      // 59
        "Hi Bongo",           // 60
        "Low Bongo",          // 61
        "Mute Hi Conga",      // 62
        "Open Hi Conga",      // 63
        "Low Conga",          // 64
        "High Timbale",       // 65
        "Low Timbale",        // 66
        "High Agogo",         // 67
        "Low Agogo",          // 68
        "Cabasa",             // 69
        "Maracas",            // 70
        "Short Whistle",      // 71
        "Long Whistle",       // 72
        "Short Guiro",        // 73
        "Long Guiro",         // 74
        "Claves",             // 75
        "Hi Wood Block",      // 76
        "Low Wood Block",     // 77
        "Mute Cuica",         // 78
        "Open Cuica",         // 79
        "Mute Triangle",      // 80
        "Open Triangle",      // 81
};
// The map takes 81 - 35 + 1 = 47 names. This catches a wrong count, not two names in the wrong
// order.
static_assert(sizeof gm_percussion_names / sizeof gm_percussion_names[0] ==
                      gm_percussion_last - gm_percussion_first + 1,
              "a name for every key of the map");

// The name of a note of the map, or nullptr.
inline const char *gm_percussion_name(unsigned note)
{
	// Both bounds are tested before the subtraction: note is unsigned, so 34 - 35 would wrap to a
	// huge index. Note 81 gives index 46, the last entry; 34 and 82 give nullptr, which a caller
	// must check for. The names are string literals, which last for the whole run and are not to
	// be freed.
	return note >= gm_percussion_first && note <= gm_percussion_last
	               ? gm_percussion_names[note - gm_percussion_first]
	               : nullptr;
}

} // namespace dahtone

#endif
