/* dahtone.h: Morse code written as text into a Standard MIDI File, in memory. */
#ifndef DAHTONE_H
#define DAHTONE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a run may set. Start from dahtone_default_settings(). */
struct dahtone_settings {
	uint32_t tempo;         /* microseconds per quarter note, 1 to 0xFFFFFF */
	unsigned char note;     /* MIDI note number, 0 to 127 */
	unsigned char velocity; /* of every note, 1 to 127 */
	unsigned char program;  /* the Program Change byte, 0 to 127 */
	unsigned char text;     /* 0: dots, dashes and blanks; 1: plain text in UTF-8 */
	uint16_t bend;          /* pitch bend for the whole track, 0 to 16383; 8192: none */
	uint32_t farnsworth;    /* overall speed in thousandths of a word per minute, with
	                           silences stretched and notes at the speed the tempo gives
	                           (9,600,000 / tempo WPM); 0: none. Kept to a thousandth:
	                           the reading refuses an -f with more decimals */
	/* Musical time. The defaults are the plain file's: a unit is a 32nd note. */
	uint16_t unit_ticks;          /* ticks of a Morse unit: 15, 20, 30, 40, 60, 80, 120 or
	                                 240 (1/64 to 1/4 of a whole note, triplets included) */
	unsigned char channel;        /* 0 to 15; General MIDI plays drums on 9 */
	unsigned char dash_note;      /* 0 to 127, or DAHTONE_AS_DOT: the dot's */
	unsigned char dash_velocity;  /* 1 to 127, or DAHTONE_AS_DOT: the dot's */
	unsigned char gate;           /* percent of each element that sounds, 1 to 100 */
	unsigned char letter_gap;     /* units between letters, 1 to 100; 0: the input's own */
	unsigned char word_gap;       /* units between words, 1 to 100; 0: the input's own */
	unsigned char meter_beats;    /* the meter, meter_beats / meter_unit: 1 to 32 */
	unsigned char meter_unit;     /* 1, 2, 4, 8, 16 or 32 */
	unsigned char time_signature; /* 1: write the meter as a Time Signature */
	unsigned char align;          /* where words start: DAHTONE_ALIGN_* */
	unsigned char lyrics;         /* plain text's Lyric events: DAHTONE_LYRICS_* */
	const char *title;            /* a Track Name (UTF-8, NUL-ended), or NULL */
	uint32_t repeat;              /* the whole message this many times, 1 to 10000,
	                                 at least a word gap between */
	unsigned char markers;        /* 1: a Marker event with each word's text */
	unsigned char format;         /* 0: one track; 1: a conductor track (title, meter,
	                                 tempo), then the note track */
	unsigned char alphabet;       /* the alphabet plain text is in: DAHTONE_ALPHABET_* */
	unsigned char weight;         /* the dot's percent of a dot and the space after it,
	                                 10 to 90; 50: plain. Every mark gains (weight - 50)
	                                 / 50 units, to the nearest tick, and the silence
	                                 after it loses as many */
	unsigned char standard;       /* the word -f counts by: DAHTONE_STANDARD_* */
	unsigned char commands;       /* read '|' commands in the text: DAHTONE_COMMANDS_* */
	uint32_t ramp_tempo;          /* the tempo the last word ends at, each word between
	                                 evenly faster or slower in WPM; 0: no ramp */
	uint32_t ramp_farnsworth;     /* the Farnsworth speed of the last word, in thousandths
	                                 of a WPM, from `farnsworth` word by word; 0: none */
	unsigned char octaves;        /* how the text's note names count octaves: 0, C4 is 60;
	                                 1, C3 is 60 (Yamaha's) */
	unsigned char each;           /* plain text: every word this many times, 1 to 100, a
	                                 word gap between; a word of more than 64 characters
	                                 once */
	unsigned char accent;         /* the velocity of accented notes, 1 to 127; 0: none */
	unsigned char accent_on;      /* which notes: DAHTONE_ACCENT_* */
	unsigned char dash_units;     /* units a dash lasts, 2 to 4; 3, the ITU's, by default */
	unsigned char swing;          /* 50 to 75: a note on the off-beat of a pair of eighths
	                                 (or 16ths) comes this percent of the pair after its
	                                 start, not half; 0: straight */
	unsigned char swing_on;       /* 8 or 16: the pairs of eighths or of 16ths */
	unsigned char humanize;       /* 1 to 50: each note starts up to this percent of a unit
	                                 early or late (never before the note before it, never
	                                 past its own mark), sounds up to this percent less, and
	                                 is struck up to this percent harder or softer; 0: exact */
	uint32_t humanize_seed;       /* the draws' seed: the same seed, the same file */
	uint16_t beat_ticks;          /* the beat --align beat and accents on beats count, in
	                                 ticks (240 a quarter note); 0: the meter's note value */
	uint32_t bars;                /* 1 to 10000: the file is this many bars of the meter, the
	                                 message repeated to fill them, each round from a bar
	                                 line; 0: as long as the message (repeat) makes it */
};

