// The fixed bytes of the file, variable-length quantities and the byte sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "driver/io.h"
#include "memory_run.h"
#include "smf/smf.h"

using dahtone::bend_none;
using dahtone::byte_sink;
using dahtone::default_program;
using dahtone::encode_var_len;
using dahtone::plain_opening;
using dahtone::sink_flush;
using dahtone::sink_full;
using dahtone::sink_open;
using dahtone::sink_open_memory;
using dahtone::sink_put;
using dahtone::sink_total;
using dahtone::smf_bytes_before_track;
using dahtone::smf_note_data_at;
using dahtone::track_epilogue_length;
using dahtone::track_frame_length_for;
using dahtone::track_opening;
using dahtone::var_len_max;
using dahtone::var_len_size;
using dahtone::write_file_prologue;
using dahtone::write_track_epilogue;
using dahtone::write_var_len;

namespace
{

// Copies only what the sink still holds in its buffer, so it shows the whole output for a memory
// sink but not for one that has drained.
std::vector<unsigned char> written(const byte_sink &out)
{
	return std::vector<unsigned char>(out.buf, out.buf + out.len);
}

struct vlq_case {
	uint32_t value;
	const char *hex;
};

// Each pair such as 127 and 128 straddles a change in length. Seven bits go in each byte, high
// group first, with the top bit set on all but the last: 150 is 1 * 128 + 22, hence 81 16.
const vlq_case vlq_cases[] = {
        {0, "00"},
        {30, "1E"},
        {120, "78"},
        {127, "7F"},
        {128, "81 00"},
        {150, "81 16"},
        {3870, "9E 1E"},
        {16383, "FF 7F"},
        {16384, "81 80 00"},
        {2097151, "FF FF 7F"},
        {2097152, "81 80 80 00"},
        {268435440, "FF FF FF 70"},
        {268435455, "FF FF FF 7F"},
};

TEST(WriteVarLen, Table)
{
	for (const vlq_case &c : vlq_cases) {
		unsigned char buf[8];
		byte_sink out;
		sink_open_memory(out, buf, sizeof buf);
		write_var_len(out, c.value);
		EXPECT_EQ(written(out), hex_bytes(c.hex)) << c.value;
		// The size function has to agree with the writer, or a length counted beforehand would not
		// match the bytes written.
		EXPECT_EQ(var_len_size(c.value), out.len) << c.value;
	}
}

TEST(WriteVarLen, SizeAgreesAtEveryBoundary)
{
	for (uint32_t edge : {0x7Fu, 0x3FFFu, 0x1FFFFFu, 0x0FFFFFFFu})
		for (uint32_t v : {edge - 1, edge, edge + 1}) {
			// The value after the last edge, 0x10000000, needs 29 bits and has no four-byte form,
			// so it is skipped.
			if (v > var_len_max)
				continue;
			unsigned char buf[8];
			EXPECT_EQ(encode_var_len(buf, v), var_len_size(v)) << v;
		}
}

// The 41 bytes are 14 of header, 8 of track ID and length, and 19 of track data: tempo 7, program
// 3, channel prefix 5 and End of Track 4. An empty track thus has length 19, or 0x13.
TEST(Frame, EmptyTrackIsFortyOneBytes)
{
	unsigned char buf[64];
	byte_sink out;
	const track_opening o = plain_opening(833333, default_program, bend_none);

	sink_open_memory(out, buf, sizeof buf);
	write_file_prologue(out, 19, o);
	// The frame length includes the four bytes of End of Track, which are not written yet: 22 + 19
	// - 4 = 37.
	EXPECT_EQ(out.len, smf_note_data_at(o) + track_frame_length_for(o) - 4);
	write_track_epilogue(out);
	EXPECT_EQ(written(out), hex_bytes("4D 54 68 64 00 00 00 06 00 00 00 01 00 F0 "
	                                  "4D 54 72 6B 00 00 00 13 "
	                                  "00 FF 51 03 0C B7 35 00 C0 50 00 FF 20 01 00 "
	                                  "00 FF 2F 00"));
	EXPECT_EQ(smf_note_data_at(o), smf_bytes_before_track);
}

TEST(Frame, LengthIsBigEndianAndTempoTwentyFourBits)
{
	unsigned char buf[64];
	byte_sink out;

	sink_open_memory(out, buf, sizeof buf);
	// Four different length bytes would expose a wrong byte order, and 0xFFFFFF is the largest
	// tempo that three bytes hold.
	write_file_prologue(out, 0xFEDCBA98, plain_opening(0xFFFFFF, 0x7F, bend_none));
	EXPECT_EQ(written(out), hex_bytes("4D 54 68 64 00 00 00 06 00 00 00 01 00 F0 "
	                                  "4D 54 72 6B FE DC BA 98 00 FF 51 03 FF FF FF "
	                                  "00 C0 7F 00 FF 20 01 00"));
}

// Format 1, typed from the MIDI file format: the header says two tracks; the
// name, the meter and the tempo make the conductor track, the voice, the
// channel and the bend open the note track.
TEST(Frame, FormatOneHasAConductorTrackThenTheNotes)
{
	// There is no terminating zero, so the length must travel beside the pointer, and the array
	// must outlive the openings that point to it.
	const unsigned char title[] = {'C', 'Q'};
	struct row {
		track_opening o;
		const char *hex;
	};
	// With no title or meter set, the conductor track holds just the tempo and End of Track: 7 + 4
	// = 11, or 0x0B.
	track_opening plain = plain_opening(500000, default_program, bend_none);
	plain.format = 1;
	// The bend of 8292 splits into seven-bit halves, low first: 8292 = 64 * 128 + 100 gives 64 40.
	// The controller events before it set the bend range to two semitones and then deselect the
	// parameter. The meter stores its unit as a power of two, so 8 becomes 03.
	track_opening song = plain_opening(0x0A1B2C, 20, 8192 + 100);
	song.format = 1;
	song.channel = 2;
	song.meter_beats = 6;
	song.meter_unit = 8;
	song.title = title;
	song.title_len = sizeof title;
	const row rows[] = {
	        {plain, "4D 54 68 64 00 00 00 06 00 01 00 02 00 F0 "
	                "4D 54 72 6B 00 00 00 0B 00 FF 51 03 07 A1 20 00 FF 2F 00 "
	                "4D 54 72 6B 00 00 01 00 00 C0 50 00 FF 20 01 00"},
	        {song, "4D 54 68 64 00 00 00 06 00 01 00 02 00 F0 "
	               "4D 54 72 6B 00 00 00 19 00 FF 03 02 43 51 "
	               "00 FF 58 04 06 03 0C 08 00 FF 51 03 0A 1B 2C 00 FF 2F 00 "
	               "4D 54 72 6B 00 00 01 00 00 C2 14 00 FF 20 01 02 "
	               "00 B2 65 00 00 64 00 00 06 02 00 26 00 00 65 7F 00 64 7F 00 E2 64 40"},
	};
	for (const row &r : rows) {
		unsigned char buf[128];
		byte_sink out;
		sink_open_memory(out, buf, sizeof buf);
		// The length given belongs to the note track and is written as it stands; the conductor
		// track's length comes from the opening itself.
		write_file_prologue(out, 0x100, r.o);
		const std::vector<unsigned char> want = hex_bytes(r.hex);
		EXPECT_EQ(written(out), want) << r.hex;
		// The note track's data starts after its ID and length, the second "MTrk".
		const unsigned char second[] = {'M', 'T', 'r', 'k'};
		// The first track ID occupies offsets 14 to 17, so a search from 18 can find only the
		// second.
		auto at = std::search(want.begin() + 18, want.end(), second, second + 4);
		EXPECT_EQ(smf_note_data_at(r.o), static_cast<uint64_t>(at - want.begin()) + 8);
		EXPECT_EQ(track_frame_length_for(r.o),
		          want.size() - smf_note_data_at(r.o) + track_epilogue_length);
	}
}

TEST(Sink, MemoryOverflowIsAnError)
{
	unsigned char buf[4];
	const unsigned char five[] = {1, 2, 3, 4, 5};
	byte_sink out;

	sink_open_memory(out, buf, sizeof buf);
	sink_put(out, five, 3);
	EXPECT_EQ(out.error, 0);
	// Three bytes are in and two more make five, one above the capacity. The error must show at
	// the put, without waiting for a flush.
	sink_put(out, five, sizeof five - 3);
	EXPECT_EQ(out.error, sink_full);
	EXPECT_FALSE(sink_flush(out));
}

TEST(Sink, DrainsEveryByteInOrderThroughASmallBuffer)
{
	// mkstemp writes the chosen name into this array, so it cannot be a pointer to a literal.
	char path[] = "/tmp/dahtone-sink-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// The open descriptor keeps the file alive, and nothing is left behind if an assertion ends
	// the test early.
	unlink(path);
	// The deltas take one to three bytes, so they meet the end of a five-byte buffer at varying
	// offsets.
	unsigned char buf[5];
	byte_sink out;

	sink_open(out, buf, sizeof buf, drain_to_fd, &fd);
	for (unsigned i = 0; i < 100; i++)
		write_var_len(out, i * 1000);
	ASSERT_TRUE(sink_flush(out));

	std::vector<unsigned char> want;
	for (unsigned i = 0; i < 100; i++) {
		unsigned char v[4];
		want.insert(want.end(), v, v + encode_var_len(v, i * 1000));
	}
	// One byte of spare room lets pread reveal surplus output, which an exact buffer would hide.
	// Reading at offset 0 also ignores the file position left by the writes.
	std::vector<unsigned char> got(want.size() + 1);
	ASSERT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(want.size()));
	got.pop_back();
	EXPECT_EQ(got, want);
	EXPECT_EQ(sink_total(out), want.size());
	close(fd);
}

