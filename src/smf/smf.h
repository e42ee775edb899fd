// smf: the fixed bytes of a Standard MIDI File, format 0 or 1, and its delta-times.
#ifndef DAHTONE_SMF_SMF_H
#define DAHTONE_SMF_SMF_H

#include <cstddef>
#include <cstdint>

#include "smf/byte_sink.h"

namespace dahtone
{

// The file's clock: ticks per quarter note, in the header.
constexpr uint32_t division = 240;
static_assert(division < 256, "the header writes division as one low byte");

// Largest value a variable-length quantity may carry (MIDI 1.0, SMF: 4 bytes).
constexpr uint32_t var_len_max = 0x0FFFFFFF;
// Largest track chunk a 32-bit length field can describe.
constexpr uint64_t track_length_max = 0xFFFFFFFF;
// Set Tempo carries 24 bits; 0 would stop time in every player.
constexpr uint32_t tempo_min = 1;
constexpr uint32_t tempo_max = 0xFFFFFF;

// Pitch Bend: 14 bits, 8192 in the middle, bending by bend_range_semitones
// at either end; the track sets that range itself (RPN 0) before it bends.
constexpr uint16_t bend_none = 8192;
constexpr uint16_t bend_max = 16383;
constexpr unsigned char bend_range_semitones = 2;
constexpr double bend_per_semitone = 8192.0 / bend_range_semitones;

// Format 0: bytes before the track data, the header chunk and the track
// chunk's ID and length; and where the track's length stands in the file.
// A format 1 file has its conductor track before the note track's ID:
// smf_note_data_at() says where that track's data starts for either.
constexpr uint64_t smf_bytes_before_track = 22;
constexpr uint64_t smf_track_length_at = 18;
// The size of a track chunk's length.
constexpr size_t smf_track_length_bytes = 4;
// End of Track, the last event of every track.
constexpr uint64_t track_epilogue_length = 4;
// Track data that every file has: the three opening events and End of Track.
constexpr uint64_t track_frame_length = 19;
// What a pitch bend adds to it: the bend range, then the bend.
constexpr uint64_t bend_frame_length = 23;

// Program Change is left out for this program: General MIDI's drums need none.
constexpr unsigned char program_none = 128;
// A track name is at most this long, so that its event's length is one small number.
constexpr size_t title_max = 0x3FFF;

// What opens the file, at tick 0, in this order: the track's name, the time
// signature, the tempo, the voice, the channel and the pitch bend. Format 0
// has them all in its one track; format 1 has the first three in a conductor
// track of their own, and the rest open the note track that follows it.
struct track_opening {
	uint32_t tempo;
	unsigned char program;                 // or program_none
	unsigned char channel;                 // 0 to 15
	uint16_t bend;                         // or bend_none
	unsigned char meter_beats, meter_unit; // meter_beats 0: no Time Signature
	const unsigned char *title;            // a Track Name, or nullptr
	size_t title_len;
	unsigned char format; // 0: one track; 1: a conductor track, then the notes
};

// The plain opening: tempo, voice and channel 0.
constexpr track_opening plain_opening(uint32_t tempo, unsigned char program, uint16_t bend)
{
	return track_opening{tempo, program, 0, bend, 0, 0, nullptr, 0, 0};
}

// The note track's data with no events, for an opening: its opening events and End of Track.
uint64_t track_frame_length_for(const track_opening &o);
// Where the note track's data starts in the file; its length stands just before.
uint64_t smf_note_data_at(const track_opening &o);

// A Lyric meta event: FF 05, then the text's length and the text; a Marker, FF 06.
constexpr unsigned char lyric_head[] = {0xFF, 0x05};
constexpr unsigned char marker_head[] = {0xFF, 0x06};
static_assert(sizeof lyric_head == sizeof marker_head, "one size of meta event head");
// Note On, channel 0; the channel is its low four bits.
constexpr unsigned char note_on_status = 0x90;

// How many bytes tell a Standard MIDI File: "MThd" and a header length of 6.
constexpr size_t smf_signature_bytes = 8;
// True when p (smf_signature_bytes long) is how a Standard MIDI File begins.
bool is_smf_signature(const unsigned char *p);

// Changes in the middle of a track, each at delta 0 from the event before:
// a new tempo, voice, bend range (the opening's RPN 0 sequence) or bend.
enum track_change { change_tempo, change_program, change_bend_range, change_bend };
// The longest of them: the bend range.
constexpr size_t change_bytes_max = 19;
// Puts the change's bytes into dst (change_bytes_max of room); returns how many.
size_t put_track_change(unsigned char *dst, track_change kind, unsigned char channel,
                        uint32_t value);

// The nearest MIDI note to a frequency in thousandths of a hertz (equal
// temperament from A4 = 440 Hz), and the bend that makes up the rest.
void pitch_for_tone(uint32_t milli_hz, unsigned char &note, uint16_t &bend);

// Everything before the note track's events: the header chunk, the conductor
// track in format 1, and the note track's ID, length and opening events.
void write_file_prologue(byte_sink &out, uint32_t note_track_length, const track_opening &o);
void write_var_len(byte_sink &out, uint32_t value);
// The track's length as the file holds it, big-endian, into dst.
void put_track_length(unsigned char *dst, uint32_t track_length);
// End of Track, `delta` ticks after the event before: the track's last
// silence, when it ends on a bar line with no event of its own.
void write_track_epilogue(byte_sink &out, uint32_t delta = 0);

// Number of bytes write_var_len() produces for value.
constexpr unsigned var_len_size(uint32_t value)
{
	return value <= 0x7F ? 1 : value <= 0x3FFF ? 2 : value <= 0x1FFFFF ? 3 : 4;
}

// Encodes value as write_var_len() does into dst (4 bytes of room); returns the length.
constexpr unsigned encode_var_len(unsigned char *dst, uint32_t value)
{
	unsigned n = var_len_size(value);

	for (unsigned i = n; i-- > 0;) {
		dst[i] = static_cast<unsigned char>((value & 0x7F) | (i + 1 < n ? 0x80 : 0));
		value >>= 7;
	}
	return n;
}

} // namespace dahtone

#endif