/* accent_on: the notes that start on a bar line, on a beat, or each letter's
   first (a prosign's, once). */
enum dahtone_accent_on {
	DAHTONE_ACCENT_BAR = 0,
	DAHTONE_ACCENT_BEAT = 1,
	DAHTONE_ACCENT_LETTER = 2,
};

/* standard: PARIS, a word of 50 units (31 of characters, 19 of spacing), or
   CODEX, of 60 (41 and 19). The tempo stays as set; the Farnsworth speed is
   counted in that word. */
enum dahtone_standard {
	DAHTONE_STANDARD_PARIS = 0,
	DAHTONE_STANDARD_CODEX = 1,
};

/* commands: none, or the text's '|' commands (see the man page), with the
   tempo set in words per minute (|w) or, in musical time, beats (|b). */
enum dahtone_commands {
	DAHTONE_COMMANDS_OFF = 0,
	DAHTONE_COMMANDS_WPM = 1,
	DAHTONE_COMMANDS_BPM = 2,
};

/* program: no Program Change at all, as drums on channel 9 want. */
#define DAHTONE_NO_PROGRAM 128
/* dash_note and dash_velocity: as the dot's. */
#define DAHTONE_AS_DOT 255

enum dahtone_align {
	DAHTONE_ALIGN_NONE = 0,
	DAHTONE_ALIGN_BEAT = 1, /* each word starts on a beat */
	DAHTONE_ALIGN_BAR = 2,  /* on a bar line, and the track ends on one */
};

enum dahtone_lyrics {
	DAHTONE_LYRICS_UTF8 = 0,  /* each character as written */
	DAHTONE_LYRICS_ASCII = 1, /* folded to ASCII: É as E */
	DAHTONE_LYRICS_OFF = 2,   /* none */
};

/* alphabet: which table keys the letters of a script that more than one
   alphabet writes in. Persian keys Arabic script by Persian's table and
   Ukrainian Cyrillic by Ukrainian's; any other value keeps each script's one
   table (Arabic's, Russian's), as DAHTONE_ALPHABET_LATIN, the default, does.
   A letter the chosen table lacks is keyed by its script's own. */
enum dahtone_alphabet {
	DAHTONE_ALPHABET_LATIN = 0,
	DAHTONE_ALPHABET_GREEK = 1,
	DAHTONE_ALPHABET_CYRILLIC = 2, /* Russian */
	DAHTONE_ALPHABET_UKRAINIAN = 3,
	DAHTONE_ALPHABET_HEBREW = 4,
	DAHTONE_ALPHABET_ARABIC = 5,
	DAHTONE_ALPHABET_PERSIAN = 6,
	DAHTONE_ALPHABET_WABUN = 7,
};

enum dahtone_result {
	DAHTONE_OK = 0,
	DAHTONE_TOO_LONG = 1,     /* the note track would not fit its 32-bit length field */
	DAHTONE_NO_ROOM = 2,      /* the output buffer is smaller than the file */
	DAHTONE_BAD_SETTINGS = 3, /* a setting is out of its range */
	DAHTONE_CHANGED = 4,      /* the input written is not the input counted */
	DAHTONE_SINK_FAILED = 5,  /* the output's drain reported an error */
	DAHTONE_TOO_FEW_BARS = 6, /* one round of the message is longer than `bars` */
};

