// fuzz_convert: arbitrary bytes through both passes; count, bytes and timing must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "convert/convert.h"

using dahtone::byte_sink;
using dahtone::codex_character_units;
using dahtone::conversion;
using dahtone::conversion_begin;
using dahtone::conversion_count;
using dahtone::conversion_counted;
using dahtone::conversion_file_size;
using dahtone::conversion_finish;
using dahtone::conversion_finish_one_pass;
using dahtone::conversion_input_is_midi;
using dahtone::conversion_keep;
using dahtone::conversion_look;
using dahtone::conversion_needs_census;
using dahtone::conversion_next_round;
using dahtone::conversion_recount;
using dahtone::conversion_rounds;
using dahtone::conversion_start_one_pass;
using dahtone::conversion_start_writing;
using dahtone::conversion_track_length;
using dahtone::conversion_track_length_at;
using dahtone::conversion_write;
using dahtone::conversion_write_one_pass;
using dahtone::default_note;
using dahtone::default_velocity;
using dahtone::farnsworth_fits;
using dahtone::paris_character_units;
using dahtone::sink_open_memory;
using dahtone::unit_ticks;

namespace
{

// The timing the text asks for, in units: plain arithmetic, no encoding.
struct timing {
	uint64_t notes = 0;
	uint64_t note_units = 0; // sum of note lengths
	uint64_t total_units = 0;
};

timing expected_timing(const uint8_t *data, size_t size)
{
	timing t;
	uint64_t gap = 0;

	for (size_t i = 0; i < size; i++) {
		uint8_t c = data[i];
		if (c == ' ' || c == '\n') {
			gap += c == ' ' ? 3 : 5;
		} else if (c == '.' || c == '-') {
			if (gap == 0 && t.notes > 0)
				gap = 1;
			unsigned len = c == '.' ? 1 : 3;
			t.total_units += gap + len;
			t.note_units += len;
			t.notes++;
			gap = 0;
		}
	}
	t.total_units += gap;
	return t;
}

[[noreturn]] void fail() { std::abort(); }

uint32_t read_vlq(const std::vector<unsigned char> &b, size_t &i)
{
	uint32_t v = 0;
	for (int n = 0; n < 4; n++) {
		if (i >= b.size())
			fail();
		unsigned char c = b[i++];
		v = (v << 7) | (c & 0x7F);
		if (!(c & 0x80))
			return v;
	}
	fail(); // longer than SMF allows
}

// Walks the events as a MIDI reader would: delta, running-status Note On.
timing decoded_timing(const std::vector<unsigned char> &b)
{
	timing t;
	uint64_t ticks = 0, note_start = 0;
	bool sounding = false;

	for (size_t i = 0; i < b.size();) {
		bool first = i == 0;
		ticks += read_vlq(b, i);
		// Running status: the status byte comes once, on the first event.
		if (first) {
			if (i >= b.size() || b[i] != 0x90)
				fail();
			i++;
		}
		if (i + 2 > b.size() || b[i] != default_note)
			fail();
		unsigned char velocity = b[i + 1];
		i += 2;
		if (velocity == default_velocity) {
			if (sounding)
				fail();
			sounding = true;
			note_start = ticks;
		} else if (velocity != 0) {
			fail();
		} else if (sounding) {
			sounding = false;
			t.notes++;
			t.note_units += (ticks - note_start) / unit_ticks;
		}
	}
	if (sounding || ticks % unit_ticks != 0)
		fail();
	t.total_units = ticks / unit_ticks;
	return t;
}

} // namespace

// Musical time from two more bytes: every unit, channel, gate, gap, meter,
// alignment, lyrics mode and format in turn; Farnsworth spacing leaves the
// grid. The format's bit is apart from those of the title, the meter, the
// channel and the voice, which it parts between the tracks.
static void pick_musical_time(dahtone_settings &s, uint8_t a, uint8_t b)
{
	static const uint16_t units[] = {15, 20, 30, 40, 60, 80, 120, 240};
	static const unsigned char meter_units[] = {1, 2, 4, 8, 16, 32};

	s.unit_ticks = units[a >> 1 & 7];
	s.channel = b & 0x0F;
	s.gate = static_cast<unsigned char>(1 + (a >> 4) * 6);
	s.dash_note = a & 0x10 ? 38 : DAHTONE_AS_DOT;
	s.dash_velocity = a & 0x20 ? 1 : DAHTONE_AS_DOT;
	s.letter_gap = b & 0x10 ? 1 + (b >> 5) : 0;
	s.word_gap = b & 0x20 ? 100 - (b >> 6) : 0;
	s.align = static_cast<unsigned char>((b >> 6) % 3);
	s.meter_beats = static_cast<unsigned char>(1 + (a >> 2) % 32);
	s.meter_unit = meter_units[b % 6];
	s.time_signature = b & 1;
	s.lyrics = static_cast<unsigned char>(a >> 6) % 3;
	s.title = a & 0x40 ? "\xc3\x89t\xc3\xa9" : nullptr;
	s.program = b & 0x80 ? DAHTONE_NO_PROGRAM : s.program;
	s.repeat = 1 + (a >> 5 & 3);
	s.markers = (a ^ b) >> 3 & 1;
	s.format = a >> 7;
	s.accent = b & 0x08 ? 120 : 0;
	s.swing = a & 0x01 ? static_cast<unsigned char>(50 + b % 26) : 0;
	s.swing_on = b & 0x02 ? 16 : 8;
	s.humanize = a & 0x02 ? static_cast<unsigned char>(1 + b % 50) : 0;
	s.humanize_seed = 0x9E3779B9u * b;
	s.dash_units = static_cast<unsigned char>(2 + (a ^ (b >> 3)) % 3);
	s.bars = s.repeat == 1 && (b & 0x04) ? 1 + b % 17 : 0;
	s.accent_on = static_cast<unsigned char>((a ^ b) % 3);
	s.farnsworth = 0;
}

