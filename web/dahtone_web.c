/* dahtone_web: the settings record for JavaScript, a setter and a getter a field, and the form's
 * core calls. */
#include <emscripten.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "convert/dahtone.h"

/* The settings and the title's own copy, which the settings point at: the
   record first, so that a pointer to one is a pointer to the other. */
struct dahtone_web_settings {
	struct dahtone_settings settings;
	char *title;
};

/* A record with the defaults of a plain `dahtone in out`, and no title;
   dahtone_web_settings_free() it. */
EMSCRIPTEN_KEEPALIVE struct dahtone_settings *dahtone_web_settings_new(void)
{
	struct dahtone_web_settings *w = malloc(sizeof *w);
	if (!w)
		return NULL;
	dahtone_default_settings(&w->settings);
	w->title = NULL;
	return &w->settings;
}

EMSCRIPTEN_KEEPALIVE void dahtone_web_settings_free(struct dahtone_settings *s)
{
	struct dahtone_web_settings *w = (struct dahtone_web_settings *)s;
	if (w)
		free(w->title);
	free(w);
}

/* The title from n bytes of UTF-8, copied, so that it lives as long as the
   record does. Refuses (returns 0) bytes with a NUL, which a C string would
   cut short, and a copy that cannot be made. */
EMSCRIPTEN_KEEPALIVE int dahtone_web_set_title(struct dahtone_settings *s, const char *bytes,
                                               size_t n)
{
	struct dahtone_web_settings *w = (struct dahtone_web_settings *)s;
	char *copy;

	if (memchr(bytes, '\0', n) || !(copy = malloc(n + 1)))
		return 0;
	memcpy(copy, bytes, n);
	copy[n] = '\0';
	free(w->title);
	w->title = copy;
	s->title = copy;
	return 1;
}

/* The title that a settled reading gave, or NULL: the reading's text, which
   lives as long as the reading. */
EMSCRIPTEN_KEEPALIVE const char *dahtone_web_get_title(const struct dahtone_settings *s)
{
	return s->title;
}

/* Each setter refuses (returns 0) a value its field cannot hold, rather than
   truncating it into one that the converter would take as valid. */
#define DAHTONE_WEB_SETTER(field)                                                                  \
	EMSCRIPTEN_KEEPALIVE int dahtone_web_set_##field(struct dahtone_settings *s, uint32_t v)   \
	{                                                                                          \
		s->field = v;                                                                      \
		return s->field == v;                                                              \
	}

#define DAHTONE_WEB_GETTER(field)                                                                  \
	EMSCRIPTEN_KEEPALIVE uint32_t dahtone_web_get_##field(const struct dahtone_settings *s)    \
	{                                                                                          \
		return s->field;                                                                   \
	}

#define DAHTONE_WEB_FIELD(field) DAHTONE_WEB_SETTER(field) DAHTONE_WEB_GETTER(field)

DAHTONE_WEB_FIELD(tempo)
DAHTONE_WEB_FIELD(note)
DAHTONE_WEB_FIELD(velocity)
DAHTONE_WEB_FIELD(program)
DAHTONE_WEB_FIELD(text)
DAHTONE_WEB_FIELD(bend)
DAHTONE_WEB_FIELD(farnsworth)
DAHTONE_WEB_FIELD(unit_ticks)
DAHTONE_WEB_FIELD(channel)
DAHTONE_WEB_FIELD(dash_note)
DAHTONE_WEB_FIELD(dash_velocity)
DAHTONE_WEB_FIELD(gate)
DAHTONE_WEB_FIELD(letter_gap)
DAHTONE_WEB_FIELD(word_gap)
DAHTONE_WEB_FIELD(meter_beats)
DAHTONE_WEB_FIELD(meter_unit)
DAHTONE_WEB_FIELD(time_signature)
DAHTONE_WEB_FIELD(align)
DAHTONE_WEB_FIELD(lyrics)
DAHTONE_WEB_FIELD(repeat)
DAHTONE_WEB_FIELD(markers)
DAHTONE_WEB_FIELD(format)
DAHTONE_WEB_FIELD(alphabet)
DAHTONE_WEB_FIELD(weight)
DAHTONE_WEB_FIELD(standard)
DAHTONE_WEB_FIELD(commands)
DAHTONE_WEB_FIELD(ramp_tempo)
DAHTONE_WEB_FIELD(ramp_farnsworth)

/* A fresh reading of the form's values, as the command line reads options;
   free() it. */
EMSCRIPTEN_KEEPALIVE struct dahtone_reading *dahtone_web_reading_new(void)
{
	struct dahtone_reading *r = malloc(sizeof *r);
	if (r)
		dahtone_reading_start(r);
	return r;
}

/* The note and the bend of a tone in thousandths of a hertz, as -t sets them;
   refuses one outside 20 to 8000 Hz, as the command line does. */
