/* c_api_test: the one-shot entry, called from C as a C program would. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "convert/dahtone.h"

static int checks, failures;

static void check(int ok, const char *what)
{
	checks++;
	if (!ok) {
		fprintf(stderr, "c_api_test: %s\n", what);
		failures++;
	}
}

/* "... --- ...\n" at speed 90 on the default voice, byte by byte from the
   Standard MIDI File format: header, track, tempo 555,555 = 08 7A 23. */
static const unsigned char sos_90[] = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF0, 0x4D,
        0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x50, 0x00, 0xFF, 0x51, 0x03, 0x08, 0x7A, 0x23, 0x00,
        0xC0, 0x50, 0x00, 0xFF, 0x20, 0x01, 0x00, 0x00, 0x90, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E,
        0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x5A, 0x45, 0x64, 0x5A,
        0x45, 0x00, 0x1E, 0x45, 0x64, 0x5A, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x5A, 0x45, 0x00, 0x5A,
        0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E,
        0x45, 0x00, 0x78, 0x45, 0x00, 0x1E, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00,
};

/* The same in format 1: a conductor track with the tempo, then the note
   track, its length 0x50 less the seven bytes of Set Tempo. */
static const unsigned char sos_90_format_1[] = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF0, 0x4D,
        0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0xFF, 0x51, 0x03, 0x08, 0x7A, 0x23, 0x00,
        0xFF, 0x2F, 0x00, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x49, 0x00, 0xC0, 0x50, 0x00,
        0xFF, 0x20, 0x01, 0x00, 0x00, 0x90, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E,
        0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x5A, 0x45, 0x64, 0x5A, 0x45, 0x00, 0x1E,
        0x45, 0x64, 0x5A, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x5A, 0x45, 0x00, 0x5A, 0x45, 0x64, 0x1E,
        0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x78,
        0x45, 0x00, 0x1E, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00,
};

/* Options read from text: two readings at once keep apart, a refusal names
   its option, and its line is cut to the room given with its whole length
   returned, as snprintf() does. */
static void check_readings(void)
{
	struct dahtone_reading a, b;
	struct dahtone_settings s;
	char line[16];
	const char *bad = "20x";

	dahtone_reading_start(&a);
	dahtone_reading_start(&b);
	check(dahtone_reading_take(&a, "wpm", "20") && dahtone_reading_take(&a, "note", "C4") &&
	              dahtone_reading_take(&a, "text", NULL),
	      "good values taken");
	check(!dahtone_reading_take(&b, "wpm", bad), "a bad value refused");
	check(dahtone_reading_settle(&a, NULL, &s), "settled");
	check(s.tempo == 480000 && s.note == 60 && s.text == 1, "the settings the values give");
	check(dahtone_reading_refused(&a) == NULL, "nothing refused in the good reading");
	check(strcmp(dahtone_reading_refused(&b), "wpm") == 0, "the refused option named");

	const char *want = "bad words per minute '20x': want a number from 1 to 200";
	check(dahtone_reading_message(&b, line, sizeof line) == strlen(want), "the whole length");
	check(strncmp(line, want, sizeof line - 1) == 0 && line[sizeof line - 1] == '\0',
	      "cut to the room, and ended");
	check(dahtone_reading_message(&b, NULL, 0) == strlen(want), "a length with no room");

	dahtone_reading_start(&a);
	check(dahtone_reading_take(&a, "wpm", "10") && !dahtone_reading_settle(&a, "90", &s),
	      "-w and the speed operand contradict");
	check(!dahtone_reading_take(&a, "colour", "red") && dahtone_reading_refused(&a) == NULL,
	      "no option of that name");
}

/* Settings read from values exactly as written: the tempo for -w from all
   of its decimals (9,600,000 / 49.152 is 195,312.5), -f below the character
   speed by less than a thousandth, and what the settings cannot hold. */
