// morse: the timing rules that turn dots, dashes and blanks into note events.
#ifndef DAHTONE_MORSE_MORSE_H
#define DAHTONE_MORSE_MORSE_H

#include <cstddef>
#include <cstdint>

#include "commands/commands.h"
#include "morse/constants.h"
#include "morse/fast_tables.h"
#include "morse/kernels.h"
#include "morse/rules.h"
#include "practice/practice.h"
#include "smf/byte_sink.h"

namespace dahtone
{

// Farnsworth spacing (ARRL): at c WPM for the characters and f overall, a
// unit of spacing lasts (60/f - 37.2/c) / 19 s against a unit of 1.2/c s.
// PARIS has 31 units of characters and 19 of spacing in its 50; CODEX, a
// word of 60 units, 41 and 19, and its unit is 1/c s. Either way a word
// lasts 60/c s, so with c taken from the tempo and f in thousandths the
// ratio is exactly this numerator over this denominator, for a word of
// `character_units`.
constexpr unsigned paris_character_units = 31;
constexpr unsigned codex_character_units = 41;
constexpr unsigned farnsworth_spacing_units = 19;

constexpr int64_t farnsworth_numerator(uint32_t tempo, uint32_t milli_wpm, unsigned character_units)
{
	return 480000000000 - int64_t{character_units} * milli_wpm * tempo;
}

constexpr uint64_t farnsworth_denominator(uint32_t tempo, uint32_t milli_wpm)
{
	return farnsworth_spacing_units * uint64_t{milli_wpm} * tempo;
}

// The word space Farnsworth stretches; a longer one asked for adds its
// further units at the character speed.
constexpr unsigned farnsworth_word_units = 7;

// Silences are added a few units at a time, never more than this less one.
constexpr unsigned stretch_units_max = 8;

// Stretched silence, kept exact: whole ticks and a remainder over den.
struct silence_stretch {
	bool on;
	uint64_t den;
	uint64_t whole, part;                 // all the silence so far
	uint64_t base;                        // its ticks, rounded, at the last event
	uint64_t of_whole[stretch_units_max]; // u units stretched: whole ticks
	uint64_t of_part[stretch_units_max];  // and the remainder
	uint64_t plain_units;                 // of the silence pending, those not stretched
	uint32_t carried; // what a change of spacing carried over of a tick, in 2^-32
};

// Musical time: what the options of a song set, and where the track has come
// to. `on` when any is set; the fast loops then step aside, for their tables
// hold only the plain rules.
struct rhythm {
	bool on;
	uint32_t unit;         // ticks a Morse unit
	unsigned char status;  // Note On, on the run's channel
	note_voice dash;       // a dash's note and velocity
	unsigned gate;         // percent of an element that sounds
	unsigned letter_gap;   // units; 0: the input's own
	unsigned word_gap;     // units; 0: the input's own
	bool gaps_by_runs;     // Morse input: a run of blanks is one gap
	uint32_t align_ticks;  // words start on a multiple of this; 0: anywhere
	uint32_t end_ticks;    // the track ends on a multiple of this; 0: anywhere
	uint64_t now;          // ticks from the track's start to the last event
	uint64_t carry;        // ticks of silence left by a note cut short
	int32_t heavier;       // ticks a mark is longer by its weighting (less: lighter)
	int64_t owed;          // ticks the silence after the last note is shorter for it
	unsigned char accent;  // an accented note's velocity; 0: none
	uint32_t accent_ticks; // notes starting on a multiple of these; 0: a letter's first
	bool letter_due;       // the next note is a letter's first
	unsigned dash_length;  // units a dash lasts: 3, or 2 to 4 as asked
	uint32_t swing_pair;   // swing: ticks of a pair of eighths or 16ths; 0: straight
	uint32_t swing_delay;  // ticks a note on the pair's off-beat comes later
	unsigned humanize;     // percent of a unit, of a note and of its velocity it may vary
	uint32_t humanize_seed;
	practice_random human; // the draws, three a note, from the seed at each pass
	uint64_t round_ticks;  // --bars: each round starts on a multiple of these; 0: anywhere
	bool round_pending;    // the next event starts a round
	unsigned round_gap;    // units at least between rounds
	uint64_t extent;       // once counted: where the track, a word gap more, would end
	bool silent_end;       // the closing silence is End of Track's delta, no notes
	uint64_t end_at;       // once counted, with the clock kept: where the track ends
	bool word_pending;     // the next event starts a word
	bool noted;            // a note has come this round: a lone space after it is a letter gap
	unsigned run_bytes;    // Morse input: the run of blanks so far
	uint64_t run_units;    // and what the byte rules give for it
	// A dot's and a dash's bytes after the delta and status byte, and how
	// long each sounds, made once for the run.
	unsigned char element[2][8];
	unsigned char element_len[2];
	uint32_t sounding[2];
};

// Markers: a word's events are held until its text is known, then placed
// behind a Marker event with that text. A word's text is cut at this many
// bytes, and its events held at most this many; past either, what is held is
// placed and the rest of the word goes straight through.
constexpr size_t marker_max = 64;
constexpr size_t held_max = 640;
// The most events one character (a prosign of eight, say) holds.
constexpr size_t held_per_character_max = 64;

enum held_kind : unsigned char { held_word, held_note, held_lyric };

struct word_hold {
	bool on;         // markers asked for
	bool from_notes; // Morse input: the text is the word's dots and dashes
	bool replaying;  // what is held is being placed
	bool boundary;   // a word has begun since the last event held
	bool passing;    // this word's marker is out: the rest is placed as it comes
	bool full;       // nothing more fits: what is held goes out at the next event
	size_t text_len, held, lyrics_len;
	unsigned char text[marker_max];
	unsigned char kind[held_max];
	uint32_t arg[held_max]; // a note's units, a lyric's length
	uint64_t gap[held_max]; // the units of silence before it
	unsigned char lyrics[2 * marker_max];
};

// Commands kept with their place, when they cannot be taken; the rest are counted.
constexpr size_t command_problems_kept = 10;

struct command_problem {
	uint32_t line, column;
	unsigned char letter;
	command_fault fault;
};

// The pace and voice as the text changes them: its commands and the ramps.
// `on` takes the general path, where every change is an event of its own.
struct pace_state {
	bool on;
	bool commands;       // '|' commands are read
	bool by_bpm;         // musical time: |b sets the tempo, not |w
	bool tempo_fixed;    // format 1: the tempo map is the first track's
	bool no_farnsworth;  // musical time or markers, which Farnsworth spacing leaves
	bool running_broken; // a change ended running status between two elements
	bool dash_note_own;  // --dash-note: |n and |f leave the dash's note
	bool dash_velocity_own;
	bool bend_ranged;         // the bend range has been set, so a bend may follow
	bool word_due;            // the next note begins a word
	bool run_is_word;         // Morse input: the blanks since the last note make a word gap
	unsigned char blanks;     // and how many of them (two at most)
	unsigned character_units; // of the word the Farnsworth speed counts by
	uint32_t unit_at_one_wpm; // microseconds of a unit at 1 WPM
	uint32_t tempo;           // now
	uint32_t farnsworth;      // thousandths of a WPM now; 0: none
	uint16_t bend;            // now
	note_voice voice, dash;   // what the pass starts with
	uint16_t opening_bend;
	octave_convention octaves; // how |n's names count octaves
	unsigned extra_word;       // |W: units every word space gains
	uint64_t silence_us;       // |S since the last event, in the silence pending
	// Ramps: word by word from the opening's speed to these; 0: none.
	uint32_t ramp_tempo, ramp_farnsworth;
	uint32_t from_tempo, from_farnsworth;
	uint64_t words, words_total; // words begun; all of them, once counted
	uint64_t tempo_from;         // the tick the tempo now holds from
	wide_uint tempo_ticks;       // ticks x tempo before it: microseconds x division
	// Morse input: where the next byte stands and the command being read.
	uint32_t line, column;
	command_scan scan;
	bool keep_problems;
	uint64_t problem_count;
	command_problem problems[command_problems_kept];
};

// The mutable state of one run. Counters are 64-bit so that no input, however
// long its silences or its track, can wrap them.
struct converter_state {
	uint64_t gap_units;      // silence since the last event's end, in units
	uint64_t track_length;   // bytes of track data, as counted
	bool status_pending;     // the Note On status byte is still to be written
	bool sounded;            // a note has been counted or written
	note_voice voice;        // what every note plays
	silence_stretch stretch; // Farnsworth spacing, if on
	rhythm grid;             // musical time
	word_hold hold;          // markers
	pace_state pace;         // commands and ramps
	fast_event_table events; // every note's bytes, for the fast loops
	morse_kernels kernels;   // the fast loops' vector parts, chosen for the processor
};

// A fresh run: no silence, the status byte to come, a track of only its
// frame, and notes of the given voice.
void converter_init(converter_state &state, note_voice voice);
// The start of either pass over the input; track_length is kept.
void converter_begin_pass(converter_state &state);

// What musical time asks of a run, as converter_time() takes it.
struct rhythm_settings {
	uint32_t unit; // ticks a Morse unit
	unsigned char channel;
	note_voice dash;
	unsigned gate;                   // 1 to 100
	unsigned letter_gap, word_gap;   // 0: the input's own
	uint32_t align_ticks, end_ticks; // 0: anywhere
	unsigned weight;                 // the dot's percent of a dot and its space, 10 to 90
	unsigned char accent;            // an accented note's velocity; 0: none
	uint32_t accent_ticks;           // accented on a multiple of these; 0: letters' first
	unsigned dash_units;             // units a dash lasts, 2 to 4
	uint32_t swing_pair;             // ticks of a pair that swings; 0: straight
	unsigned swing;                  // percent of the pair its first half takes, 50 to 75
	unsigned humanize;               // 0 to 50 percent; 0: exact
	uint32_t humanize_seed;
};

// Sets musical time for a run, after converter_init(); a run without it
// plays the plain rules.
void converter_time(converter_state &state, const rhythm_settings &r);
// The next event begins a word: with words aligned, it waits for the grid.
void start_word(converter_state &state);
// Between two rounds of a repeated message: the silence pending made at least
// `word_gap` units, and the next round starts a word; out as for word_end().
void converter_next_round(converter_state &state, byte_sink *out, unsigned word_gap);

// --bars: rounds start on multiples of `round_ticks` (0: anywhere), at
// least `word_gap` units apart, and the track ends on a multiple of
// `end_ticks`. converter_extent() gives, after a count, where one round
// and the word gap after it end.
void converter_rounds_on(converter_state &state, uint64_t round_ticks, unsigned word_gap,
                         uint32_t end_ticks);
uint64_t converter_extent(const converter_state &state);
// Keeps the track's clock, for its length once counted: the tick End of
// Track stands at, and the microseconds to it through the tempo changes
// (the tempo before the first is `tempo`).
void converter_keep_time(converter_state &state);
uint64_t converter_end_tick(const converter_state &state);
uint64_t converter_microseconds(const converter_state &state, uint32_t tempo);
// The next event starts a round.
void converter_round_starts(converter_state &state);

// Markers for every word, after converter_init(): for Morse input
// (from_notes) the text is the word's dots and dashes, else what
// word_text() gives.
void converter_mark_words(converter_state &state, bool from_notes);
// Plain text: a character's text, for its word's marker; out is the writing
// pass's output, or nullptr in the count.
void word_text(converter_state &state, byte_sink *out, const unsigned char *text, size_t n);
// Places what is held: at the end of a round, or of the input.
void word_end(converter_state &state, byte_sink *out);

// The kinds of kernels this processor can run, a bit for each: the scalar
// one always. converter_init() takes the last of them in kernel_kind's order.
unsigned kernels_available();
// Makes the run count and write with the kernels of `kind` instead; false,
// with nothing changed, if the processor cannot run them. Whichever it takes,
// a run writes the same bytes.
bool converter_use_kernels(converter_state &state, kernel_kind kind);

// True when the overall speed leaves the spacing unit positive.
bool farnsworth_fits(uint32_t tempo, uint32_t milli_wpm, unsigned character_units);
// Stretches every silence that comes from blanks (not the unit between
// adjacent elements) for an overall speed below the tempo's, words of
// `character_units` as farnsworth_numerator() takes them.
void converter_stretch(converter_state &state, uint32_t tempo, uint32_t milli_wpm,
                       unsigned character_units);

// Weighting: the ticks a mark gains at `weight` percent (50: none), for
// units of `unit` ticks: (weight - 50) / 50 units, to the nearest tick, a
// half away from 50. The silence after the mark loses as many, so a mark and
// its space keep their length.
int32_t weight_ticks(unsigned weight, uint32_t unit);

// What commands and ramps start from, as converter_pace() takes it.
struct pace_settings {
	bool commands;
	bool by_bpm, tempo_fixed, no_farnsworth;
	bool dash_note_own, dash_velocity_own;
	uint32_t tempo, farnsworth;
	uint16_t bend;
	unsigned character_units;
	uint32_t unit_at_one_wpm;
	uint32_t ramp_tempo, ramp_farnsworth; // 0: no ramp
	octave_convention octaves;
};

// Commands in the text and ramps, after converter_time(); a ramp needs the
// number of words, which a counting pass finds: converter_words() gives it,
// and converter_ramp() sets it for the passes after.
void converter_pace(converter_state &state, const pace_settings &p);
uint64_t converter_words(const converter_state &state);
void converter_ramp(converter_state &state, uint64_t words);
// Takes a command read from the text, at the place the text has come to, or
// says why not and changes nothing.
command_fault converter_command(converter_state &state, byte_sink *out, const command &c);
// Reads a whole command and takes it, as converter_command().
command_fault converter_take_command(converter_state &state, byte_sink *out,
                                     const command_scan &scan);
// A word gap has been read, after a note: the next note begins a word.
void pace_word_gap(converter_state &state);
// A word begins: on a ramp it takes its speed, before anything of it (its
// lyric) is placed.
void pace_word_start(converter_state &state, byte_sink *out);
// Restretches the silence pending and all after it for a new tempo or
// Farnsworth speed (0: none).
void converter_restretch(converter_state &state, uint32_t tempo, uint32_t milli_wpm,
                         unsigned character_units);

// The element rules, for a reader of other input than dots and dashes:
// silence (fewer than stretch_units_max units at a time), a note that long,
// and a Lyric event at the time the next note would start. Each has a
// counting and a writing form.
void add_silence(converter_state &state, unsigned units);
// A word space of `units`: as add_silence(), but with Farnsworth spacing only
// farnsworth_word_units are stretched and the rest are at the character speed.
void add_word_space(converter_state &state, unsigned units);
void count_element(converter_state &state, unsigned units);
void write_element(byte_sink &out, converter_state &state, unsigned units);
void count_lyric(converter_state &state, size_t n);
void write_lyric(byte_sink &out, converter_state &state, const unsigned char *text, size_t n);

// Counting pass: adds what `n` input bytes will write to state.track_length;
// count_end() adds the closing silence.
void count_bytes(converter_state &state, const unsigned char *in, size_t n);
void count_end(converter_state &state);

// Moves the bytes that matter to the front of buf, in order; returns how many.
// Both passes give the same events for the kept bytes as for all n.
size_t keep_bytes_that_matter(unsigned char *buf, size_t n);

// Writing pass: the same bytes, written.
void write_bytes(byte_sink &out, converter_state &state, const unsigned char *in, size_t n);
void emit_dot(byte_sink &out, converter_state &state);
void emit_dash(byte_sink &out, converter_state &state);
// The closing silent event, when silence is pending or the track must end on
// the grid; nothing otherwise. Returns the delta-time End of Track takes: 0,
// or with --bars all the closing silence (see silent_end).
uint32_t emit_end_gap(byte_sink &out, converter_state &state);

} // namespace dahtone

#endif