TEST(Sink, KeepsTheFirstWriteError)
{
	// Every write to this device fails with ENOSPC.
	int fd = open("/dev/full", O_WRONLY);
	ASSERT_GE(fd, 0);
	unsigned char buf[8];
	byte_sink out;

	sink_open(out, buf, sizeof buf, drain_to_fd, &fd);
	for (int i = 0; i < 10; i++)
		write_track_epilogue(out);
	EXPECT_FALSE(sink_flush(out));
	EXPECT_EQ(out.error, ENOSPC);
	// The total counts bytes put, delivered or not: ten epilogues of four bytes.
	EXPECT_EQ(sink_total(out), 40u);
	close(fd);
}

// A drain that keeps what it is given, and fails from its nth call on (0: never).
struct kept_bytes {
	std::vector<unsigned char> bytes;
	// Calls are counted only when fail_from is not zero.
	unsigned calls, fail_from;
};

// A nonzero return is the error the sink keeps. A failing call takes none of its bytes, so the
// kept bytes are exactly those of the successful calls.
int keep_or_fail(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	auto *k = static_cast<kept_bytes *>(context);
	if (k->fail_from != 0 && ++k->calls >= k->fail_from)
		return EIO;
	k->bytes.insert(k->bytes.end(), bytes, bytes + n);
	return 0;
}