static void check_exact_values(void)
{
	static const struct {
		const char *wpm, *farnsworth;
		uint32_t tempo, farnsworth_milli;
	} rows[] = {
	        {"49.152", NULL, 195313, 0},
	        {"49.1520000001", NULL, 195312, 0},
	        {"49.15199999999999999999", NULL, 195313, 0},
	        {"96.0004800024", NULL, 100000, 0},
	        {"96.0004800025", NULL, 99999, 0},
	        {"19.9994", "19.999", 480014, 19999},
	        {"19.9994", "19.9994", 480014, 0},
	};
	struct dahtone_reading r;
	struct dahtone_settings s;
	char line[128];

	for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		dahtone_reading_start(&r);
		int ok = dahtone_reading_take(&r, "wpm", rows[i].wpm) &&
		         (rows[i].farnsworth == NULL ||
		          dahtone_reading_take(&r, "farnsworth", rows[i].farnsworth)) &&
		         dahtone_reading_settle(&r, NULL, &s);
		check(ok && s.tempo == rows[i].tempo && s.farnsworth == rows[i].farnsworth_milli,
		      rows[i].wpm);
	}
	dahtone_reading_start(&r);
	check(!dahtone_reading_take(&r, "tone", "440.0001"), "a tone finer than a thousandth");
	dahtone_reading_message(&r, line, sizeof line);
	check(strcmp(line, "bad tone '440.0001': want at most three decimals, a thousandth of a "
	                   "hertz") == 0,
	      line);
	dahtone_reading_start(&r);
	check(!dahtone_reading_take(&r, "wpm", "2\n\033[0m\xff"), "a value with controls");
	dahtone_reading_message(&r, line, sizeof line);
	check(strcmp(line,
	             "bad words per minute '2\\n\\x1b[0m\\xff': want a number from 1 to 200") == 0,
	      line);
}

/* Whatever settle takes converts: a unit with the speed operand at the
   tempo's edges, each tempo worked out by hand (50,000,000 / speed, scaled to
   the unit, rounded, at least 1 microsecond; 0 where refused). */
static void check_settled_converts(void)
{
	static const struct {
		const char *unit, *speed;
		uint32_t tempo;
	} rows[] = {
	        {"1/16", "60", 416667},  {"1/16", "0", 416667},   {"1/4", "1000000", 6},
	        {"1/4", "12500000", 1},  {"1/4", "12500001", 1},  {"1/4", "2147483647", 1},
	        {"1/8", "25000001", 1},  {"1/12", "25000000", 1}, {"1/12", "25000001", 1},
	        {"1/64", "6", 16666666}, {"1/64", "5", 0},        {"1/64", "1", 0},
	};
	static const unsigned char sos[] = "... --- ...";
	unsigned char out[256];

	for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		struct dahtone_reading r;
		struct dahtone_settings s;
		size_t len = 0;
		char what[64];

		snprintf(what, sizeof what, "-u %s at %s", rows[i].unit, rows[i].speed);
		dahtone_reading_start(&r);
		int settled = dahtone_reading_take(&r, "unit", rows[i].unit) &&
		              dahtone_reading_settle(&r, rows[i].speed, &s);
		check(settled == (rows[i].tempo != 0), what);
		if (!settled)
			continue;
		check(s.tempo == rows[i].tempo, what);
		check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) ==
		                      DAHTONE_OK &&
		              len > 29 && out[26] == (rows[i].tempo >> 16 & 0xFF) &&
		              out[27] == (rows[i].tempo >> 8 & 0xFF) &&
		              out[28] == (rows[i].tempo & 0xFF),
		      what);
	}
}

/* The lines for characters left out, from their numbers. */
static void check_problem_lines(void)
{
	const struct {
		struct dahtone_problem p;
		const char *line;
	} rows[] = {
	        {{3, 14, 0xE9, 0}, "3:14: no Morse code for '\xC3\xA9' (U+00E9), left out"},
	        {{1, 1, 0x1F600, 0},
	         "1:1: no Morse code for '\xF0\x9F\x98\x80' (U+1F600), left out"},
	        {{2, 7, 0x85, 0}, "2:7: no Morse code for U+0085, left out"},
	        {{1, 3, 0x200F, 0}, "1:3: no Morse code for U+200F, left out"},
	        {{1, 4, 0x2029, 0}, "1:4: no Morse code for U+2029, left out"},
	        {{1, 2, 0xFF, 1}, "1:2: byte 0xFF is not UTF-8, left out"},
	};
	char line[96];

	for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		dahtone_problem_message(&rows[i].p, line, sizeof line);
		check(strcmp(line, rows[i].line) == 0, rows[i].line);
	}
	dahtone_more_left_out_message(12345678901ULL, line, sizeof line);
	check(strcmp(line, "12345678901 more characters left out") == 0, "the count of the rest");
}

