// The MIDI reader: files typed from the SMF format, dahtone's own files, hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "convert/dahtone.h"
#include "midi/reader.h"
#include "midi_events.h"

using namespace dahtone;

// Every allocation of the program, counted, so a test can see the reader make
// none; malloc's memory, freed by free (which g++ cannot tell).
static unsigned long allocations = 0;
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t n)
{
	allocations++;
	if (void *p = std::malloc(n == 0 ? 1 : n))
		return p;
	throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace
{

using bytes = std::vector<unsigned char>;

bytes operator+(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes be16(unsigned v)
{
	return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes be32(uint32_t v)
{
	return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
	        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// A chunk: its type, its length, its data; `len` overrides the length field.
bytes chunk(const char *type, const bytes &data, int64_t len = -1)
{
	return text(type) + be32(len < 0 ? static_cast<uint32_t>(data.size()) : len) + data;
}

bytes mthd(unsigned format, unsigned tracks, unsigned division)
{
	return chunk("MThd", be16(format) + be16(tracks) + be16(division));
}

const bytes end_of_track = {0x00, 0xFF, 0x2F, 0x00};

// A format 0 file of one track, 96 ticks a quarter.
bytes format0(const bytes &events) { return mthd(0, 1, 96) + chunk("MTrk", events); }

// The lines without their offsets.
std::vector<std::string> without_offsets(std::vector<std::string> lines)
{
	for (auto &l : lines)
		l = l.substr(0, l.rfind(" #"));
	return lines;
}

// Reads the file in every block size, wants the same lines each time, returns them.
std::vector<std::string> read_every_way(const bytes &file)
{
	std::vector<std::string> whole = read_events(file);
	for (size_t block : {1, 2, 3, 7}) {
		SCOPED_TRACE("block " + std::to_string(block));
		EXPECT_EQ(read_events(file, block), whole);
	}
	return whole;
}

TEST(MidiRead, TypedFileInEveryBlockSize)
{
	bytes events = {
	        0x00, 0xFF, 0x03, 0x04, 'T',  'e',  's',  't',  // Track Name
	        0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, // 6/8
	        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // 500000 us
	        0x00, 0xC0, 0x05,                               // Program Change
	        0x00, 0x90, 0x3C, 0x64,                         // Note On
	        0x60, 0x3C, 0x00,                               // running: velocity 0, off
	        0x00, 0x3E, 0x50,                               // running: on
	        0x81, 0x40, 0x80, 0x3E, 0x40,                   // 192 later, Note Off
	        0x00, 0x99, 0x2A, 0x7F,                         // channel 9
	        0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7,             // SysEx
	        0x00, 0xE9, 0x00, 0x40,                         // Pitch Bend
	        0x00, 0xD9, 0x10,                               // Channel Pressure
	        0x05, 0x20,                                     // running: 1 data byte
	        0x00, 0xFF, 0x2F, 0x00,
	};
	std::vector<std::string> expected = {
	        "header 0 1 0060 q96 f0 t0",
	        "start 0@0 len 64",
	        "meta 0@0 3 len 4",
	        "meter 0@0 6/3 24 8",
	        "tempo 0@0 500000",
	        "channel 0@0 C0 1:05 00",
	        "on 0@0 c0 n60 v100",
	        "off 0@96 c0 n60 v0",
	        "on 0@96 c0 n62 v80",
	        "off 0@288 c0 n62 v64",
	        "on 0@288 c9 n42 v127",
	        "sysex 0@288 F0 len 3",
	        "channel 0@288 E9 2:00 40",
	        "channel 0@288 D9 1:10 00",
	        "channel 0@293 D9 1:20 00",
	        "end 0@293",
	        "end after 0",
	};
	ASSERT_EQ(events.size(), 64u);
	std::vector<std::string> got = read_every_way(format0(events));
	EXPECT_EQ(without_offsets(got), expected);
	// Each event ends where its bytes do: the header's 14, the track's 8, then the events.
	EXPECT_EQ(got[0], expected[0] + " #14");
	EXPECT_EQ(got[2], expected[2] + " #30");
	EXPECT_EQ(got.back(), expected.back() + " #86");
}

// With want_text, a text event's data comes in pieces as fed, the pieces
// make the text whole however the file is cut, and every other event is as
// it was without.
TEST(MidiRead, TextEventsInPieces)
{
	const std::string lyric = "h\xC3\xA9llo <SK>";
	const bytes file = format0(
	        bytes{0x00, 0xFF, 0x03, 0x02} + text("Ti") + bytes{0x00, 0xFF, 0x20, 0x01, 0x00} +
	        bytes{0x10, 0xFF, 0x05, static_cast<unsigned char>(lyric.size())} + text(lyric) +
	        bytes{0x00, 0x90, 0x45, 0x64, 0x00, 0xFF, 0x06, 0x00, 0x3C, 0x80, 0x45, 0x00} +
	        bytes{0x00, 0xFF, 0x2F, 0x00});
	const std::vector<std::string> plain = without_offsets(read_events(file));

	for (size_t block : {size_t{1}, size_t{3}, size_t{7}, size_t{0}}) {
		std::vector<std::string> lines = without_offsets(read_events(file, block, true));
		std::vector<std::string> others, texts;
		std::string joined;
		for (const std::string &l : lines) {
			if (l.rfind("text ", 0) == 0) {
				joined += l.substr(l.find(' ', l.find(' ', 5) + 1) + 1);
				continue;
			}
			if (l.rfind("meta ", 0) == 0 && !joined.empty()) {
				texts.push_back(joined);
				joined.clear();
			}
			others.push_back(l);
		}
		EXPECT_EQ(others, plain) << block;
		EXPECT_EQ(texts, (std::vector<std::string>{"Ti", lyric})) << block;
	}
}

TEST(MidiRead, DivisionsAndFormats)
{
	struct division_case {
		unsigned format, tracks, division;
		const char *header; // or the error
	} cases[] = {
	        {0, 1, 0x0060, "header 0 1 0060 q96 f0 t0"},
	        {1, 1, 0x7FFF, "header 1 1 7FFF q32767 f0 t0"},
	        {2, 1, 0x01E0, "header 2 1 01E0 q480 f0 t0"},
	        {0, 1, 0xE728, "header 0 1 E728 q0 f25 t40"},
	        {0, 1, 0xE250, "header 0 1 E250 q0 f30 t80"},
	        {0, 1, 0xE364, "header 0 1 E364 q0 f29 t100"},
	        {0, 1, 0xE801, "header 0 1 E801 q0 f24 t1"},
	        {0, 1, 0x0000, "error 5"},
	        {0, 1, 0xE900, "error 5"}, // -23 frames
	        {0, 1, 0xE800, "error 5"}, // no ticks a frame
	        {0, 1, 0x8001, "error 5"}, // -128 frames
	        {3, 1, 0x0060, "error 3"},
	        {0, 2, 0x0060, "error 4"},
	        {0, 0, 0x0060, "error 4"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.header);
		bytes file = mthd(c.format, c.tracks, c.division) + chunk("MTrk", end_of_track);
		std::vector<std::string> got = without_offsets(read_events(file));
		EXPECT_EQ(got[0], c.header);
	}
	static_assert(midi_error_bad_division == 5 && midi_error_bad_format == 3 &&
	                      midi_error_bad_track_count == 4,
	              "the table names the codes by number");
}

TEST(MidiRead, FormatOneTracksEachFromTickZero)
{
	bytes conductor = bytes{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x83, 0x60} +
	                  bytes{0xFF, 0x2F, 0x00};
	bytes notes = bytes{0x0A, 0x91, 0x45, 0x64, 0x1E, 0x81, 0x45, 0x00} + end_of_track;
	bytes file = mthd(1, 2, 480) + chunk("MTrk", conductor) + chunk("MTrk", notes);
	std::vector<std::string> expected = {
	        "header 1 2 01E0 q480 f0 t0",
	        "start 0@0 len 12",
	        "tempo 0@0 1000000",
	        "end 0@480",
	        "start 1@0 len 12",
	        "on 1@10 c1 n69 v100",
	        "off 1@40 c1 n69 v0",
	        "end 1@40",
	        "end after 0",
	};
	EXPECT_EQ(without_offsets(read_every_way(file)), expected);
}

// Ticks and data past 32 bits: 40 delta-times of 2^28 - 1 are 10,737,418,200 ticks.
TEST(MidiRead, GiantDeltas)
{
	bytes events;
	for (int i = 0; i < 40; i++)
		events = events + bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40};
	// A SysEx that says it is 2^28 - 1 long, in a chunk that long: skipped unread.
	bytes file = format0(events + end_of_track);
	std::vector<std::string> got = without_offsets(read_every_way(file));
	ASSERT_EQ(got.size(), 44u);
	EXPECT_EQ(got[2], "on 0@268435455 c0 n60 v64");
	EXPECT_EQ(got[41], "on 0@10737418200 c0 n60 v64");

	// A SysEx that says it is 2^28 - 1 bytes long, fed 64 KiB at a time:
	// skipped unread, its length whole.
	bytes head = mthd(0, 1, 96) + text("MTrk") + be32(6 + 0x0FFFFFFF + 4) +
	             bytes{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F};
	bytes zeros(65536);
	midi_reader r;
	midi_event e;
	midi_reader_start(r);
	midi_feed(r, head.data(), head.size());
	uint64_t left = 0x0FFFFFFF;
	std::vector<std::string> lines;
	for (midi_kind k; (k = midi_next(r, e)) != midi_end && k != midi_error;) {
		if (k != midi_more) {
			lines.push_back(describe(e));
		} else if (left > 0) {
			size_t n = left < zeros.size() ? left : zeros.size();
			midi_feed(r, zeros.data(), n);
			left -= n;
		} else {
			midi_feed(r, end_of_track.data(), end_of_track.size());
			midi_end_input(r);
		}
	}
	EXPECT_EQ(lines,
	          (std::vector<std::string>{"header 0 1 0060 q96 f0 t0", "start 0@0 len 268435465",
	                                    "sysex 0@0 F0 len 268435455", "end 0@0"}));
	EXPECT_EQ(e.kind, midi_end);
}

// What a tolerant reader passes over: a warning, and the reading goes on.
TEST(MidiRead, WarningsAndReadingOn)
{
	const std::string note = "on 0@0 c0 n60 v64";
	bytes on = {0x00, 0x90, 0x3C, 0x40};
	struct warning_case {
		const char *name;
		bytes file;
		std::vector<std::string> lines; // between the header and the end
	} cases[] = {
	        {"unknown chunk",
	         mthd(0, 1, 96) + chunk("XFIH", text("abc")) + chunk("MTrk", on + end_of_track),
	         {"warning 1 len 3 type 58464948", "start 0@0 len 8", note, "end 0@0"}},
	        {"empty unknown chunk",
	         mthd(0, 1, 96) + chunk("MThd", {}) + chunk("MTrk", on + end_of_track),
	         {"warning 1 len 0 type 4D546864", "start 0@0 len 8", note, "end 0@0"}},
	        {"no End of Track",
	         format0(on),
	         {"start 0@0 len 4", note, "warning 2 len 0 type 00000000", "end 0@0"}},
	        {"no End of Track after a long meta event",
	         format0(bytes{0x00, 0xFF, 0x01, 0x05, 'a', 'b', 'c', 'd', 'e'}),
	         {"start 0@0 len 9", "meta 0@0 1 len 5", "warning 2 len 0 type 00000000",
	          "end 0@0"}},
	        {"events after End of Track",
	         format0(end_of_track + on),
	         {"start 0@0 len 8", "warning 3 len 4 type 00000000", "end 0@0"}},
	        {"longer header",
	         chunk("MThd", be16(0) + be16(1) + be16(96) + bytes{1, 2}) +
	                 chunk("MTrk", on + end_of_track),
	         {"start 0@0 len 8", note, "end 0@0"}},
	        {"longer meta events",
	         format0(bytes{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x99} +
	                 bytes{0x00, 0xFF, 0x58, 0x05, 0x03, 0x02, 0x18, 0x08, 0x99} +
	                 end_of_track),
	         {"start 0@0 len 21", "tempo 0@0 500000", "meter 0@0 3/2 24 8", "end 0@0"}},
	        {"F7 escape",
	         format0(bytes{0x00, 0xF7, 0x02, 0xF3, 0x01} + end_of_track),
	         {"start 0@0 len 9", "sysex 0@0 F7 len 2", "end 0@0"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> got = without_offsets(read_every_way(c.file));
		std::vector<std::string> expected = {"header 0 1 0060 q96 f0 t0"};
		expected.insert(expected.end(), c.lines.begin(), c.lines.end());
		expected.push_back("end after 0");
		EXPECT_EQ(got, expected);
	}

	// Bytes after the last track: said once, where they start, and counted.
	bytes tail = format0(end_of_track) + chunk("MTrk", end_of_track) + text("junk");
	std::vector<std::string> got = read_every_way(tail);
	ASSERT_EQ(got.size(), 5u);
	EXPECT_EQ(got[3], "warning 4 len 0 type 00000000 #26");
	EXPECT_EQ(got[4], "end after 16 #42");
}

// Hostile input: each fault its error, at the byte at fault.
TEST(MidiRead, HostileInput)
{
	const bytes head = mthd(0, 1, 96); // the track's events start at 22
	auto track = [&](const bytes &events) { return head + chunk("MTrk", events); };
	auto cut_track = [&](uint32_t len, const bytes &data) {
		return head + chunk("MTrk", data, len);
	};
	bytes on = {0x00, 0x90, 0x3C, 0x40};
	struct hostile_case {
		const char *name;
		bytes file;
		midi_error_code error;
		uint64_t at;
	} cases[] = {
	        {"empty", {}, midi_error_truncated, 0},
	        {"RIFF", chunk("RIFF", be16(0) + be16(1) + be16(96)), midi_error_not_smf, 0},
	        {"track first", chunk("MTrk", end_of_track), midi_error_not_smf, 0},
	        {"header of 5", chunk("MThd", bytes(5, 0)), midi_error_header_short, 4},
	        {"format 3", mthd(3, 1, 96), midi_error_bad_format, 8},
	        {"format 0, 2 tracks", mthd(0, 2, 96), midi_error_bad_track_count, 10},
	        {"header cut", bytes(head.begin(), head.begin() + 11), midi_error_truncated, 11},
	        {"no track", head, midi_error_truncated, 14},
	        {"track head cut", head + text("MTr"), midi_error_truncated, 17},
	        {"chunk past the end", cut_track(100, end_of_track), midi_error_truncated, 26},
	        {"second track missing", mthd(1, 2, 96) + chunk("MTrk", end_of_track),
	         midi_error_truncated, 26},
	        {"event cut", cut_track(100, {0x00, 0x90, 0x3C}), midi_error_truncated, 25},
	        {"delta of 5 bytes", track({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 0x3C, 0x40}),
	         midi_error_long_var_len, 25},
	        {"meta length of 5 bytes", track({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x00}),
	         midi_error_long_var_len, 28},
	        {"data first", track({0x00, 0x3C, 0x40}), midi_error_no_running_status, 23},
	        {"after a meta event", track(on + bytes{0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00}),
	         midi_error_no_running_status, 31},
	        {"after a SysEx", track(on + bytes{0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}),
	         midi_error_no_running_status, 31},
	        {"after an escape", track(on + bytes{0x00, 0xF7, 0x00, 0x00, 0x3C, 0x00}),
	         midi_error_no_running_status, 30},
	        {"across tracks", // End of Track would cancel it: the first track has none
	         mthd(1, 2, 96) + chunk("MTrk", on) +
	                 chunk("MTrk", bytes{0x00, 0x3C, 0x00} + end_of_track),
	         midi_error_no_running_status, 35},
	        {"status for data", track({0x00, 0x90, 0x3C, 0x90}), midi_error_status_in_data, 25},
	        {"Song Position", track({0x00, 0xF2, 0x00, 0x00}), midi_error_bad_status, 23},
	        {"Timing Clock", track({0x00, 0xF8}), midi_error_bad_status, 23},
	        {"note past its chunk", cut_track(3, on + end_of_track), midi_error_past_chunk, 25},
	        {"delta past its chunk", cut_track(2, {0x00, 0x81, 0x00}), midi_error_past_chunk,
	         24},
	        {"meta past its chunk", cut_track(5, {0x00, 0xFF, 0x01, 0x05, 0x41, 0x41, 0x41}),
	         midi_error_past_chunk, 25},
	        {"SysEx past its chunk", cut_track(4, {0x00, 0xF0, 0x7F, 0x01}),
	         midi_error_past_chunk, 24},
	        {"short tempo", track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), midi_error_short_meta,
	         27},
	        {"short time signature", track({0x00, 0xFF, 0x58, 0x03, 0x04, 0x02, 0x18}),
	         midi_error_short_meta, 28},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (size_t block : {0, 1, 3}) {
			std::vector<std::string> got = read_events(c.file, block);
			EXPECT_EQ(got.back(),
			          "error " + std::to_string(c.error) + " #" + std::to_string(c.at));
		}
		// Once failed, the reader says so again, whatever it is fed.
		midi_reader r;
		midi_event e;
		midi_reader_start(r);
		midi_feed(r, c.file.data(), c.file.size());
		midi_end_input(r);
		while (midi_next(r, e) != midi_error)
			ASSERT_NE(e.kind, midi_end);
		midi_feed(r, head.data(), head.size());
		EXPECT_EQ(midi_next(r, e), midi_error);
		EXPECT_EQ(e.error, c.error);
	}
}

struct read_notes {
	std::vector<std::string> notes; // "on tick note velocity" / "off tick note"
	std::vector<uint32_t> tempos;
	uint64_t metas = 0;
	std::string header;
	midi_kind last = midi_more;
};

read_notes notes_of(const bytes &file, size_t block)
{
	read_notes n;
	std::vector<std::string> lines = without_offsets(read_events(file, block));
	n.header = lines.front();
	for (const std::string &l : lines) {
		if (l.compare(0, 3, "on ") == 0 || l.compare(0, 4, "off ") == 0)
			n.notes.push_back(l);
		else if (l.compare(0, 5, "meta ") == 0)
			n.metas++;
		else if (l.compare(0, 6, "tempo ") == 0)
			n.tempos.push_back(std::stoul(l.substr(l.rfind(' ') + 1)));
	}
	n.last = lines.back() == "end after 0" ? midi_end : midi_error;
	return n;
}

bytes converted(const dahtone_settings &s, const std::string &in)
{
	bytes out(64 * in.size() + 1024);
	size_t len = 0;
	const auto *p = reinterpret_cast<const unsigned char *>(in.data());
	EXPECT_EQ(dahtone_convert(&s, p, in.size(), out.data(), out.size(), &len), DAHTONE_OK);
	out.resize(len);
	return out;
}

// The notes dots and dashes ask for, by plain arithmetic: a dot 1 unit, a
// dash 3, 1 between elements, 3 for a blank between letters, 7 for a slash
// between words.
std::vector<std::string> expected_notes(const std::string &morse, const dahtone_settings &s,
                                        unsigned track)
{
	std::vector<std::string> v;
	uint64_t unit = 0;
	unsigned gap = 0;
	bool sounded = false;
	std::string what = " c" + std::to_string(s.channel) + " n" + std::to_string(s.note);
	std::string where = " " + std::to_string(track) + "@";
	for (char c : morse) {
		if (c == ' ' || c == '/') {
			gap = c == ' ' ? 3 : 7;
			continue;
		}
		if (sounded)
			unit += gap > 0 ? gap : 1;
		gap = 0;
		v.push_back("on" + where + std::to_string(unit * s.unit_ticks) + what + " v" +
		            std::to_string(s.velocity));
		unit += c == '.' ? 1 : 3;
		v.push_back("off" + where + std::to_string(unit * s.unit_ticks) + what + " v0");
		sounded = true;
	}
	return v;
}

// dahtone's own files read back to the notes their text asks for.
TEST(MidiRead, DahtoneFilesReadBack)
{
	const std::string morse = "-.-. --.- -.. .";
	dahtone_settings plain;
	dahtone_default_settings(&plain);
	for (size_t block : {0, 1, 7}) {
		read_notes n = notes_of(converted(plain, morse), block);
		EXPECT_EQ(n.header, "header 0 1 00F0 q240 f0 t0");
		EXPECT_EQ(n.last, midi_end);
		EXPECT_EQ(n.notes, expected_notes(morse, plain, 0));
		EXPECT_EQ(n.tempos, std::vector<uint32_t>{plain.tempo});
	}

	// Plain text into format 1, with a title, lyrics, markers and a meter: the
	// notes move to the second track, among meta events to skip.
	dahtone_settings s = plain;
	s.text = 1;
	s.format = 1;
	s.title = "CQ DE";
	s.markers = 1;
	s.time_signature = 1;
	s.channel = 3;
	s.tempo = 90000;
	read_notes n = notes_of(converted(s, "CQ DE"), 2);
	EXPECT_EQ(n.header, "header 1 2 00F0 q240 f0 t0");
	EXPECT_EQ(n.last, midi_end);
	EXPECT_EQ(n.notes, expected_notes("-.-. --.-/-.. .", s, 1));
	EXPECT_EQ(n.tempos, std::vector<uint32_t>{90000});
	EXPECT_GE(n.metas, 1u + 4 + 2) << "the title, each letter's lyric, each word's marker";
}

// Ten million events fed in blocks: all read, at the ticks they were written,
// and not one allocation while reading.
TEST(MidiRead, TenMillionEvents)
{
	const uint64_t pairs = 5000000;
	// Note On then, a tick later, its Note Off, 3 bytes each by running status.
	const unsigned char pair[6] = {0x00, 0x3C, 0x40, 0x01, 0x3C, 0x00};
	bytes head = mthd(0, 1, 96) + text("MTrk") +
	             be32(static_cast<uint32_t>(1 + 6 * pairs + end_of_track.size())) +
	             bytes{0x00, 0x90, 0x3C, 0x40, 0x01, 0x3C, 0x00};
	std::vector<unsigned char> block(65521); // prime: the blocks cut events anywhere
	for (size_t i = 0; i < block.size(); i++)
		block[i] = pair[i % 6];

	midi_reader r;
	midi_event e;
	midi_reader_start(r);
	uint64_t ons = 0, offs = 0, last_tick = 0, fed = 0;
	const uint64_t body = 6 * (pairs - 1); // after the first pair
	size_t phase = 0;
	bool head_fed = false, tail_fed = false, ended = false, ordered = true;
	unsigned long before = allocations;
	for (;;) {
		midi_kind k = midi_next(r, e);
		if (k == midi_more) {
			if (!head_fed) {
				midi_feed(r, head.data(), head.size());
				head_fed = true;
			} else if (fed < body) {
				uint64_t n = body - fed < block.size() - 6 ? body - fed
				                                           : block.size() - 6;
				midi_feed(r, block.data() + phase, n);
				fed += n;
				phase = (phase + n) % 6;
			} else if (!tail_fed) {
				midi_feed(r, end_of_track.data(), end_of_track.size());
				tail_fed = true;
			} else {
				midi_end_input(r);
			}
			continue;
		}
		if (k == midi_note_on || k == midi_note_off) {
			(k == midi_note_on ? ons : offs)++;
			ordered = ordered && e.tick == last_tick + (k == midi_note_off);
			last_tick = e.tick;
		} else if (k == midi_end || k == midi_error) {
			ended = k == midi_end;
			break;
		}
	}
	EXPECT_EQ(allocations, before);
	EXPECT_TRUE(ended);
	EXPECT_TRUE(ordered);
	EXPECT_EQ(ons, pairs);
	EXPECT_EQ(offs, pairs);
	EXPECT_EQ(last_tick, pairs);
	EXPECT_EQ(r.offset, head.size() + body + end_of_track.size());
}

} // namespace
