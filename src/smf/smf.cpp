// smf: header chunk, track frames and variable-length quantities.
//
// The whole file, big-endian throughout. Format 0, one track:
//
//   offset  size  bytes                      meaning
//   0       4     4D 54 68 64 "MThd"         header chunk ID
//   4       4     00 00 00 06                header length
//   8       2     00 00                      format 0: one track
//   10      2     00 01                      one track
//   12      2     00 F0                      240 ticks per quarter note
//   14      4     4D 54 72 6B "MTrk"         track chunk ID
//   18      4     track_length               bytes from offset 22 to the end
//   22      t     a track name, if any:      t = 0, or 00 FF 03, its length, its text
//   22+t    m     a time signature, if any:  m = 0, or 8 bytes:
//                 00 FF 58 04 nn dd cc 08    nn/2^dd, cc MIDI clocks a beat,
//                                            eight 32nds a quarter
//   22+t+m  7     00 FF 51 03 t2 t1 t0       delta 0, Set Tempo, us per quarter
//           3     00 Cc pp                   delta 0, Program Change on channel c
//                                            (80 unless set), unless left out
//           5     00 FF 20 01 0c             delta 0, MIDI Channel Prefix c
//           b     pitch bend, if any:        b = 0, or 23 bytes:
//                 00 Bc 65 00 00 64 00       RPN 0 0: pitch bend sensitivity
//                 00 06 02 00 26 00          data entry: 2 semitones, 0 cents
//                 00 65 7F 00 64 7F          RPN null, so no later data entry hits it
//                 00 Ec ll mm                Pitch Bend, 14 bits, low 7 first
//           n     element events             notes and silences
//                 and, with commands in the text, changes among them, each at
//                 delta 0 where the last note ended:
//                 00 FF 51 03 t2 t1 t0       Set Tempo
//                 00 Cc pp                   Program Change
//                 the bend range, as above   before the first bend, if none yet
//                 00 Ec ll mm                Pitch Bend
//           4     00 FF 2F 00                delta 0, End of Track
//
// With no name, no time signature and channel 0 (c = 0), the tempo stands at
// offset 22, the voice at 29, the channel prefix at 32 and the events at 37.
//
// Format 1, a conductor track and then the note track, for the sequencers
// that want the tempo map in a track of its own; the same events, parted:
//
//   0       14    the header chunk, but:
//   8       2     00 01                      format 1: tracks that play together
//   10      2     00 02                      two tracks
//   14      4     4D 54 72 6B "MTrk"         the conductor track
//   18      4     k = t+m+11                 bytes from offset 22 to 22+k
//   22      t+m+7 the track name, the time signature and Set Tempo, as above
//   18+k    4     00 FF 2F 00                End of Track
//   22+k    4     4D 54 72 6B "MTrk"         the note track
//   26+k    4     track_length               bytes from offset 30+k to the end
//   30+k    8+b   the Program Change, the Channel Prefix and the pitch bend, as above
//           n     element events
//           4     00 FF 2F 00                End of Track
//
// A delta-time is a variable-length quantity: 7 bits a byte, most significant
// group first, bit 7 set on every byte but the last; 0..0x0FFFFFFF in 1..4 bytes.
#include "smf/smf.h"

#include <cmath>

namespace dahtone
{

// clang-format off
static const unsigned char header_chunk[] = {
	'M', 'T', 'h', 'd',	// header chunk ID
	0x00, 0x00, 0x00, 0x06,	// its length
	0x00, 0x00,		// format 0
	0x00, 0x01,		// one track
	0x00, division & 0xFF,	// division, below 256
};
// Where the low bytes of the format and of the number of tracks stand.
constexpr size_t header_format_at = 9, header_tracks_at = 11;

static const unsigned char track_chunk_id[] = {'M', 'T', 'r', 'k'};

// Track Name: delta 0, FF 03; the text's length and the text follow.
static const unsigned char track_name_head[] = {0x00, 0xFF, 0x03};

// Time Signature: delta 0, FF 58, length 4; nn dd cc bb follow.
static const unsigned char time_signature_head[] = {0x00, 0xFF, 0x58, 0x04};
constexpr unsigned char midi_clocks_a_quarter = 24;
constexpr unsigned char thirty_seconds_a_quarter = 8;

// Set Tempo: delta 0, FF 51, length 3; the three tempo bytes follow.
static const unsigned char set_tempo_head[] = {0x00, 0xFF, 0x51, 0x03};

// Program Change, channel 0: delta 0, C0; the program byte follows.
static const unsigned char program_change_head[] = {0x00, 0xC0};

static const unsigned char channel_prefix[] = {
	0x00, 0xFF, 0x20, 0x01, 0x00,	// MIDI Channel Prefix: channel 0
};

static const unsigned char bend_range[] = {
	0x00, 0xB0, 0x65, 0x00,	// Control Change, channel 0: RPN MSB 0
	0x00, 0x64, 0x00,	// RPN LSB 0: pitch bend sensitivity
	0x00, 0x06, bend_range_semitones,	// Data Entry MSB: semitones
	0x00, 0x26, 0x00,	// Data Entry LSB: cents
	0x00, 0x65, 0x7F,	// RPN null
	0x00, 0x64, 0x7F,
};

// Pitch Bend, channel 0: delta 0, E0; the two 7-bit halves follow.
static const unsigned char pitch_bend_head[] = {0x00, 0xE0};
// clang-format on

static const unsigned char end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};

