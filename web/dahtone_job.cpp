// dahtone_job: one conversion a slice of input at a time, so that the page can show its progress
// and refuse a MIDI file as soon as it sees one, as the command line does; the file goes out a
// buffer at a time, so that the converter's memory does not hold it.
#include <emscripten.h>
#include <stdint.h>
#include <stdlib.h>

#include "convert/convert.h"
#include "morse/text.h"

namespace
{

// What the page says of a file, read from its bytes as they are drained:
// its notes and the ticks of its longest track, the division and the first
// Set Tempo. A walk a byte at a time, so that an event may fall across two
// drains.
enum walk_state {
	walk_header,      // the header chunk, whatever its length
	walk_chunk,       // a chunk's ID and length
	walk_skip,        // bytes of no interest
	walk_delta,       // an event's delta-time
	walk_event,       // its first byte
	walk_data,        // a channel message's data bytes
	walk_meta_type,   // a meta event's type
	walk_length,      // a meta or system exclusive event's length
	walk_meta_data,   // its data
	walk_other_chunk, // a chunk that is not a track
};

struct walk {
	walk_state state;
	uint32_t value;      // the number being read
	uint32_t count;      // bytes still to come of it, or of the data
	uint64_t chunk_left; // bytes left of the chunk
	uint64_t ticks, longest, notes;
	unsigned char status, type, data[3];
	uint32_t division, tempo;
	bool is_track;
	double us, longest_us; // the track's time, and the longest track's
};

void walk_start(walk &w)
{
	w = walk{};
	w.state = walk_header;
	w.count = 14;
	w.tempo = 500000;
}

// Ends the track being read: at End of Track, or where its chunk ends.
void walk_track_end(walk &w)
{
	if (w.ticks > w.longest)
		w.longest = w.ticks;
	if (w.us > w.longest_us)
		w.longest_us = w.us;
	w.state = w.chunk_left > 0 ? walk_skip : walk_chunk;
	w.count = 8;
	w.value = 0;
}

void walk_byte(walk &w, unsigned char b)
{
	const bool in_track = w.state != walk_header && w.state != walk_chunk;
	if (in_track && w.state != walk_skip && w.state != walk_other_chunk)
		w.chunk_left--;
	switch (w.state) {
	case walk_header: // MThd, its length, format, tracks, division
		w.value = (w.value << 8) | b;
		if (--w.count == 2)
			w.value = 0;
		if (w.count == 0) {
			w.division = w.value & 0xffff;
			w.state = walk_chunk;
			w.count = 8;
			w.value = 0;
		}
		return;
	case walk_chunk: // its ID (MTrk or another) and its length
		if (w.count > 4) {
			w.is_track =
			        (w.count == 8 ? b == 'M' : w.is_track && b == "MTrk"[8 - w.count]);
			w.count--;
			return;
		}
		w.value = (w.value << 8) | b;
		if (--w.count > 0)
			return;
		w.chunk_left = w.value;
		w.ticks = 0;
		w.us = 0;
		w.status = 0;
		w.state = w.is_track ? walk_delta : walk_other_chunk;
		w.value = 0;
		if (w.chunk_left == 0)
			walk_track_end(w);
		return;
	case walk_skip: // the rest of a track after its End of Track
	case walk_other_chunk:
		if (--w.chunk_left == 0) {
			w.state = walk_chunk;
			w.count = 8;
			w.value = 0;
		}
		return;
	case walk_delta:
		w.value = (w.value << 7) | (b & 0x7f);
		if (b < 0x80) {
			w.ticks += w.value;
			// Timed by the tempo in force: the conductor's, or a change in the track.
			if (w.division != 0 && !(w.division & 0x8000))
				w.us += static_cast<double>(w.value) * w.tempo / w.division;
			w.value = 0;
			w.state = walk_event;
		}
		break;
	case walk_event:
		if (b == 0xff) {
			w.state = walk_meta_type;
			w.status = 0;
			break;
		}
		if (b == 0xf0 || b == 0xf7) {
			w.type = 0;
			w.state = walk_length;
			w.status = 0;
			break;
		}
		if (b >= 0x80) {
			w.status = b;
			w.count = (b >> 4) == 0xc || (b >> 4) == 0xd ? 1 : 2;
			w.state = walk_data;
			break;
		}
		w.count = (w.status >> 4) == 0xc || (w.status >> 4) == 0xd ? 1 : 2;
		w.state = walk_data;
		[[fallthrough]];
	case walk_data:
		w.data[--w.count] = b;
		if (w.count == 0) {
			// A Note On of velocity 0 is a Note Off.
			if ((w.status >> 4) == 0x9 && w.data[0] > 0)
				w.notes++;
			w.state = walk_delta;
		}
		break;
	case walk_meta_type:
		w.type = b;
		w.state = walk_length;
		break;
	case walk_length:
		w.value = (w.value << 7) | (b & 0x7f);
		if (b < 0x80) {
			w.count = w.value;
			w.value = 0;
			w.state = walk_meta_data;
			if (w.type == 0x51 && w.count != 3)
				w.type = 0;
			if (w.count == 0)
				goto meta_end;
		}
		break;
	case walk_meta_data:
		if (w.type == 0x51)
			w.value = (w.value << 8) | b;
		if (--w.count == 0)
			goto meta_end;
		break;
	}
	if (w.chunk_left == 0 && w.state != walk_chunk)
		walk_track_end(w);
	return;
meta_end:
	if (w.type == 0x51)
		w.tempo = w.value;
	w.value = 0;
	if (w.type == 0x2f)
		return walk_track_end(w);
	w.state = walk_delta;
	if (w.chunk_left == 0)
		walk_track_end(w);
}

// A conversion whose file is written into a buffer of its own and drained,
// a buffer at a time, to the page.
struct job {
	dahtone::conversion c;
	dahtone::byte_sink out;
	bool writing;
	walk seen;
};

} // namespace

