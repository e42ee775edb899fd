// midi: the reader, one byte at a time, skipped data a block at a time.
#include "midi/reader.h"

namespace dahtone
{

namespace
{

enum state : unsigned char {
	st_chunk_head,  // the 8 bytes of a chunk's type and length
	st_header,      // MThd's 6 bytes
	st_skip,        // the rest of a chunk: MThd's extra bytes, an unknown chunk
	st_delta,       // a delta-time; with none of it read, between events
	st_status,      // the event's first byte
	st_data,        // a channel message's data bytes
	st_meta_type,   // the byte after FF
	st_meta_len,    // a meta event's length
	st_meta_data,   // its data
	st_sysex_len,   // a SysEx event's length
	st_sysex_data,  // its data
	st_track_tail,  // bytes after End of Track in its chunk
	st_track_close, // the chunk ended without End of Track: its end is due
	st_after_last,  // bytes after the last track
	st_done,        // midi_end given
	st_failed,      // midi_error given
};

// The meta types that hold text, whose data a reader may want.
constexpr unsigned char meta_text_first = 0x01, meta_text_last = 0x0F;

bool in_track(unsigned char s) { return s >= st_delta && s <= st_track_tail; }

// Between two events of a track (or after End of Track): nothing half read.
bool at_event_edge(const midi_reader &r)
{
	return (r.state == st_delta && r.var_len_bytes == 0) || r.state == st_track_tail;
}

uint32_t big_endian_32(const unsigned char *p)
{
	return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t big_endian_16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Data bytes of a channel message, by its status.
unsigned char data_bytes(unsigned char status)
{
	unsigned char kind = status & 0xF0;
	return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

midi_kind fail(midi_reader &r, midi_event &e, midi_error_code code, uint64_t at)
{
	r.state = st_failed;
	r.error = code;
	r.error_at = at;
	e.kind = midi_error;
	e.error = code;
	e.at = at;
	return midi_error;
}

midi_kind warn(const midi_reader &r, midi_event &e, midi_warning_code code, uint64_t length)
{
	e.kind = midi_warning;
	e.warning = code;
	e.length = length;
	e.track = r.track;
	e.tick = r.tick;
	e.at = r.offset;
	return midi_warning;
}

// An event of the track, just read.
midi_kind event(const midi_reader &r, midi_event &e, midi_kind kind)
{
	e.kind = kind;
	e.track = r.track;
	e.tick = r.tick;
	e.at = r.offset;
	return kind;
}

// After a chunk: the next, or what follows the last track.
void next_chunk(midi_reader &r)
{
	r.state = r.tracks_read == r.tracks ? st_after_last : st_chunk_head;
	r.have = 0;
}

void next_event(midi_reader &r)
{
	r.state = st_delta;
	r.var_len = 0;
	r.var_len_bytes = 0;
}

midi_kind track_end(midi_reader &r, midi_event &e)
{
	event(r, e, midi_track_end);
	r.tracks_read++;
	next_chunk(r);
	return midi_track_end;
}

midi_kind channel_message(midi_reader &r, midi_event &e)
{
	unsigned char kind = r.status & 0xF0;
	e.status = r.status;
	e.channel = r.status & 0x0F;
	e.data[0] = r.data[0];
	e.data[1] = r.need == 2 ? r.data[1] : 0;
	e.data_len = r.need;
	next_event(r);
	if (kind == 0x80 || kind == 0x90) {
		e.note = e.data[0];
		e.velocity = e.data[1];
		return event(r, e, kind == 0x90 && e.velocity > 0 ? midi_note_on : midi_note_off);
	}
	return event(r, e, midi_channel_message);
}

// A meta event whose data is all read (or skipped past what is kept).
midi_kind meta_event(midi_reader &r, midi_event &e)
{
	const unsigned char *k = r.kept;

	e.status = midi_status_meta;
	e.meta_type = r.meta_type;
	e.length = r.event_len;
	switch (r.meta_type) {
	case midi_meta_end_of_track:
		if (r.left > 0) {
			r.state = st_track_tail;
			return warn(r, e, midi_warning_after_end_of_track, r.left);
		}
		return track_end(r, e);
	case midi_meta_tempo:
		if (r.event_len < midi_tempo_bytes)
			return fail(r, e, midi_error_short_meta, r.offset - 1);
		e.tempo = uint32_t{k[0]} << 16 | uint32_t{k[1]} << 8 | k[2];
		next_event(r);
		return event(r, e, midi_tempo);
	case midi_meta_time_signature:
		if (r.event_len < midi_time_signature_bytes)
			return fail(r, e, midi_error_short_meta, r.offset - 1);
		e.numerator = k[0];
		e.denominator_power = k[1];
		e.clocks_per_click = k[2];
		e.n32_per_quarter = k[3];
		next_event(r);
		return event(r, e, midi_time_signature);
	default:
		next_event(r);
		return event(r, e, midi_meta);
	}
}

midi_kind sysex_event(midi_reader &r, midi_event &e)
{
	e.status = r.status;
	e.length = r.event_len;
	next_event(r);
	return event(r, e, midi_sysex);
}

midi_kind header(midi_reader &r, midi_event &e)
{
	const unsigned char *h = r.head;
	uint16_t format = big_endian_16(h), tracks = big_endian_16(h + 2),
	         division = big_endian_16(h + 4);
	// The header's fields, at the offset each starts.
	uint64_t at = r.offset - midi_header_bytes;

	if (format > midi_format_max)
		return fail(r, e, midi_error_bad_format, at);
	if (format == 0 && tracks != 1)
		return fail(r, e, midi_error_bad_track_count, at + 2);
	e.ticks_per_quarter = 0;
	e.smpte_frames = 0;
	e.ticks_per_frame = 0;
	if (division & midi_division_smpte) {
		// The high byte is the frame rate, negated in two's complement.
		unsigned char frames = static_cast<unsigned char>(256 - (division >> 8));
		e.smpte_frames = frames;
		e.ticks_per_frame = division & 0xFF;
		if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) ||
		    e.ticks_per_frame == 0)
			return fail(r, e, midi_error_bad_division, at + 4);
	} else {
		e.ticks_per_quarter = division;
		if (division == 0)
			return fail(r, e, midi_error_bad_division, at + 4);
	}
	e.format = format;
	e.tracks = tracks;
	e.division = division;
	e.kind = midi_header;
	e.at = r.offset;
	r.tracks = tracks;
	r.left -= midi_header_bytes;
	r.have = 0;
	if (r.left > 0)
		r.state = st_skip;
	else
		next_chunk(r);
	return midi_header;
}

// A chunk's type and length are read.
midi_kind chunk_head(midi_reader &r, midi_event &e)
{
	uint32_t type = big_endian_32(r.head), len = big_endian_32(r.head + 4);
	bool first = r.offset == midi_chunk_head_bytes;

	r.left = len;
	r.have = 0;
	if (first) {
		if (type != midi_header_type)
			return fail(r, e, midi_error_not_smf, 0);
		if (len < midi_header_bytes)
			return fail(r, e, midi_error_header_short, 4);
		r.state = st_header;
		return midi_more; // nothing to give yet
	}
	if (type != midi_track_type) {
		r.state = st_skip;
		e.chunk_type = type;
		return warn(r, e, midi_warning_unknown_chunk, len);
	}
	r.track = r.tracks_read;
	r.tick = 0;
	r.running = 0; // each track starts afresh
	next_event(r);
	e.length = len;
	return event(r, e, midi_track_start);
}

// Skips what the block holds of n bytes; returns how many.
uint32_t skip(midi_reader &r, uint32_t n)
{
	size_t avail = r.in_len - r.in_pos;
	uint32_t k = avail < n ? static_cast<uint32_t>(avail) : n;

	r.in_pos += k;
	r.offset += k;
	return k;
}

// A variable-length quantity, a byte more; true when it is whole.
bool var_len_byte(midi_reader &r, unsigned char b)
{
	r.var_len = r.var_len << 7 | (b & 0x7F);
	r.var_len_bytes++;
	return (b & 0x80) == 0;
}

} // namespace

void midi_reader_start(midi_reader &r)
{
	r = midi_reader{};
	r.state = st_chunk_head;
}

void midi_feed(midi_reader &r, const unsigned char *bytes, size_t n)
{
	r.in = bytes;
	r.in_len = n;
	r.in_pos = 0;
}

void midi_end_input(midi_reader &r) { r.input_ended = true; }

midi_kind midi_next(midi_reader &r, midi_event &e)
{
	for (;;) {
		unsigned char s = r.state;

		if (s == st_failed) {
			e.kind = midi_error;
			e.error = r.error;
			e.at = r.error_at;
			return midi_error;
		}
		if (s == st_done) {
			e.kind = midi_end;
			e.length = r.after_last;
			e.at = r.offset;
			return midi_end;
		}
		if (s == st_track_close)
			return track_end(r, e);
		// A text given in pieces: its last piece is out, so the event ends.
		if (s == st_meta_data && r.event_left == 0)
			return meta_event(r, e);
		if (s == st_skip && r.left == 0) {
			next_chunk(r);
			continue;
		}
		if (in_track(s) && r.left == 0) {
			if (s == st_track_tail)
				return track_end(r, e);
			if (at_event_edge(r)) {
				r.state = st_track_close;
				return warn(r, e, midi_warning_no_end_of_track, 0);
			}
			return fail(r, e, midi_error_past_chunk, r.offset);
		}
		if (r.in_pos == r.in_len) {
			if (!r.input_ended)
				return midi_more;
			if (s == st_after_last) {
				r.state = st_done;
				continue;
			}
			return fail(r, e, midi_error_truncated, r.offset);
		}

		// Runs of bytes that are skipped unread.
		switch (s) {
		case st_skip:
			r.left -= skip(r, r.left);
			continue;
		case st_track_tail:
			r.left -= skip(r, r.left);
			continue;
		case st_meta_data:
		case st_sysex_data:
			if (s == st_meta_data && r.want_text && r.meta_type >= meta_text_first &&
			    r.meta_type <= meta_text_last) {
				e.text = r.in + r.in_pos;
				uint32_t k = skip(r, r.event_left);
				r.event_left -= k;
				r.left -= k;
				e.length = k;
				e.meta_type = r.meta_type;
				return event(r, e, midi_text);
			}
			if (r.event_len - r.event_left < midi_meta_kept_bytes)
				break; // the first bytes are kept, one by one
			{
				uint32_t k = skip(r, r.event_left);
				r.event_left -= k;
				r.left -= k;
			}
			if (r.event_left == 0)
				return s == st_meta_data ? meta_event(r, e) : sysex_event(r, e);
			continue;
		case st_after_last:
			if (r.after_last == 0) {
				// Said once, at the first of them.
				uint64_t first = r.offset;
				r.after_last = skip(r, 0xFFFFFFFF);
				warn(r, e, midi_warning_after_last_track, 0);
				e.at = first;
				return midi_warning;
			}
			r.after_last += skip(r, 0xFFFFFFFF);
			continue;
		default:
			break;
		}

		unsigned char b = r.in[r.in_pos++];
		uint64_t at = r.offset++;
		if (in_track(s))
			r.left--;

		switch (s) {
		case st_chunk_head:
			r.head[r.have++] = b;
			if (r.have == midi_chunk_head_bytes) {
				midi_kind k = chunk_head(r, e);
				if (k != midi_more)
					return k;
			}
			break;
		case st_header:
			r.head[r.have++] = b;
			if (r.have == midi_header_bytes)
				return header(r, e);
			break;
		case st_delta:
			if (!var_len_byte(r, b)) {
				if (r.var_len_bytes == midi_var_len_bytes_max)
					return fail(r, e, midi_error_long_var_len, at);
				break;
			}
			r.tick += r.var_len;
			r.state = st_status;
			break;
		case st_status:
			if (b < 0x80) {
				if (r.running == 0)
					return fail(r, e, midi_error_no_running_status, at);
				r.status = r.running;
				r.need = data_bytes(r.status);
				r.data[0] = b;
				r.have = 1;
				if (r.need == 1)
					return channel_message(r, e);
				r.state = st_data;
			} else if (b < 0xF0) {
				r.status = r.running = b;
				r.need = data_bytes(b);
				r.have = 0;
				r.state = st_data;
			} else if (b == midi_status_meta) {
				r.running = 0;
				r.state = st_meta_type;
			} else if (b == midi_status_sysex || b == midi_status_sysex_escape) {
				r.running = 0;
				r.status = b;
				r.var_len = 0;
				r.var_len_bytes = 0;
				r.state = st_sysex_len;
			} else {
				return fail(r, e, midi_error_bad_status, at);
			}
			break;
		case st_data:
			if (b >= 0x80)
				return fail(r, e, midi_error_status_in_data, at);
			r.data[r.have++] = b;
			if (r.have == r.need)
				return channel_message(r, e);
			break;
		case st_meta_type:
			r.meta_type = b;
			r.var_len = 0;
			r.var_len_bytes = 0;
			r.state = st_meta_len;
			break;
		case st_meta_len:
		case st_sysex_len:
			if (!var_len_byte(r, b)) {
				if (r.var_len_bytes == midi_var_len_bytes_max)
					return fail(r, e, midi_error_long_var_len, at);
				break;
			}
			if (r.var_len > r.left)
				return fail(r, e, midi_error_past_chunk, at);
			r.event_len = r.event_left = r.var_len;
			if (s == st_meta_len) {
				if (r.event_len == 0)
					return meta_event(r, e);
				r.state = st_meta_data;
			} else {
				if (r.event_len == 0)
					return sysex_event(r, e);
				r.state = st_sysex_data;
			}
			break;
		case st_meta_data:
		case st_sysex_data:
			r.kept[r.event_len - r.event_left] = b;
			if (--r.event_left == 0)
				return s == st_meta_data ? meta_event(r, e) : sysex_event(r, e);
			break;
		}
	}
}

} // namespace dahtone