static_assert(sizeof set_tempo_head + 3 + sizeof program_change_head + 1 + sizeof channel_prefix +
                              sizeof end_of_track ==
                      track_frame_length,
              "track frame length");
static_assert(sizeof bend_range + sizeof pitch_bend_head + 2 == bend_frame_length,
              "pitch bend length");
static_assert(sizeof end_of_track == track_epilogue_length, "End of Track length");
static_assert(sizeof header_chunk + sizeof track_chunk_id == smf_track_length_at,
              "where the track length stands");
static_assert(smf_signature_bytes <= sizeof header_chunk, "the signature is the header's start");
static_assert(sizeof header_chunk + sizeof track_chunk_id + 4 == smf_bytes_before_track,
              "bytes before the track data");

static_assert(sizeof bend_range == change_bytes_max, "the longest change");

size_t put_track_change(unsigned char *dst, track_change kind, unsigned char channel,
                        uint32_t value)
{
	const unsigned char ch = channel & 0x0F;
	size_t n = 0;

	switch (kind) {
	case change_tempo:
		for (unsigned char b : set_tempo_head)
			dst[n++] = b;
		dst[n++] = static_cast<unsigned char>(value >> 16);
		dst[n++] = static_cast<unsigned char>(value >> 8);
		dst[n++] = static_cast<unsigned char>(value);
		return n;
	case change_program:
		dst[n++] = program_change_head[0];
		dst[n++] = static_cast<unsigned char>(program_change_head[1] | ch);
		dst[n++] = static_cast<unsigned char>(value & 0x7F);
		return n;
	case change_bend_range:
		for (unsigned char b : bend_range)
			dst[n++] = b;
		dst[1] |= ch;
		return n;
	case change_bend:
		dst[n++] = pitch_bend_head[0];
		dst[n++] = static_cast<unsigned char>(pitch_bend_head[1] | ch);
		dst[n++] = static_cast<unsigned char>(value & 0x7F);
		dst[n++] = static_cast<unsigned char>(value >> 7 & 0x7F);
		return n;
	}
	return 0;
}

void pitch_for_tone(uint32_t milli_hz, unsigned char &note, uint16_t &bend)
{
	// Equal temperament from A4 = 440 Hz, MIDI note 69.
	double semitones = 69 + 12 * std::log2(milli_hz / 440000.0);
	double nearest = std::floor(semitones + 0.5);

	if (nearest < 0)
		nearest = 0;
	if (nearest > 127)
		nearest = 127;
	long b = std::lround(bend_none + (semitones - nearest) * bend_per_semitone);
	note = static_cast<unsigned char>(nearest);
	bend = static_cast<uint16_t>(b < 0 ? 0 : b > bend_max ? bend_max : b);
}

bool is_smf_signature(const unsigned char *p)
{
	for (size_t i = 0; i < smf_signature_bytes; i++)
		if (p[i] != header_chunk[i])
			return false;
	return true;
}

