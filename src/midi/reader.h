// midi: a push reader of any Standard MIDI File, its events one at a time.
#ifndef DAHTONE_MIDI_READER_H
#define DAHTONE_MIDI_READER_H

#include <cstddef>
#include <cstdint>

namespace dahtone
{

// The file as the reader sees it (MIDI 1.0, Standard MIDI Files 1.0), big-endian:
//
//   bytes               meaning
//   4D 54 68 64 "MThd"  header chunk type
//   ll ll ll ll         its length, 6 or more (what follows 6 is skipped)
//   ff ff               format: 0 one track, 1 tracks played together, 2 apart
//   nn nn               track count (format 0: 1)
//   dd dd               division: bit 15 clear, ticks per quarter note (not 0);
//                       set, a negative frame rate (-24, -25, -29, -30) in the
//                       high byte and ticks per frame (not 0) in the low one
//   then chunks, each   4 bytes of type, 4 of length, that many bytes of data:
//   4D 54 72 6B "MTrk"  a track: events, each a delta-time and then:
//     8c..Ec data       a channel message, 2 data bytes (Cc and Dc: 1), each
//                       below 80; with a data byte first, the status of the
//                       last channel message stands in (running status)
//     FF tt len data    a meta event; FF 51 03 t2 t1 t0: Set Tempo, us a
//                       quarter; FF 58 04 nn dd cc bb: Time Signature;
//                       FF 2F 00: End of Track, the track's last event
//     F0 len data       a SysEx message; F7 len data: its continuation or an
//                       escape. Meta and SysEx events cancel running status.
//   other types         skipped whole, as the standard bids
//
// Delta-times and lengths are variable-length quantities: 7 bits a byte, most
// significant first, bit 7 set on every byte but the last, 4 bytes at most.
constexpr uint32_t midi_header_type = 0x4D546864; // "MThd"
constexpr uint32_t midi_track_type = 0x4D54726B;  // "MTrk"
constexpr size_t midi_chunk_head_bytes = 8;
constexpr uint32_t midi_header_bytes = 6;
constexpr unsigned midi_format_max = 2;
constexpr unsigned midi_var_len_bytes_max = 4;
constexpr unsigned char midi_status_meta = 0xFF;
constexpr unsigned char midi_status_sysex = 0xF0;
constexpr unsigned char midi_status_sysex_escape = 0xF7;
constexpr unsigned char midi_meta_end_of_track = 0x2F;
constexpr unsigned char midi_meta_tempo = 0x51;
constexpr unsigned char midi_meta_time_signature = 0x58;
// The data a meta event must have to be read; more is for later versions, and skipped.
constexpr uint32_t midi_tempo_bytes = 3;
constexpr uint32_t midi_time_signature_bytes = 4;
// The longest meta data the reader keeps: the rest is skipped unread.
constexpr uint32_t midi_meta_kept_bytes = 4;
// Division with bit 15 set: SMPTE time.
constexpr uint16_t midi_division_smpte = 0x8000;

// A track holds at most 2^32 bytes and a delta-time is at most 2^28 - 1, so
// no track's tick reaches 2^61: 64 bits never overflow.

enum midi_kind : unsigned char {
	midi_more,            // the block is used up: feed the next, or midi_end_input()
	midi_header,          // format, tracks, division
	midi_track_start,     // length: the chunk's
	midi_track_end,       // at End of Track (tick), or where the chunk ends without one
	midi_note_on,         // channel, note, velocity (1 to 127)
	midi_note_off,        // Note Off, or Note On with velocity 0 (velocity then 0)
	midi_tempo,           // tempo: microseconds a quarter note
	midi_time_signature,  // numerator, denominator_power, clocks_per_click, n32_per_quarter
	midi_channel_message, // any other: status, data[0 .. data_len)
	midi_meta,            // any other meta event: meta_type, length, its data skipped
	midi_sysex,           // status F0 or F7, length, its data skipped
	midi_warning,         // warning: something passed over; the reading goes on
	midi_end,             // the file is read; length: bytes after the last track
	midi_error,           // error: the reading stops, and every later call says so
	midi_text,            // with want_text: a piece of a text meta event's data, as it
	                      // comes (text, length); its midi_meta follows the last piece
};

enum midi_error_code : unsigned char {
	midi_error_none,
	midi_error_not_smf,           // the first chunk is not MThd
	midi_error_header_short,      // MThd's length is below 6
	midi_error_bad_format,        // format above 2
	midi_error_bad_track_count,   // format 0 with other than one track
	midi_error_bad_division,      // 0 ticks, or an SMPTE rate that is none
	midi_error_truncated,         // the input ended inside a chunk, or before the last track
	midi_error_long_var_len,      // a variable-length quantity of more than 4 bytes
	midi_error_no_running_status, // a data byte where a status is needed, with none standing
	midi_error_status_in_data,    // a status byte where a channel message's data is needed
	midi_error_bad_status,        // F1 to F6, F8 to FE: no event of a file
	midi_error_past_chunk,        // an event runs past its track chunk's end
	midi_error_short_meta,        // Set Tempo or Time Signature with too few bytes
};

enum midi_warning_code : unsigned char {
	midi_warning_none,
	midi_warning_unknown_chunk,      // chunk_type, length: skipped whole
	midi_warning_no_end_of_track,    // the chunk ends without End of Track
	midi_warning_after_end_of_track, // length: bytes after End of Track in its chunk, skipped
	midi_warning_after_last_track,   // bytes follow the last track: all skipped
};

// One event. Only the fields its kind names are set; track and tick are set
// for every kind within a track, `at` for every kind.
struct midi_event {
	midi_kind kind;
	midi_error_code error;
	midi_warning_code warning;
	uint32_t track; // from 0, counting track chunks
	uint64_t tick;  // from the track's start
	uint64_t at;    // file offset just past the event; of the byte at fault for an error
	// The header.
	uint16_t format, tracks, division; // division as the file has it
	uint16_t ticks_per_quarter;        // metrical division, or 0
	unsigned char smpte_frames;        // 24, 25, 29 (30 drop frame) or 30; or 0
	unsigned char ticks_per_frame;
	// Channel messages.
	unsigned char status, channel;
	unsigned char note, velocity;
	unsigned char data[2];
	unsigned char data_len;
	// Meta events, SysEx and chunks.
	unsigned char meta_type;
	uint64_t length;
	uint32_t chunk_type;
	uint32_t tempo;
	const unsigned char *text; // midi_text: its bytes, in the block fed
	unsigned char numerator, denominator_power, clocks_per_click, n32_per_quarter;
};

// The whole state: the same few bytes however long or odd the input.
struct midi_reader {
	const unsigned char *in; // the block being read, the caller's
	size_t in_len, in_pos;
	bool input_ended;
	unsigned char state;
	midi_error_code error;
	uint64_t offset;    // bytes read from the file so far
	uint64_t error_at;  // where the error is
	uint32_t left;      // bytes left in the current chunk
	uint32_t head_type; // the chunk head being read
	uint32_t head_len;
	unsigned char head[midi_chunk_head_bytes];
	unsigned char have; // bytes of head, header or event data so far
	uint16_t tracks;    // as the header says
	uint32_t track;     // the track chunk being read (tracks_read before its end)
	uint32_t tracks_read;
	uint64_t tick;
	uint32_t var_len;
	unsigned char var_len_bytes;
	unsigned char running; // running status, or 0
	unsigned char status;  // of the event being read
	unsigned char need;    // a channel message's data bytes
	unsigned char data[2];
	unsigned char meta_type; // of the meta event being read
	uint32_t event_left;     // meta or SysEx data bytes still to skip
	uint32_t event_len;      // its whole length
	unsigned char kept[midi_meta_kept_bytes];
	uint64_t after_last; // bytes after the last track
	// Set after midi_reader_start() to have the data of text meta events
	// (types 01 to 0F: text, names, lyrics, markers) as midi_text pieces.
	bool want_text;
};

// A reader at the file's first byte, with no input yet.
void midi_reader_start(midi_reader &r);

// Hands over the next block of the file (any size, 0 too); the reader reads
// from it in place, so it must stay as it is until midi_next() says midi_more.
void midi_feed(midi_reader &r, const unsigned char *bytes, size_t n);

// The file has no more bytes after those fed.
void midi_end_input(midi_reader &r);

// Reads on to the next event and puts it into e, returning its kind; midi_more
// when the block is used up first. After midi_end_input(): midi_end, or
// midi_error, then the same again on every call.
midi_kind midi_next(midi_reader &r, midi_event &e);

} // namespace dahtone

#endif