// Hands the page n bytes of the file at bytes, as the page's converter asks.
EM_JS(void, dahtone_web_drained, (const unsigned char *bytes, size_t n),
      { Module.dahtoneDrained(bytes, n); });

static int drain(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	walk &w = static_cast<job *>(context)->seen;
	for (size_t i = 0; i < n; i++)
		walk_byte(w, bytes[i]);
	dahtone_web_drained(bytes, n);
	return 0;
}

extern "C" {

// A job for these settings, counting; NULL when they are refused (*result
// says why) or there is no memory. dahtone_web_job_free() it.
EMSCRIPTEN_KEEPALIVE job *dahtone_web_job_new(const dahtone_settings *settings, int *result)
{
	job *j = static_cast<job *>(malloc(sizeof(job)));

	*result = j ? dahtone::conversion_begin(j->c, *settings) : DAHTONE_NO_ROOM;
	if (*result != DAHTONE_OK) {
		free(j);
		return nullptr;
	}
	j->writing = false;
	return j;
}

EMSCRIPTEN_KEEPALIVE void dahtone_web_job_free(job *j) { free(j); }

// The next n bytes of a round: counted, or written once
// dahtone_web_job_start_writing() has been called. The first round is also
// looked at. Returns 0, 1 once the track is too long for a MIDI file, or 6
// as soon as the input is itself a MIDI file.
EMSCRIPTEN_KEEPALIVE int dahtone_web_job_feed(job *j, const unsigned char *in, size_t n, int first)
{
	if (j->writing) {
		dahtone::conversion_write(j->c, j->out, in, n);
		return 0;
	}
	if (first) {
		dahtone::conversion_look(j->c, in, n);
		if (dahtone::conversion_input_is_midi(j->c))
			return 6;
	}
	return dahtone::conversion_count(j->c, in, n) ? 0 : DAHTONE_TOO_LONG;
}

EMSCRIPTEN_KEEPALIVE void dahtone_web_job_next_round(job *j)
{
	dahtone::conversion_next_round(j->c, j->writing ? &j->out : nullptr);
}

// A ramp counts its words first: after the first count, 1 when the count
// must read the input again, all its rounds, once recount() is called.
EMSCRIPTEN_KEEPALIVE int dahtone_web_job_needs_census(const job *j)
{
	return dahtone::conversion_needs_census(j->c);
}

EMSCRIPTEN_KEEPALIVE void dahtone_web_job_recount(job *j) { dahtone::conversion_recount(j->c); }

// The rounds each pass reads: the settings' repeat, or as --bars makes them.
EMSCRIPTEN_KEEPALIVE uint32_t dahtone_web_job_rounds(const job *j)
{
	return dahtone::conversion_rounds(j->c);
}

// After the counting pass: 0, or 1 when the track is too long; *size gets
// the file's size.
EMSCRIPTEN_KEEPALIVE int dahtone_web_job_counted(job *j, uint64_t *size)
{
	const dahtone_result r = dahtone::conversion_counted(j->c);
	*size = r == DAHTONE_OK ? dahtone::conversion_file_size(j->c) : 0;
	return r;
}

// The writing pass starts over at the input's start, drained through buf
// (cap bytes) to Module.dahtoneDrained(pointer, n).
EMSCRIPTEN_KEEPALIVE void dahtone_web_job_start_writing(job *j, unsigned char *buf, size_t cap)
{
	walk_start(j->seen);
	dahtone::sink_open(j->out, buf, cap, drain, j);
	dahtone::conversion_start_writing(j->c, j->out);
	j->writing = true;
}

// After the writing pass: a dahtone_result, and the file's length in *len.
EMSCRIPTEN_KEEPALIVE int dahtone_web_job_finish(job *j, size_t *len)
{
	const dahtone_result r = dahtone::conversion_finish(j->c, j->out);
	*len = r == DAHTONE_OK ? static_cast<size_t>(dahtone::sink_total(j->out)) : 0;
	return r;
}

// The input held bytes, none of which sound (Morse input only).
EMSCRIPTEN_KEEPALIVE int dahtone_web_job_heard_nothing(const job *j)
{
	return dahtone::conversion_heard_nothing(j->c);
}

// What plain text left out, as dahtone_web_text_problems() gives it.
EMSCRIPTEN_KEEPALIVE double dahtone_web_job_problems(const job *j, uint32_t *out, uint32_t max)
{
	const size_t shown = dahtone::conversion_left_out_shown(j->c);
	for (uint32_t i = 0; i < max && i < shown; i++) {
		const dahtone_problem p = dahtone::conversion_left_out(j->c, i);
		out[4 * i] = p.line;
		out[4 * i + 1] = p.column;
		out[4 * i + 2] = p.code;
		out[4 * i + 3] = static_cast<uint32_t>(p.not_utf8);
	}
	return static_cast<double>(dahtone::conversion_left_out_count(j->c));
}

// What the page says of the file drained, without reading it in
// JavaScript: into out, its notes, the ticks of its longest track, and the
// seconds that track lasts through the tempo map.
EMSCRIPTEN_KEEPALIVE void dahtone_web_job_summary(const job *j, double *out)
{
	const walk &w = j->seen;
	out[0] = static_cast<double>(w.notes);
	out[1] = static_cast<double>(w.longest);
	out[2] = w.longest_us / 1e6;
}

// The dots and dashes that plain text in an alphabet (DAHTONE_ALPHABET_*)
// keys a character (a code point) as, a space between the codes of one that
// sounds as several (… as three periods), or NULL for one that has none. The
// page is one thread: the text stays until the next call.
EMSCRIPTEN_KEEPALIVE const char *dahtone_web_morse_code_of(uint32_t code, uint32_t alphabet)
{
	static char keyed[4 * 16];
	dahtone::text_sound s;

	if (alphabet > DAHTONE_ALPHABET_WABUN ||
	    !dahtone::text_sound_of(code, s, static_cast<dahtone::text_alphabet>(alphabet)))
		return nullptr;
	size_t len = 0;
	for (unsigned i = 0; i < s.n; i++) {
		for (const char *m = s.morse[i]; *m != '\0' && len + 2 < sizeof keyed; m++)
			keyed[len++] = *m;
		if (i + 1 < s.n)
			keyed[len++] = ' ';
	}
	keyed[len] = '\0';
	return keyed;
}

} // extern "C"