namespace
{

// Puts bytes into a sink when there is one and counts them either way, so
// that the count and the file cannot part.
struct putter {
	byte_sink *out;
	uint64_t n;
};

void put(putter &p, const unsigned char *bytes, size_t len)
{
	if (p.out != nullptr)
		sink_put(*p.out, bytes, len);
	p.n += len;
}

// The opening events that a track holds: those of the conductor (the name,
// the time signature, the tempo), those of the notes (the voice, the channel,
// the pitch bend), or in format 0 both.
enum opening_events : unsigned { conductor_events = 1, note_events = 2 };

void put_opening(putter &p, const track_opening &o, unsigned events)
{
	const unsigned char ch = o.channel & 0x0F;

	if ((events & conductor_events) && o.title != nullptr) {
		unsigned char len[4];
		put(p, track_name_head, sizeof track_name_head);
		put(p, len, encode_var_len(len, static_cast<uint32_t>(o.title_len)));
		put(p, o.title, o.title_len);
	}
	if ((events & conductor_events) && o.meter_beats != 0) {
		unsigned dd = 0;
		while ((1u << dd) < o.meter_unit)
			dd++;
		const unsigned char meter[] = {
		        o.meter_beats, static_cast<unsigned char>(dd),
		        static_cast<unsigned char>(midi_clocks_a_quarter * 4 / o.meter_unit),
		        thirty_seconds_a_quarter};
		put(p, time_signature_head, sizeof time_signature_head);
		put(p, meter, sizeof meter);
	}
	if (events & conductor_events) {
		const unsigned char tempo_bytes[] = {
		        static_cast<unsigned char>(o.tempo >> 16),
		        static_cast<unsigned char>(o.tempo >> 8),
		        static_cast<unsigned char>(o.tempo),
		};
		put(p, set_tempo_head, sizeof set_tempo_head);
		put(p, tempo_bytes, sizeof tempo_bytes);
	}
	if (!(events & note_events))
		return;
	if (o.program != program_none) {
		const unsigned char program[] = {
		        program_change_head[0],
		        static_cast<unsigned char>(program_change_head[1] | ch), o.program};
		put(p, program, sizeof program);
	}
	unsigned char prefix[sizeof channel_prefix];
	for (size_t i = 0; i < sizeof prefix; i++)
		prefix[i] = channel_prefix[i];
	prefix[sizeof prefix - 1] = ch;
	put(p, prefix, sizeof prefix);
	if (o.bend != bend_none) {
		unsigned char range[sizeof bend_range];
		for (size_t i = 0; i < sizeof range; i++)
			range[i] = bend_range[i];
		range[1] |= ch;
		const unsigned char bend[] = {pitch_bend_head[0],
		                              static_cast<unsigned char>(pitch_bend_head[1] | ch),
		                              static_cast<unsigned char>(o.bend & 0x7F),
		                              static_cast<unsigned char>(o.bend >> 7 & 0x7F)};
		put(p, range, sizeof range);
		put(p, bend, sizeof bend);
	}
}

void put_header(putter &p, unsigned char format)
{
	unsigned char header[sizeof header_chunk];

	for (size_t i = 0; i < sizeof header; i++)
		header[i] = header_chunk[i];
	header[header_format_at] = format;
	header[header_tracks_at] = format == 0 ? 1 : 2;
	put(p, header, sizeof header);
}

// A track chunk's ID and its length.
void put_track_head(putter &p, uint32_t track_length)
{
	unsigned char length[smf_track_length_bytes];

	put_track_length(length, track_length);
	put(p, track_chunk_id, sizeof track_chunk_id);
	put(p, length, sizeof length);
}

// The events that open the note track: all of them in format 0.
unsigned note_track_events(const track_opening &o)
{
	return o.format == 0 ? conductor_events | note_events : note_events;
}

// The file up to the note track's events, in the order of the table above;
// returns where the note track's data starts.
uint64_t put_file_prologue(putter &p, uint32_t note_track_length, const track_opening &o)
{
	put_header(p, o.format);
	if (o.format != 0) {
		putter count{nullptr, 0};
		put_opening(count, o, conductor_events);
		put_track_head(p, static_cast<uint32_t>(count.n + track_epilogue_length));
		put_opening(p, o, conductor_events);
		put(p, end_of_track, sizeof end_of_track);
	}
	put_track_head(p, note_track_length);
	const uint64_t data_at = p.n;
	put_opening(p, o, note_track_events(o));
	return data_at;
}

} // namespace

uint64_t track_frame_length_for(const track_opening &o)
{
	putter count{nullptr, 0};

	put_opening(count, o, note_track_events(o));
	return count.n + track_epilogue_length;
}

uint64_t smf_note_data_at(const track_opening &o)
{
	putter count{nullptr, 0};

	return put_file_prologue(count, 0, o);
}

void put_track_length(unsigned char *dst, uint32_t track_length)
{
	for (size_t i = 0; i < smf_track_length_bytes; i++)
		dst[i] = static_cast<unsigned char>(track_length >>
		                                    (8 * (smf_track_length_bytes - 1 - i)));
}

void write_file_prologue(byte_sink &out, uint32_t note_track_length, const track_opening &o)
{
	putter p{&out, 0};

	put_file_prologue(p, note_track_length, o);
}

void write_var_len(byte_sink &out, uint32_t value)
{
	unsigned char *p = sink_reserve(out, 4);

	sink_commit(out, encode_var_len(p, value));
}

void write_track_epilogue(byte_sink &out, uint32_t delta)
{
	write_var_len(out, delta); // the table's own delta is 0
	sink_put(out, end_of_track + 1, sizeof end_of_track - 1);
}

} // namespace dahtone
