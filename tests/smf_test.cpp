// The fixed bytes of the file, variable-length quantities and the byte sink.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "driver/io.h"
#include "memory_run.h"
#include "smf/smf.h"

namespace
{

std::vector<unsigned char> written(const byte_sink &out)
{
	return std::vector<unsigned char>(out.buf, out.buf + out.len);
}

struct vlq_case {
	uint32_t value;
	const char *hex;
};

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
		EXPECT_EQ(var_len_size(c.value), out.len) << c.value;
	}
}

TEST(WriteVarLen, SizeAgreesAtEveryBoundary)
{
	for (uint32_t edge : {0x7Fu, 0x3FFFu, 0x1FFFFFu, 0x0FFFFFFFu})
		for (uint32_t v : {edge - 1, edge, edge + 1}) {
			if (v > var_len_max)
				continue;
			unsigned char buf[8];
			EXPECT_EQ(encode_var_len(buf, v), var_len_size(v)) << v;
		}
}

TEST(Frame, EmptyTrackIsFortyOneBytes)
{
	unsigned char buf[64];
	byte_sink out;

	sink_open_memory(out, buf, sizeof buf);
	write_header_chunk(out);
	write_track_prologue(out, 19, 833333, default_program, bend_none);
	write_track_epilogue(out);
	EXPECT_EQ(written(out), hex_bytes("4D 54 68 64 00 00 00 06 00 00 00 01 00 F0 "
	                                  "4D 54 72 6B 00 00 00 13 "
	                                  "00 FF 51 03 0C B7 35 00 C0 50 00 FF 20 01 00 "
	                                  "00 FF 2F 00"));
}

TEST(Frame, LengthIsBigEndianAndTempoTwentyFourBits)
{
	unsigned char buf[32];
	byte_sink out;

	sink_open_memory(out, buf, sizeof buf);
	write_track_prologue(out, 0xFEDCBA98, 0xFFFFFF, 0x7F, bend_none);
	EXPECT_EQ(written(out), hex_bytes("4D 54 72 6B FE DC BA 98 00 FF 51 03 FF FF FF "
	                                  "00 C0 7F 00 FF 20 01 00"));
}

TEST(Sink, MemoryOverflowIsAnError)
{
	unsigned char buf[4];
	const unsigned char five[] = {1, 2, 3, 4, 5};
	byte_sink out;

	sink_open_memory(out, buf, sizeof buf);
	sink_put(out, five, 3);
	EXPECT_EQ(out.error, 0);
	sink_put(out, five, sizeof five - 3);
	EXPECT_EQ(out.error, sink_full);
	EXPECT_FALSE(sink_flush(out));
}

TEST(Sink, DrainsEveryByteInOrderThroughASmallBuffer)
{
	char path[] = "/tmp/dahtone-sink-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	unlink(path);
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
	std::vector<unsigned char> got(want.size() + 1);
	ASSERT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(want.size()));
	got.pop_back();
	EXPECT_EQ(got, want);
	EXPECT_EQ(sink_total(out), want.size());
	close(fd);
}

TEST(Sink, KeepsTheFirstWriteError)
{
	int fd = open("/dev/full", O_WRONLY);
	ASSERT_GE(fd, 0);
	unsigned char buf[8];
	byte_sink out;

	sink_open(out, buf, sizeof buf, drain_to_fd, &fd);
	for (int i = 0; i < 10; i++)
		write_track_epilogue(out);
	EXPECT_FALSE(sink_flush(out));
	EXPECT_EQ(out.error, ENOSPC);
	EXPECT_EQ(sink_total(out), 40u);
	close(fd);
}

} // namespace
