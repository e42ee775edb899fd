// notation: a Standard MIDI File of dahtone's read back as a MusicXML score.
#ifndef DAHTONE_NOTATION_NOTATION_H
#define DAHTONE_NOTATION_NOTATION_H

#include <cstddef>
#include <cstdint>

#include "midi/reader.h"
#include "smf/byte_sink.h"

namespace dahtone
{

// A beat's notes wait until the beat is over, so that its rhythm can be
// written as a whole: plain values, or one tuplet that fills the beat. These
// bound what a beat may hold.
constexpr size_t notation_beat_segments_max = 1024; // notes and rests begun in one beat
constexpr size_t notation_text_bytes = 32768;       // their lyrics and markers
constexpr size_t notation_lyric_max = 512;          // one lyric or marker, cut past this
// The finest value a score is written in: a 1024th note.
constexpr unsigned notation_finest_type = 10;

enum notation_status {
	notation_going,    // feed on
	notation_done,     // the score is written
	notation_bad_midi, // the reader stopped: error and error_at say why and where
	notation_unfit,    // a file that is no line of single notes in one meter: `unfit` says how
};

enum notation_unfit_code {
	notation_fit,
	notation_smpte,       // time in frames, not in beats
	notation_chord,       // a note begins while another sounds
	notation_two_lines,   // notes on more than one track or channel
	notation_late_change, // a tempo or meter after the notes have begun
	notation_odd_beat,    // a beat that is no whole number of ticks
	notation_crowded,     // more notes in one beat than are held
	notation_too_fine,    // a note shorter than a 1024th can write
};

// One note or rest, from where it begins to where the next begins.
struct notation_segment {
	uint64_t start; // tick
	bool note;
	bool tied_in; // the rest of a note already partly written
	unsigned char pitch, velocity;
	uint32_t lyric_at, lyric_len; // in text[]
	uint32_t marker_at, marker_len;
};

struct notation_state {
	midi_reader reader;
	notation_status status;
	notation_unfit_code unfit;
	midi_error_code error;
	uint64_t error_at;
	uint32_t ticks_per_quarter;
	// What the file says before its notes.
	bool head_written, in_title, titled;
	unsigned char beats, beat_power; // the meter, 4/4 unless told
	uint32_t tempo;                  // microseconds a quarter, 500,000 unless told
	unsigned char program;           // 0 to 127, or 128 for none
	// The line: its track and channel, once a note has come.
	bool begun; // a note or its text has come: the meter and tempo stand
	bool line_known;
	uint32_t track;
	unsigned char channel, first_pitch;
	bool sounding;
	unsigned char sounding_pitch;
	uint64_t end_tick; // the latest End of Track
	// Which text is being read, and into where.
	uint32_t *text_len; // of the lyric or marker being read, or nullptr
	bool text_cut;      // it passed notation_lyric_max
	// The grid: a whole note is 2^whole_power x odd ticks.
	uint64_t whole_ticks, beat_ticks, bar_ticks;
	uint64_t odd;
	unsigned whole_power;
	// What is written: the score up to `written`, in measure `measure` (from 1).
	bool part_written, measure_open;
	uint64_t written, measure;
	// The beat being gathered and its segments; the first may have begun in
	// an earlier beat, the last goes on.
	uint64_t beat_start;
	size_t segments;
	notation_segment segment[notation_beat_segments_max];
	size_t text_used;
	unsigned char text[notation_text_bytes];
};

// Start, feed the file's blocks while notation_going, then finish: the
// score goes into out as it is made.
void notation_start(notation_state &n);
notation_status notation_feed(notation_state &n, const unsigned char *bytes, size_t len,
                              byte_sink &out);
notation_status notation_finish(notation_state &n, byte_sink &out);

// What an unfit file is, for a message.
const char *notation_unfit_text(notation_unfit_code code);

} // namespace dahtone

#endif