// Settings other than the defaults, from the input's second byte: plain text,
// Farnsworth spacing, a pitch bend, other tempos; from the third, weighting,
// CODEX and musical time.
static bool pick_settings(dahtone_settings &s, const uint8_t *data, size_t size)
{
	dahtone_default_settings(&s);
	if (size < 2)
		return false;
	s.text = data[1] & 1;
	s.tempo = 20000 + 1000 * (data[1] >> 2);
	s.farnsworth = data[1] & 2 ? 1000 + 97 * (data[1] >> 2) : 0;
	s.bend = data[1] & 4 ? static_cast<uint16_t>(64 * data[1]) : 8192;
	if (size >= 3) {
		s.standard = data[2] >> 7;
		s.weight = data[2] & 2 ? static_cast<unsigned char>(10 + (data[2] >> 2) % 81) : 50;
	}
	const unsigned characters = s.standard ? codex_character_units : paris_character_units;
	if (s.farnsworth != 0 && !farnsworth_fits(s.tempo, s.farnsworth, characters))
		s.farnsworth = 0;
	if (size >= 4 && (data[2] & 1))
		pick_musical_time(s, data[2], data[3]);
	else if (size >= 4 && (data[2] & 4) && s.farnsworth != 0)
		s.word_gap = static_cast<unsigned char>(7 + data[3] % 94); // -f's longer word space
	// Every word of plain text more than once.
	if (size >= 3 && s.text && (data[2] & 32))
		s.each = static_cast<unsigned char>(2 + (data[2] >> 6));
	// Commands in the text; a ramp of the speeds, outside musical time and format 1.
	if (size >= 3 && (data[2] & 8))
		s.commands = s.unit_ticks != dahtone::unit_ticks ? DAHTONE_COMMANDS_BPM
		                                                 : DAHTONE_COMMANDS_WPM;
	if (size >= 4 && (data[2] & 16) && s.format == 0 && s.commands != DAHTONE_COMMANDS_BPM) {
		s.ramp_tempo = 20000 + 4000 * (data[3] >> 2);
		if (s.farnsworth != 0 && (data[3] & 2))
			s.ramp_farnsworth = 1000 + 53 * (data[3] >> 2);
		if (!dahtone::settings_fit(s))
			s.ramp_tempo = s.ramp_farnsworth = 0;
	}
	return true;
}