/* The alphabet, the last field, so that every other keeps its offset: read by
   name in either case, Russian as Cyrillic; Persian keys چ and Ukrainian Г by
   their own tables, as Morse text of those signs sounds (lyrics off), where
   the default leaves چ out and keys Г as G; one past the last is refused. */
static void check_alphabets(void)
{
	static const struct {
		const char *name;
		unsigned char alphabet;
	} names[] = {
	        {"latin", DAHTONE_ALPHABET_LATIN},         {"Greek", DAHTONE_ALPHABET_GREEK},
	        {"cyrillic", DAHTONE_ALPHABET_CYRILLIC},   {"RUSSIAN", DAHTONE_ALPHABET_CYRILLIC},
	        {"ukrainian", DAHTONE_ALPHABET_UKRAINIAN}, {"hebrew", DAHTONE_ALPHABET_HEBREW},
	        {"arabic", DAHTONE_ALPHABET_ARABIC},       {"Persian", DAHTONE_ALPHABET_PERSIAN},
	        {"wabun", DAHTONE_ALPHABET_WABUN},
	};
	static const struct {
		const char *text, *morse;
		unsigned char alphabet;
	} keyed[] = {
	        {"\xDA\x86", "---.", DAHTONE_ALPHABET_PERSIAN},
	        {"\xDA\x86", "", DAHTONE_ALPHABET_LATIN},
	        {"\xD0\x93", "....", DAHTONE_ALPHABET_UKRAINIAN},
	        {"\xD0\x93", "--.", DAHTONE_ALPHABET_CYRILLIC},
	};
	struct dahtone_reading r;
	struct dahtone_settings s, m;
	unsigned char out[256], want[256];
	size_t len = 0, want_len = 0;
	uint64_t size;
	char line[128];

	check(offsetof(struct dahtone_settings, alphabet) >
	              offsetof(struct dahtone_settings, format),
	      "the alphabet after every other field");
	dahtone_default_settings(&s);
	check(s.alphabet == DAHTONE_ALPHABET_LATIN, "the default alphabet");
	for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
		dahtone_reading_start(&r);
		check(dahtone_reading_take(&r, "alphabet", names[i].name) &&
		              dahtone_reading_settle(&r, NULL, &s) &&
		              s.alphabet == names[i].alphabet,
		      names[i].name);
	}
	dahtone_reading_start(&r);
	check(!dahtone_reading_take(&r, "alphabet", "farsi") &&
	              strcmp(dahtone_reading_refused(&r), "alphabet") == 0,
	      "an alphabet refused");
	dahtone_reading_message(&r, line, sizeof line);
	check(strcmp(line, "bad alphabet 'farsi': want latin, greek, cyrillic, russian, ukrainian, "
	                   "hebrew, arabic, persian or wabun") == 0,
	      line);

	for (size_t i = 0; i < sizeof keyed / sizeof keyed[0]; i++) {
		dahtone_default_settings(&s);
		s.text = 1;
		s.lyrics = DAHTONE_LYRICS_OFF;
		s.alphabet = keyed[i].alphabet;
		dahtone_default_settings(&m);
		check(dahtone_convert(&s, (const unsigned char *)keyed[i].text,
		                      strlen(keyed[i].text), out, sizeof out, &len) == DAHTONE_OK &&
		              dahtone_convert(&m, (const unsigned char *)keyed[i].morse,
		                              strlen(keyed[i].morse), want, sizeof want,
		                              &want_len) == DAHTONE_OK &&
		              len == want_len && memcmp(out, want, len) == 0,
		      keyed[i].morse[0] != '\0' ? keyed[i].morse : "a letter left out");
	}
	dahtone_default_settings(&s);
	s.alphabet = DAHTONE_ALPHABET_WABUN + 1;
	check(dahtone_measure(&s, (const unsigned char *)".", 1, &size) == DAHTONE_BAD_SETTINGS,
	      "an alphabet past the last");
}