/* The tempo, note, velocity and voice of a plain `dahtone in out`. */
void dahtone_default_settings(struct dahtone_settings *settings);

/* The tempo for a speed given as text, read as the command line reads it. */
uint32_t dahtone_tempo_for_speed_text(const char *speed_text);

/* The tempo for a speed in billionths of a word per minute (PARIS, 50 units
   a word), 1 to 200 words: 9,600,000 / WPM microseconds, rounded. */
uint32_t dahtone_tempo_for_wpm(uint64_t billionths_wpm);

/* The nearest MIDI note to a frequency in thousandths of a hertz, and the
   bend (with a range of 2 semitones) that makes up the rest, to a cent. A
   tone is kept to a thousandth: the reading refuses a -t with more decimals. */
void dahtone_pitch_for_tone(uint32_t milli_hz, unsigned char *note, uint16_t *bend);

/* An option that settings are read from: its letter ('\0' for none), its
   long name, which is also what the page calls its field, and whether it
   takes a value. */
struct dahtone_option {
	char letter;
	const char *name;
	int takes_value;
};

/* The options below, in the order the help lists them; *count gets how many. */
const struct dahtone_option *dahtone_options(size_t *count);

#define DAHTONE_OPTIONS_MAX 48

/* Options given as text, read one at a time and then settled into settings,
   as the command line reads them and the page reads its form. Numbers are
   read exactly as written, every decimal counting in range checks, in the
   rounding of the tempo and in -f against the character speed; -f and -t,
   which the settings keep in thousandths, are refused with more than three
   decimals (not 0). The fields are the reader's own: start one with
   dahtone_reading_start(). */
struct dahtone_reading {
	struct dahtone_settings settings;
	const char *given[DAHTONE_OPTIONS_MAX]; /* each option's text, by its index */
	uint64_t character_thousandths; /* the speed operand's speed, that -f is measured against */
	int refusal;                    /* why the last call returned 0 */
	int refused;                    /* the option it concerns */
};

/* A fresh reading: nothing given, the defaults of a plain `dahtone in out`. */
void dahtone_reading_start(struct dahtone_reading *r);

/* Takes the option of that long name with its value (NULL for one that takes
   none); the value is checked now and must live as long as the reading.
   Returns 1, or 0 when the value is refused. */
int dahtone_reading_take(struct dahtone_reading *r, const char *name, const char *value);

/* Once every option is taken, with the speed operand (NULL for none): checks
   the values against each other and fills in *settings. Returns 1, or 0 when
   they contradict each other. */
int dahtone_reading_settle(struct dahtone_reading *r, const char *speed,
                           struct dahtone_settings *settings);

/* After a 0: the option refused (its long name), and one line that says why,
   without the program's name or a line feed, into buf (cap bytes, always
   ended by a NUL when cap > 0). Returns the line's length, which may be cap
   or more when it did not fit, as snprintf() does. */
const char *dahtone_reading_refused(const struct dahtone_reading *r);
size_t dahtone_reading_message(const struct dahtone_reading *r, char *buf, size_t cap);

/* A character of plain text that has no Morse code, and is left out. */
struct dahtone_problem {
	uint32_t line, column; /* from 1; a column is a character */
	uint32_t code;         /* the character's code point, or the byte */
	int not_utf8;          /* 1: `code` is a byte that is not UTF-8; 2
	                          (DAHTONE_PROBLEM_COMMAND): a command left out, `code`
	                          its letter and, from bit 8, why */
};
#define DAHTONE_PROBLEM_COMMAND 2

/* Reads n bytes as plain text, as the default settings key it; returns how
   many characters are left out, and puts the first of them (ten at most) into
   problems[0 .. max). */
