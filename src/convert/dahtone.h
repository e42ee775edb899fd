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
	                           silences stretched and notes at the tempo's speed; 0: none */
};

enum dahtone_result {
	DAHTONE_OK = 0,
	DAHTONE_TOO_LONG = 1,     /* the track would not fit its 32-bit length field */
	DAHTONE_NO_ROOM = 2,      /* the output buffer is smaller than the file */
	DAHTONE_BAD_SETTINGS = 3, /* a setting is out of its range */
	DAHTONE_CHANGED = 4,      /* the input written is not the input counted */
	DAHTONE_SINK_FAILED = 5,  /* the output's drain reported an error */
};

/* The tempo, note, velocity and voice of a plain `dahtone in out`. */
void dahtone_default_settings(struct dahtone_settings *settings);

/* The tempo for a speed given as text, read as the command line reads it. */
uint32_t dahtone_tempo_for_speed_text(const char *speed_text);

/* The tempo for a speed in billionths of a word per minute (PARIS, 50 units
   a word), 1 to 200 words: 9,600,000 / WPM microseconds, rounded. */
uint32_t dahtone_tempo_for_wpm(uint64_t billionths_wpm);

/* The nearest MIDI note to a frequency in thousandths of a hertz, and the
   bend (with a range of 2 semitones) that makes up the rest, to a cent. */
void dahtone_pitch_for_tone(uint32_t milli_hz, unsigned char *note, uint16_t *bend);

/* A character of plain text that has no Morse code, and is left out. */
struct dahtone_problem {
	uint32_t line, column; /* from 1; a column is a character */
	uint32_t code;         /* the character's code point, or the byte */
	int not_utf8;          /* 1: `code` is a byte that is not UTF-8 */
};

/* Reads n bytes as plain text; returns how many characters are left out, and
   puts the first of them (ten at most) into problems[0 .. max). */
uint64_t dahtone_text_problems(const unsigned char *in, size_t n, struct dahtone_problem *problems,
                               size_t max);

/* The exact size of the file that n bytes of Morse text make, into *size. */
enum dahtone_result dahtone_measure(const struct dahtone_settings *settings,
                                    const unsigned char *in, size_t n, uint64_t *size);

/* Converts n bytes of Morse text into out (cap bytes); the file's size goes
   into *len. Bytes past the file's end are never touched. */
enum dahtone_result dahtone_convert(const struct dahtone_settings *settings,
                                    const unsigned char *in, size_t n, unsigned char *out,
                                    size_t cap, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