/* Decodes in into text; the result, with the text NUL-ended in text. */
static enum dahtone_decode_result decoded(const struct dahtone_decode_settings *s,
                                          const unsigned char *in, size_t n, char *text, size_t cap,
                                          size_t *len, struct dahtone_decode_report *r)
{
	void *work = malloc(dahtone_decode_work_size());
	enum dahtone_decode_result result;

	if (work == NULL) {
		fprintf(stderr, "c_api_test: out of memory\n");
		exit(1);
	}
	memset(text, 0, cap);
	result = dahtone_decode(s, in, n, work, (unsigned char *)text, cap - 1, len, r);
	free(work);
	return result;
}

static void check_decoding(void)
{
	static const unsigned char riff[] = "RIFF\x24\x00\x00\x00WAVE";
	struct dahtone_decode_settings s;
	struct dahtone_decode_report r;
	struct dahtone_doubt d;
	char text[64];
	size_t len;

	dahtone_default_decode_settings(&s);
	check(decoded(&s, sos_90, sizeof sos_90, text, sizeof text, &len, &r) == DAHTONE_DECODED &&
	              strcmp(text, "SOS\n") == 0 && len == 4,
	      "the file typed from the standard decodes to SOS");
	check(r.track == 0 && r.channel == 0 && r.note == 0x45 && r.notes == 9 &&
	              r.characters == 3 && r.unreadable == 0,
	      "the report names the line and counts what it read");
	/* A unit of 30 ticks, of 240 a quarter at 555,555 us. */
	check(r.unit_microseconds == 69444, "the unit learnt from the marks");
	check(r.confidence > 0.9f && r.doubts == 0, "a file of exact lengths is sure");

	check(decoded(&s, sos_90, sizeof sos_90, text, 3, &len, &r) == DAHTONE_TEXT_NO_ROOM &&
	              len == 4 && memcmp(text, "SO", 3) == 0,
	      "a text longer than the room: as much as fits, and its length");

	s.morse = 1;
	check(decoded(&s, sos_90_format_1, sizeof sos_90_format_1, text, sizeof text, &len, &r) ==
	                      DAHTONE_DECODED &&
	              strcmp(text, "... --- ...\n") == 0 && r.track == 1,
	      "as dots and dashes, from the second track of format 1");
	s.morse = 0;

	s.track = 0;
	check(decoded(&s, sos_90_format_1, sizeof sos_90_format_1, text, sizeof text, &len, &r) ==
	              DAHTONE_NO_NOTES,
	      "a track with no notes");
	dahtone_default_decode_settings(&s);
	s.note = 0x46;
	check(decoded(&s, sos_90, sizeof sos_90, text, sizeof text, &len, &r) == DAHTONE_NO_NOTES,
	      "a note the file does not play");
	dahtone_default_decode_settings(&s);
	s.channel = 16;
	check(decoded(&s, sos_90, sizeof sos_90, text, sizeof text, &len, &r) ==
	              DAHTONE_BAD_DECODE_SETTINGS,
	      "a channel past 15");

	dahtone_default_decode_settings(&s);
	check(decoded(&s, riff, sizeof riff - 1, text, sizeof text, &len, &r) == DAHTONE_NOT_MIDI,
	      "a WAVE file is no MIDI file");
	check(decoded(&s, sos_90, 40, text, sizeof text, &len, &r) == DAHTONE_BAD_MIDI &&
	              r.error_at == 40 && r.error != NULL &&
	              strcmp(r.error, "the file ends too soon") == 0 && len == 0,
	      "a file cut short: where and why");

	memset(&d, 0, sizeof d);
	d.microseconds = 4249600;
	d.kind = DAHTONE_DASH;
	d.confidence = 0.58f;
	check(dahtone_doubt_message(&d, text, sizeof text) == 32 &&
	              strcmp(text, "4.25 s: read as a dash, 58% sure") == 0,
	      "a doubt's line");
}