EMSCRIPTEN_KEEPALIVE int dahtone_web_set_tone(struct dahtone_settings *s, uint32_t milli_hz)
{
	if (milli_hz < 20000 || milli_hz > 8000000)
		return 0;
	dahtone_pitch_for_tone(milli_hz, &s->note, &s->bend);
	return 1;
}

/* The tempo for whole + billionths / 10^9 words per minute, as the command
   line reads -w; 0 for a speed outside 1 to 200. */
EMSCRIPTEN_KEEPALIVE uint32_t dahtone_web_tempo_for_wpm(uint32_t whole, uint32_t billionths)
{
	const uint64_t billion = 1000000000;
	const uint64_t v = whole * billion + billionths;

	if (billionths >= billion || v < billion || v > 200 * billion)
		return 0;
	return dahtone_tempo_for_wpm(v);
}

/* The characters that plain text leaves out: for each of the first max (ten
   at most), four numbers into out: line, column, code, and 1 if the code is a
   byte that is not UTF-8. Returns how many there are in all, as a double so
   that JavaScript gets the count whole. */
EMSCRIPTEN_KEEPALIVE double dahtone_web_text_problems(const unsigned char *in, size_t n,
                                                      uint32_t *out, uint32_t max)
{
	struct dahtone_problem p[10];
	const uint64_t count = dahtone_text_problems(in, n, p, max < 10 ? max : 10);

	for (uint32_t i = 0; i < max && i < 10 && i < count; i++) {
		out[4 * i] = p[i].line;
		out[4 * i + 1] = p[i].column;
		out[4 * i + 2] = p[i].code;
		out[4 * i + 3] = (uint32_t)p[i].not_utf8;
	}
	return (double)count;
}

/* The line for one left-out character, from its four numbers, into buf. */
EMSCRIPTEN_KEEPALIVE size_t dahtone_web_problem_message(uint32_t line, uint32_t column,
                                                        uint32_t code, int not_utf8, char *buf,
                                                        size_t cap)
{
	const struct dahtone_problem p = {line, column, code, not_utf8};
	return dahtone_problem_message(&p, buf, cap);
}

/* The line for the rest, given as a double as the count above is. */
EMSCRIPTEN_KEEPALIVE size_t dahtone_web_more_left_out_message(double more, char *buf, size_t cap)
{
	return dahtone_more_left_out_message((uint64_t)more, buf, cap);
}

/* Reading Morse back out of a MIDI file, with the core's default decode
   settings but the alphabet (DAHTONE_ALPHABET_*): the busiest line. What the report says goes into
   numbers as doubles (a count kept whole to 2^53, as JavaScript reads it):
   the text's length, then the line (track, channel, note, notes), the
   characters, those unreadable, the unit in microseconds, the percent sure,
   the doubts, and the byte a damaged file stops at. The report stays in
   JavaScript's buffer for the doubts' lines and the error's words. */
#define DAHTONE_WEB_DECODE_NUMBERS 11

EMSCRIPTEN_KEEPALIVE size_t dahtone_web_decode_report_size(void)
{
	return sizeof(struct dahtone_decode_report);
}

EMSCRIPTEN_KEEPALIVE int dahtone_web_decode(const unsigned char *in, size_t n, uint32_t alphabet,
                                            void *work, unsigned char *out, size_t cap,
                                            struct dahtone_decode_report *report, double *numbers)
{
	struct dahtone_decode_settings s;
	size_t len;
	enum dahtone_decode_result result;

	dahtone_default_decode_settings(&s);
	s.alphabet = alphabet > 255 ? 255 : (unsigned char)alphabet;
	result = dahtone_decode(&s, in, n, work, out, cap, &len, report);
	numbers[0] = (double)len;
	numbers[1] = report->track;
	numbers[2] = report->channel;
	numbers[3] = report->note;
	numbers[4] = (double)report->notes;
	numbers[5] = (double)report->characters;
	numbers[6] = (double)report->unreadable;
	numbers[7] = (double)report->unit_microseconds;
	/* Rounded as the doubts' lines round theirs. */
	numbers[8] = (uint32_t)(report->confidence * 100 + 0.5f);
	numbers[9] = (double)report->doubts;
	numbers[10] = (double)report->error_at;
	numbers[11] = report->every_note;
	return result;
}

/* Why a damaged file stops being MIDI, as a phrase; NULL for any other. */
EMSCRIPTEN_KEEPALIVE const char *dahtone_web_decode_error(const struct dahtone_decode_report *r)
{
	return r->error;
}

/* The line for the report's doubt i (of its first DAHTONE_DOUBTS_MAX), into buf. */
EMSCRIPTEN_KEEPALIVE size_t dahtone_web_doubt_message(const struct dahtone_decode_report *r,
                                                      uint32_t i, char *buf, size_t cap)
{
	if (i >= DAHTONE_DOUBTS_MAX || i >= r->doubts)
		return 0;
	return dahtone_doubt_message(&r->doubt[i], buf, cap);
}