uint64_t dahtone_text_problems(const unsigned char *in, size_t n, struct dahtone_problem *problems,
                               size_t max);

/* One line for a character left out, as "LINE:COLUMN: no Morse code for
   'C' (U+XXXX), left out", and one for the count of those not shown ("N more
   characters left out"); into buf as dahtone_reading_message() does. */
size_t dahtone_problem_message(const struct dahtone_problem *p, char *buf, size_t cap);
size_t dahtone_more_left_out_message(uint64_t more, char *buf, size_t cap);

/* The exact size of the file that n bytes of Morse text make, into *size. */
enum dahtone_result dahtone_measure(const struct dahtone_settings *settings,
                                    const unsigned char *in, size_t n, uint64_t *size);

/* Converts n bytes of Morse text into out (cap bytes); the file's size goes
   into *len. Bytes past the file's end are never touched. */
enum dahtone_result dahtone_convert(const struct dahtone_settings *settings,
                                    const unsigned char *in, size_t n, unsigned char *out,
                                    size_t cap, size_t *len);

/* Reading Morse back out of a Standard MIDI File (format 0, 1 or 2, any
   division). The line read is the notes of one track, channel and note:
   of those the settings allow, the one with the most notes. Marks and
   silences are classed by their lengths alone, so files from other
   programs and hand-played ones read too. */
#define DAHTONE_ANY (-1)

struct dahtone_decode_settings {
	int32_t track;          /* the track from 0, or DAHTONE_ANY */
	int16_t channel;        /* 0 to 15, or DAHTONE_ANY */
	int16_t note;           /* 0 to 127, or DAHTONE_ANY */
	unsigned char alphabet; /* the alphabet the text is written in: DAHTONE_ALPHABET_* */
	unsigned char morse;    /* 1: the text as dots and dashes, as dahtone reads them */
};

/* Any line, Latin letters. */
void dahtone_default_decode_settings(struct dahtone_decode_settings *settings);

enum dahtone_decode_result {
	DAHTONE_DECODED = 0,
	DAHTONE_NOT_MIDI = 1,     /* the bytes do not start as a Standard MIDI File */
	DAHTONE_BAD_MIDI = 2,     /* it stops being one: error_at and error say where and why */
	DAHTONE_NO_NOTES = 3,     /* no notes, or none on the line the settings ask for */
	DAHTONE_TEXT_NO_ROOM = 4, /* the text is longer than cap; *len says how long */
	DAHTONE_BAD_DECODE_SETTINGS = 5, /* a setting is out of its range */
};

/* What a mark or silence was read as. */
enum dahtone_element {
	DAHTONE_DOT = 0,
	DAHTONE_DASH = 1,
	DAHTONE_ELEMENT_GAP = 2, /* between the dots and dashes of a character */
	DAHTONE_LETTER_GAP = 3,
	DAHTONE_WORD_GAP = 4,
};

/* A mark or silence that is not clearly one class: read as the nearest. */
struct dahtone_doubt {
	uint64_t element;      /* its place in the line from 0, marks and silences alike */
	uint64_t microseconds; /* where it starts, from the file's start */
	uint32_t bar, beat;    /* from 1, by the file's Time Signatures; 0 and 0 without one */
	uint32_t beat_ticks;   /* ticks past the beat's start */
	uint32_t ticks_per_beat;
	unsigned char kind; /* what it is read as: DAHTONE_DOT ... DAHTONE_WORD_GAP */
	float confidence;   /* 0.5: halfway to the next class; 1: on its centre */
};

#define DAHTONE_DOUBTS_MAX 10