// Both passes, cut into two blocks at `cut`, then the one-shot entry: the
// count, the bytes written and the one-shot's bytes must all agree, and
// nothing may be written past the room the count asked for.
static std::vector<unsigned char> convert_both_ways(const dahtone_settings &settings,
                                                    const uint8_t *data, size_t size, size_t cut)
{
	static conversion c;

	if (conversion_begin(c, settings) != DAHTONE_OK)
		fail();
	for (int pass = 0; pass < 2; pass++) {
		for (uint32_t round = 0; round < conversion_rounds(c); round++) {
			if (round > 0)
				conversion_next_round(c, nullptr);
			conversion_count(c, data, cut);
			conversion_count(c, data + cut, size - cut);
		}
		if (!conversion_needs_census(c))
			break;
		conversion_recount(c); // a ramp counts its words first
	}
	const dahtone_result counted = conversion_counted(c);
	if (counted == DAHTONE_TOO_FEW_BARS)
		return {}; // refused before anything is written
	if (counted != DAHTONE_OK)
		fail();

	const size_t guard = 64;
	std::vector<unsigned char> file(conversion_file_size(c) + guard, 0xA5);
	byte_sink out;
	sink_open_memory(out, file.data(), file.size() - guard);
	conversion_start_writing(c, out);
	for (uint32_t round = 0; round < conversion_rounds(c); round++) {
		if (round > 0)
			conversion_next_round(c, &out);
		conversion_write(c, out, data, size - cut);
		conversion_write(c, out, data + size - cut, cut);
	}
	if (conversion_finish(c, out) != DAHTONE_OK || out.len != file.size() - guard)
		fail();
	for (size_t i = out.len; i < file.size(); i++)
		if (file[i] != 0xA5)
			fail();
	file.resize(out.len);

	std::vector<unsigned char> once(file.size() + guard);
	size_t once_len = 0;
	if (dahtone_convert(&settings, data, size, once.data(), once.size(), &once_len) !=
	            DAHTONE_OK ||
	    once_len != file.size() || !std::equal(file.begin(), file.end(), once.begin()))
		fail();

	// One pass, its length put in last, gives them too; but a ramp, which
	// must count its words first.
	if (conversion_needs_census(c) || settings.ramp_tempo != 0 ||
	    settings.ramp_farnsworth != 0 || settings.bars != 0)
		return file;
	static conversion single;
	std::vector<unsigned char> one(file.size() + guard);
	byte_sink one_out;
	if (conversion_begin(single, settings) != DAHTONE_OK)
		fail();
	sink_open_memory(one_out, one.data(), file.size());
	conversion_start_one_pass(single, one_out);
	for (uint32_t round = 0; round < settings.repeat; round++) {
		if (round > 0)
			conversion_next_round(single, &one_out);
		conversion_write_one_pass(single, one_out, data, cut);
		conversion_write_one_pass(single, one_out, data + cut, size - cut);
	}
	if (conversion_finish_one_pass(single, one_out) != DAHTONE_OK || one_out.len != file.size())
		fail();
	conversion_track_length(single, one.data() + conversion_track_length_at(single));
	if (!std::equal(file.begin(), file.end(), one.begin()))
		fail();
	return file;
}

// The route of a pipe counted first: each block as it came looked at, only
// what conversion_keep() kept of it counted and copied aside, and the later
// rounds and the writing pass read from the copy. The file must be the one
// the whole input makes. A block is kept in a buffer of its own size, so that
// a sanitizer sees a write past it.
static void convert_from_the_copy(const dahtone_settings &settings, const uint8_t *data,
                                  size_t size, size_t cut, const std::vector<unsigned char> &want)
{
	static conversion c;
	std::vector<unsigned char> copy;

	if (conversion_begin(c, settings) != DAHTONE_OK)
		fail();
	const size_t starts[] = {0, cut}, ends[] = {cut, size};
	for (int b = 0; b < 2; b++) {
		std::vector<unsigned char> block(data + starts[b], data + ends[b]);
		if (block.empty())
			continue; // a read gives one byte at least
		conversion_look(c, block.data(), block.size());
		if (conversion_input_is_midi(c))
			return; // refused before anything is written
		size_t kept = conversion_keep(c, block.data(), block.size());
		if (kept > block.size())
			fail();
		copy.insert(copy.end(), block.begin(),
		            block.begin() + static_cast<ptrdiff_t>(kept));
		conversion_count(c, block.data(), kept);
	}
	for (uint32_t round = 1; round < settings.repeat; round++) {
		conversion_next_round(c, nullptr);
		conversion_count(c, copy.data(), copy.size());
	}
	if (conversion_needs_census(c)) {
		conversion_recount(c);
		for (uint32_t round = 0; round < conversion_rounds(c); round++) {
			if (round > 0)
				conversion_next_round(c, nullptr);
			conversion_count(c, copy.data(), copy.size());
		}
	}
	if (want.empty())
		return; // refused, as it was
	if (conversion_counted(c) != DAHTONE_OK || conversion_file_size(c) != want.size())
		fail();

	std::vector<unsigned char> file(want.size());
	byte_sink out;
	sink_open_memory(out, file.data(), file.size());
	conversion_start_writing(c, out);
	for (uint32_t round = 0; round < conversion_rounds(c); round++) {
		if (round > 0)
			conversion_next_round(c, &out);
		conversion_write(c, out, copy.data(), copy.size());
	}
	if (conversion_finish(c, out) != DAHTONE_OK || out.len != want.size() || file != want)
		fail();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	dahtone_settings settings;
	// The first byte picks where the block boundary falls.
	size_t cut = size > 0 ? data[0] % (size + 1) : 0;

	if (pick_settings(settings, data, size)) {
		std::vector<unsigned char> want = convert_both_ways(settings, data, size, cut);
		convert_from_the_copy(settings, data, size, cut, want);
	}

	// With the defaults, the sound is the text's: the same notes, as long,
	// ending as late.
	dahtone_default_settings(&settings);
	std::vector<unsigned char> file = convert_both_ways(settings, data, size, cut);
	const size_t events_start = 37, end_of_track = 4;
	std::vector<unsigned char> events(file.begin() + events_start, file.end() - end_of_track);
	timing want = expected_timing(data, size);
	timing got = decoded_timing(events);
	if (got.notes != want.notes || got.note_units != want.note_units ||
	    got.total_units != want.total_units)
		fail();
	return 0;
}