constexpr size_t guard_bytes = 16;
// The value must not occur in what these tests write, or an overrun could leave the guards looking
// intact.
constexpr unsigned char guard = 0xA5;

// A buffer of cap bytes with guard bytes after it, on the heap so that the
// sanitizers see any byte past the guards too.
std::vector<unsigned char> guarded(size_t cap)
{
	std::vector<unsigned char> buf(cap + guard_bytes, 0);
	std::fill(buf.begin() + static_cast<std::ptrdiff_t>(cap), buf.end(), guard);
	return buf;
}

bool guards_intact(const std::vector<unsigned char> &buf, size_t cap)
{
	return std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(cap), buf.end(),
	                   [](unsigned char b) { return b == guard; });
}

TEST(Sink, FourByteDeltaIntoEveryRoomBelowFour)
{
	const size_t cap = 8;
	const unsigned char filler[cap] = {1, 2, 3, 4, 5, 6, 7, 8};

	// Room 4 is the exact fit, the one case where the memory sink must succeed: 4 + 4 = 8. With
	// room 3, 5 + 4 = 9 exceeds the capacity.
	for (size_t room = 0; room <= 4; room++) {
		// Drained: the delta waits for the drain and comes out whole, in order.
		std::vector<unsigned char> buf = guarded(cap);
		kept_bytes k{{}, 0, 0};
		byte_sink out;
		// The sink is told cap, not the vector's size, so the guards lie outside what it may use.
		sink_open(out, buf.data(), cap, keep_or_fail, &k);
		sink_put(out, filler, cap - room);
		write_var_len(out, var_len_max);
		write_var_len(out, 2097152);
		ASSERT_TRUE(sink_flush(out)) << room;
		std::vector<unsigned char> want(filler, filler + cap - room);
		for (unsigned char b : hex_bytes("FF FF FF 7F 81 80 80 00"))
			want.push_back(b);
		EXPECT_EQ(k.bytes, want) << room;
		EXPECT_TRUE(guards_intact(buf, cap)) << room;

		// In memory: no room is an error, never a byte past the end.
		std::vector<unsigned char> mem = guarded(cap);
		sink_open_memory(out, mem.data(), cap);
		sink_put(out, filler, cap - room);
		write_var_len(out, var_len_max);
		EXPECT_EQ(out.error, room < 4 ? sink_full : 0) << room;
		EXPECT_LE(out.len, cap) << room;
		EXPECT_TRUE(guards_intact(mem, cap)) << room;
		EXPECT_TRUE(std::equal(filler, filler + cap - room, mem.begin())) << room;
	}
}