struct dahtone_decode_report {
	uint32_t track; /* the line read */
	unsigned char channel, note;
	uint64_t notes;             /* its notes */
	uint64_t characters;        /* characters read, word spaces not counted */
	uint64_t unreadable;        /* of those, codes that no character has, written as # */
	uint64_t unit_microseconds; /* the length of a unit, as learnt from the line's marks */
	float confidence;           /* the mean over its marks and silences, 0 to 1 */
	uint64_t doubts;            /* marks and silences not clearly of one class */
	struct dahtone_doubt doubt[DAHTONE_DOUBTS_MAX]; /* the first of them */
	uint64_t error_at;                              /* DAHTONE_BAD_MIDI: the byte it stops at */
	const char *error;        /* and why, as a phrase: "the file ends too soon" */
	unsigned char lines_full; /* more lines than are weighed: the later ones were not */
	unsigned char tempo_full; /* more tempo changes than are kept: the later ones were not */
	unsigned char past_2_64;  /* its time ran past 2^64 us: the rest was not read */
	unsigned char every_note; /* the line is every note of its track and channel, which
	                             plays one at a time (a tone changed, a dash's own
	                             note); `note` is its first */
};

/* The bytes of work space dahtone_decode() needs, aligned as malloc() aligns. */
size_t dahtone_decode_work_size(void);

/* Reads the n bytes of a MIDI file and writes its Morse as text into out
   (cap bytes; UTF-8, a space between words, a line feed at the end); *len
   gets the text's length even when it does not fit. The report (which may be
   NULL) tells what was read. Memory use is the work space's, however long
   the file. */
enum dahtone_decode_result dahtone_decode(const struct dahtone_decode_settings *settings,
                                          const unsigned char *in, size_t n, void *work,
                                          unsigned char *out, size_t cap, size_t *len,
                                          struct dahtone_decode_report *report);

/* One line for a doubt, as "bar 3, beat 2 (4.25 s): read as a dash, 58% sure",
   without a bar and beat when the file has no meter; into buf as
   dahtone_reading_message() does. */
size_t dahtone_doubt_message(const struct dahtone_doubt *d, char *buf, size_t cap);

/* Practice: groups of characters for a learner to copy, from a 32-bit seed
   (mulberry32), the same groups for the same seed everywhere. */
enum dahtone_practice_kind {
	DAHTONE_PRACTICE_KOCH = 0,             /* a Koch lesson's characters, in LCWO's order */
	DAHTONE_PRACTICE_CHARSET = 1,          /* the printable ASCII characters given */
	DAHTONE_PRACTICE_CALLSIGNS = 2,        /* 1-2 letters, a digit, 1-3 letters; no size */
	DAHTONE_PRACTICE_WORDS = 3,            /* common English words, in capitals; no size */
	DAHTONE_PRACTICE_KIND_MAX = 0x7FFFFFFF /* no kind: keeps the enum as wide as an int, so
	                                        that any value a C caller passes is one of it */
};

enum dahtone_practice_result {
	DAHTONE_PRACTICE_MADE = 0,
	DAHTONE_PRACTICE_BAD = 1,     /* a lesson, set, count or size out of range */
	DAHTONE_PRACTICE_NO_ROOM = 2, /* longer than cap; *len says how long */
};

#define DAHTONE_KOCH_LESSONS 40
#define DAHTONE_PRACTICE_GROUPS_MAX 10000
#define DAHTONE_PRACTICE_SIZE_MAX 64
#define DAHTONE_PRACTICE_CHARSET_MAX 256

/* Lesson 1 to DAHTONE_KOCH_LESSONS: the course's characters in order, of
   which the lesson has the first *count (lesson + 1); NULL for another. */
const char *dahtone_koch_characters(unsigned lesson, size_t *count);

/* groups groups of size characters each, one space between groups, no line
   feed, into out (cap bytes, not terminated); *len gets the length even when
   it does not fit (a cap of 0 measures). lesson is read for
   DAHTONE_PRACTICE_KOCH alone, charset (a C string) for
   DAHTONE_PRACTICE_CHARSET alone; size is not read for callsigns and words.
   DAHTONE_PRACTICE_WORDS draws from the 850 words of Ogden's Basic English
   (src/practice/words.txt), each as likely as another. */
enum dahtone_practice_result dahtone_practice_text(enum dahtone_practice_kind kind, unsigned lesson,
                                                   const char *charset, uint32_t groups,
                                                   uint32_t size, uint32_t seed, char *out,
                                                   size_t cap, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
