// line: the Morse line of a MIDI file chosen, timed and read back as text.
#ifndef DAHTONE_DECODE_LINE_H
#define DAHTONE_DECODE_LINE_H

#include <cstddef>
#include <cstdint>

#include "convert/dahtone.h"
#include "decode/decode.h"
#include "midi/reader.h"
#include "smf/byte_sink.h"

namespace dahtone
{

// A file is read twice: the census counts the notes of every line (one
// track, channel and note) and keeps the tempo map; the decoder then reads
// the line with the most notes. Both hold fixed tables, so memory stays the
// same however long the file.
constexpr size_t line_candidates_max = 256;
constexpr size_t line_tempo_changes_max = 4096;
constexpr size_t line_meter_changes_max = 1024;
// Longer codes than any character or prosign has are written as this.
constexpr char line_unreadable = '#';
constexpr size_t line_code_max = 4 * prosign_max;
// Doubtful marks and silences kept with their place, for warnings.
constexpr size_t line_doubts_max = 10;
// Below this mean confidence a reading is told how sure it is, doubts or none.
constexpr float line_low_confidence = 0.8f;
// A line's track, channel or note that may be any.
constexpr int32_t line_any = -1;

enum line_status {
	line_going,    // feed on
	line_done,     // the file is read
	line_not_midi, // it does not start as a Standard MIDI File
	line_bad_midi, // the reader stopped: error and error_at say why and where
	line_no_notes, // a MIDI file with no notes
};

struct line_key {
	uint32_t track;
	unsigned char channel, note;
};

// Which lines may be read: each of track, channel and note is line_any or one.
struct line_choice {
	int32_t track;
	int16_t channel, note;
};

struct line_tempo {
	uint64_t tick; // of the first track
	uint64_t us;   // time at tick
	uint32_t tempo;
};

// A Time Signature of the first track, with the bar it starts (from 0): one
// that falls inside a bar starts a new one.
struct line_meter {
	uint64_t tick;
	uint64_t bar;
	unsigned char numerator, denominator_power;
};

// A tick's place by the meter: bar and beat from 0, the beat being the
// meter's note value, and how far into the beat, as a fraction.
struct line_place {
	uint64_t bar, beat;
	uint32_t beat_ticks, ticks_per_beat;
};

struct line_voice {
	uint32_t track;
	unsigned char channel, first_note;
	bool overlapped;     // two notes ever sounded at once
	uint64_t pitches[2]; // the note numbers it plays, a bit each
	uint64_t notes;
};

struct line_census {
	midi_reader reader;
	line_status status;
	midi_error_code error;
	uint64_t error_at;
	bool header_seen;
	unsigned char first[4]; // the file's first bytes: do they start as MThd?
	size_t first_len;
	uint16_t ticks_per_quarter; // or 0 for SMPTE time
	unsigned char smpte_frames, ticks_per_frame;
	line_key keys[line_candidates_max];
	uint64_t notes[line_candidates_max];
	size_t lines;
	bool lines_full; // more lines than the table: the later ones not counted
	line_tempo tempo[line_tempo_changes_max];
	size_t tempo_changes;
	bool tempo_full; // more changes than the table: the later ones not kept
	line_meter meter[line_meter_changes_max];
	size_t meter_changes;
	bool meter_full;
	// Each track and channel as one voice, which one line may be when it
	// plays one note at a time on several notes (a tone changed, a dash's
	// own note): how many notes, and whether two ever sounded at once.
	line_voice voices[line_candidates_max];
	size_t voice_count;
	uint32_t live_track;        // the track whose notes are sounding
	unsigned char sounding[16]; // notes sounding on each of its channels
	line_choice want;           // any line, from start; set it before finish
	line_key chosen;            // once done
	bool every_note;            // the chosen line is its track and channel's every note
	uint64_t chosen_notes;
};

// The first pass: start, feed the file's blocks while line_going, then finish.
// Finish chooses, of the lines `want` allows, the one with the most notes.
void line_census_start(line_census &c);
line_status line_census_feed(line_census &c, const unsigned char *bytes, size_t n);
line_status line_census_finish(line_census &c);

struct line_doubt {
	decode_symbol symbol; // start (from the file's start) and length in microseconds
	uint64_t tick;        // of the first track's time, where it starts (0 for SMPTE)
};

struct line_decoder {
	midi_reader reader;
	const line_census *census;
	line_status status;
	midi_error_code error;
	uint64_t error_at;
	decode_state state;
	size_t tempo_next; // the first change not yet reached
	uint32_t held;     // Note Ons of the line not yet ended
	bool started;      // a mark has begun
	bool overflowed;   // the line's time passed what 64 bits of microseconds hold: not read on
	uint64_t first_us; // where the first mark began: the decoder's times count from it
	uint64_t last_us;  // where the mark or silence being timed began
	char code[line_code_max + 1];
	size_t code_len;
	bool code_over;
	uint64_t characters, unreadable;
	// How it is written: set after start. Letters of the alphabet and
	// prosigns, or with `morse` the dots and dashes as read, a space between
	// letters and two between words.
	unsigned char alphabet; // DAHTONE_ALPHABET_*
	bool morse;
	bool kana; // Wabun: DO has switched to kana, SN not yet back
	// How sure: the marks and silences decided, their summed confidence,
	// and the first doubtful ones.
	uint64_t decided;
	double confidence_sum;
	uint64_t unit_length, unit_count; // of the dots, dashes and element gaps, in units
	uint64_t doubts;
	line_doubt doubt[line_doubts_max];
};

// The second pass, over the same bytes, writing the text into out: letters,
// a space for a word gap, a line feed at the end.
void line_decode_start(line_decoder &d, const line_census &c);
line_status line_decode_feed(line_decoder &d, const unsigned char *bytes, size_t n, byte_sink &out);
line_status line_decode_finish(line_decoder &d, byte_sink &out);

// Where a tick of the first track falls by its Time Signatures (before the
// first, 4/4); false for a file with none, or in SMPTE time.
bool line_place_of(const line_census &c, uint64_t tick, line_place &p);

// How sure the reading is: the mean confidence of the marks and silences
// decided (1 for none), and the unit learnt, in microseconds (0 for none).
float line_confidence(const line_decoder &d);
uint64_t line_unit(const line_decoder &d);

// A doubt as the C interface reports it, its bar and beat from 1.
dahtone_doubt line_doubt_report(const line_census &c, const line_doubt &d);

// What a reader's error means, for a message.
const char *midi_error_text(midi_error_code e);

} // namespace dahtone

#endif