TEST(Sink, NothingLandsInTheBufferAfterAFailedFlush)
{
	const size_t cap = 6;

	for (unsigned fail_from : {1u, 2u}) {
		std::vector<unsigned char> buf = guarded(cap);
		kept_bytes k{{}, 0, fail_from};
		byte_sink out;
		sink_open(out, buf.data(), cap, keep_or_fail, &k);
		// Values below 128 encode as themselves in one byte, so this puts 0 to 11. These twelve
		// bytes must bring about two drains of the six-byte buffer, since EIO is expected below
		// even when the first drain succeeds.
		for (uint32_t i = 0; i < 2 * cap; i++)
			write_var_len(out, i);
		// Taken once the sink has failed, so any later write into the buffer shows as a
		// difference.
		std::vector<unsigned char> before(buf.begin(), buf.begin() + cap);
		EXPECT_EQ(out.error, EIO) << fail_from;
		for (int i = 0; i < 100; i++) {
			write_var_len(out, var_len_max);
			write_track_epilogue(out);
		}
		EXPECT_FALSE(sink_flush(out));
		EXPECT_EQ(out.error, EIO) << fail_from;
		EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + cap), before);
		EXPECT_TRUE(guards_intact(buf, cap)) << fail_from;
		// Bytes put after the failure still count: 12 + 100 * (4 + 4) = 812.
		EXPECT_EQ(sink_total(out), 2 * cap + 100 * 8) << fail_from;
		// What went out before the failure is what was put first.
		ASSERT_LT(k.bytes.size(), 2 * cap);
		// Failing from the first call keeps nothing; failing from the second keeps what the first
		// drain delivered.
		EXPECT_EQ(k.bytes.empty(), fail_from == 1);
		for (size_t i = 0; i < k.bytes.size(); i++)
			EXPECT_EQ(k.bytes[i], i) << fail_from;
	}
}

} // namespace