/* A kind of practice that dahtone.h does not name, as C may pass any int. */
static void check_practice_kinds(void)
{
	char out[16];
	size_t len = 7;

	check(dahtone_practice_text((enum dahtone_practice_kind)4, 1, "AB", 1, 5, 1, out,
	                            sizeof out, &len) == DAHTONE_PRACTICE_BAD &&
	              len == 7,
	      "a kind of practice out of range is refused, nothing written");
	check(dahtone_practice_text(DAHTONE_PRACTICE_CHARSET, 0, "AB", 1, 5, 1, out, sizeof out,
	                            &len) == DAHTONE_PRACTICE_MADE &&
	              len == 5,
	      "and one in range makes its group");
}

int main(void)
{
	const unsigned char sos[] = "... --- ...\n";
	struct dahtone_settings s;
	unsigned char out[256];
	uint64_t size = 0;
	size_t len = 0;

	dahtone_default_settings(&s);
	s.tempo = dahtone_tempo_for_speed_text("90");
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_OK, "measure");
	check(size == sizeof sos_90, "measured size");
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) == DAHTONE_OK,
	      "convert");
	check(len == sizeof sos_90 && memcmp(out, sos_90, len) == 0, "the file's bytes");

	/* One byte short: refused, and not one byte past the room is touched. */
	memset(out, 0xA5, sizeof out);
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof sos_90 - 1, &len) ==
	              DAHTONE_NO_ROOM,
	      "a buffer one byte short");
	check(len == 0 && out[sizeof sos_90 - 1] == 0xA5, "nothing past the room");

	/* Room for exactly the file: the whole file, and nothing after it. */
	memset(out, 0xA5, sizeof out);
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof sos_90, &len) == DAHTONE_OK,
	      "a buffer of exactly the file's size");
	check(len == sizeof sos_90 && memcmp(out, sos_90, len) == 0 && out[len] == 0xA5,
	      "the whole file in it");

	/* Format 1 measures and writes its two tracks; a format 2 is refused. */
	s.format = 1;
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_OK &&
	              size == sizeof sos_90_format_1,
	      "format 1's measured size");
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) == DAHTONE_OK &&
	              len == sizeof sos_90_format_1 && memcmp(out, sos_90_format_1, len) == 0,
	      "format 1's bytes");
	s.format = 2;
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_BAD_SETTINGS, "format 2");
	s.format = 0;

	/* Settings out of range are refused before anything is written. */
	s.velocity = 0;
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) ==
	              DAHTONE_BAD_SETTINGS,
	      "velocity 0");
	dahtone_default_settings(&s);
	s.tempo = 0x1000000;
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_BAD_SETTINGS,
	      "a tempo wider than 24 bits");
	dahtone_default_settings(&s);
	check(s.weight == 50 && s.standard == DAHTONE_STANDARD_PARIS, "plain weight, PARIS");
	{
		/* Weights from 10 to 90, the two standards; -f's word gap from 7. */
		static const struct {
			unsigned char weight, standard, word_gap;
			int ok;
		} rows[] = {{9, 0, 0, 0},  {10, 0, 0, 1}, {90, 1, 0, 1}, {91, 0, 0, 0},
		            {50, 2, 0, 0}, {50, 0, 6, 0}, {50, 0, 7, 1}, {50, 1, 100, 1}};
		for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
			s.weight = rows[i].weight;
			s.standard = rows[i].standard;
			s.word_gap = rows[i].word_gap;
			s.farnsworth = 5000;
			check((dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_OK) ==
			              rows[i].ok,
			      "weight, standard and -f's word gap within their ranges");
		}
	}
	dahtone_default_settings(&s);

	/* 9,600,000 / WPM microseconds, to the nearest: 1,371,428.57 at 7 WPM. */
	check(dahtone_tempo_for_wpm(7000000000u) == 1371429 &&
	              dahtone_tempo_for_wpm(20000000000u) == 480000 &&
	              dahtone_tempo_for_wpm(200000000000u) == 48000 &&
	              dahtone_tempo_for_wpm(1) == 0xFFFFFF,
	      "the tempo of a speed in WPM");

	check_readings();
	check_exact_values();
	check_settled_converts();
	check_problem_lines();
	check_alphabets();
	check_decoding();
	check_practice_kinds();

	printf("%d passed, %d failed\n", checks - failures, failures);
	return failures != 0;
}
