// Element events and the track length: golden bytes, and count == write.
#include <gtest/gtest.h>

#include <random>

#include "memory_run.h"
#include "smf/smf.h"

namespace
{

struct golden {
	const char *name;
	std::string input;
	const char *events; // hex: all between the opening events and End of Track
	uint64_t track_length;
};

// Exactly as much silence as one delta-time can hold.
const std::string full_delta(max_gap_units / space_units, ' ');

const golden goldens[] = {
        {"empty", "", "", 19},
        {"letters and controls only", "SOS\r\t73", "", 19},
        {"dot", ".", "00 90 45 64 1E 45 00", 26},
        {"dash", "-", "00 90 45 64 5A 45 00", 26},
        {"two dots one unit apart", "..", "00 90 45 64 1E 45 00 1E 45 64 1E 45 00", 32},
        {"dot dash", ".-", "00 90 45 64 1E 45 00 1E 45 64 5A 45 00", 32},
        {"space is three units", ". -", "00 90 45 64 1E 45 00 5A 45 64 5A 45 00", 32},
        {"line feed is five units", ".\n-", "00 90 45 64 1E 45 00 81 16 45 64 5A 45 00", 33},
        {"cr lf counts only the lf", ".\r\n.", "00 90 45 64 1E 45 00 81 16 45 64 1E 45 00", 33},
        {"space then line feed is eight", " \n.", "81 70 90 45 64 1E 45 00", 27},
        {"trailing space", ".- ", "00 90 45 64 1E 45 00 1E 45 64 5A 45 00 3C 45 00 1E 45 00", 38},
        {"trailing line feed", ".-\n", "00 90 45 64 1E 45 00 1E 45 64 5A 45 00 78 45 00 1E 45 00",
         38},
        {"leading silence is the first delta", " .", "5A 90 45 64 1E 45 00", 26},
        {"lone line feed carries the status", "\n", "78 90 45 00 1E 45 00", 26},
        {"two-byte delta", "." + std::string(43, ' ') + ".",
         "00 90 45 64 1E 45 00 9E 1E 45 64 1E 45 00", 33},
        {"longest two-byte delta", "." + std::string(182, ' ') + "-",
         "00 90 45 64 1E 45 00 FF 7C 45 64 5A 45 00", 33},
        {"shortest three-byte delta", "." + std::string(179, ' ') + "\n\n-",
         "00 90 45 64 1E 45 00 81 80 1A 45 64 5A 45 00", 34},
        {"sos", "... --- ...\n",
         "00 90 45 64 1E 45 00 1E 45 64 1E 45 00 1E 45 64 1E 45 00 "
         "5A 45 64 5A 45 00 1E 45 64 5A 45 00 1E 45 64 5A 45 00 "
         "5A 45 64 1E 45 00 1E 45 64 1E 45 00 1E 45 64 1E 45 00 78 45 00 1E 45 00",
         80},
        {"longest delta needs no filler", "." + full_delta + ".",
         "00 90 45 64 1E 45 00 FF FF FF 70 45 64 1E 45 00", 35},
        {"longer silence starts with a filler", "." + full_delta + " .",
         "00 90 45 64 1E 45 00 FF FF FF 70 45 00 5A 45 64 1E 45 00", 38},
        {"a leading filler carries the status", full_delta + " .",
         "FF FF FF 70 90 45 00 5A 45 64 1E 45 00", 32},
        {"two fillers", full_delta + full_delta + " .",
         "FF FF FF 70 90 45 00 FF FF FF 70 45 00 5A 45 64 1E 45 00", 38},
        {"twice the longest delta is one filler and a full delta",
         "." + full_delta + full_delta + ".",
         "00 90 45 64 1E 45 00 FF FF FF 70 45 00 FF FF FF 70 45 64 1E 45 00", 41},
        {"closing silence of a full delta", full_delta, "FF FF FF 52 90 45 00 1E 45 00", 29},
        {"closing silence after a filler", full_delta + " ",
         "FF FF FF 70 90 45 00 3C 45 00 1E 45 00", 32},
};

class Golden : public testing::TestWithParam<std::tuple<golden, size_t>>
{
};

TEST_P(Golden, WritesAndCountsExactBytes)
{
	const golden &g = std::get<0>(GetParam());
	memory_run r = run_in_memory(g.input, std::get<1>(GetParam()));

	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.events, hex_bytes(g.events));
	EXPECT_EQ(r.counted, g.track_length);
	EXPECT_EQ(r.counted, r.events.size() + 19);
}

std::string golden_name(const testing::TestParamInfo<Golden::ParamType> &info)
{
	std::string name = std::get<0>(info.param).name;
	for (char &c : name)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	size_t block = std::get<1>(info.param);
	return name + (block == 1 ? "_bytewise" : block < 1000 ? "_in_blocks" : "_whole");
}

// Block sizes: one byte at a time, odd edges, and the whole input at once.
INSTANTIATE_TEST_SUITE_P(Table, Golden,
                         testing::Combine(testing::ValuesIn(goldens),
                                          testing::Values(size_t{1}, size_t{7}, size_t{1} << 30)),
                         golden_name);

TEST(Emitters, DotAndDashDifferOnlyInLength)
{
	unsigned char buf[32];
	byte_sink out;
	static converter_state state;

	converter_init(state, note_voice{default_note, default_velocity});
	sink_open_memory(out, buf, sizeof buf);
	emit_dash(out, state);
	emit_dot(out, state);
	state.gap_units = 3;
	emit_end_gap(out, state);
	EXPECT_EQ(std::vector<unsigned char>(buf, buf + out.len),
	          hex_bytes("00 90 45 64 5A 45 00 1E 45 64 1E 45 00 3C 45 00 1E 45 00"));
	EXPECT_EQ(state.gap_units, 0u);
	EXPECT_FALSE(state.status_pending);
}

// Inputs made of the bytes that matter, and some that do not, in long runs.
TEST(CountMatchesWrite, RandomInputs)
{
	const char alphabet[] = {'.', '-', ' ', '\n', '\r', 'x', '\0', '\t'};
	std::mt19937 rng(20261222);

	for (int round = 0; round < 500; round++) {
		std::string input;
		size_t pieces = rng() % 40;
		for (size_t i = 0; i < pieces; i++)
			input.append(1 + rng() % (rng() % 8 == 0 ? 3000 : 4), alphabet[rng() % 8]);
		memory_run r = run_in_memory(input, 1 + rng() % 100);
		ASSERT_EQ(r.counted, r.events.size() + 19) << "round " << round;
	}
}

// Byte-by-byte mixes, where every kind of neighbour meets every window edge.
TEST(CountMatchesWrite, DenseMixes)
{
	const char alphabet[] = {'.', '-', ' ', '\n', 'x'};
	std::mt19937 rng(64);

	for (int round = 0; round < 2000; round++) {
		std::string input(64 + rng() % 400, ' ');
		for (char &c : input)
			c = alphabet[rng() % (round % 2 ? 5 : 3)];
		memory_run r = run_in_memory(input, 1 + rng() % 200);
		ASSERT_EQ(r.counted, r.events.size() + 19) << "round " << round << ": " << input;
	}
}

// Fed whole, the input takes the widest loops; a byte at a time, the
// narrowest. Both must write the same file, whatever the silence brought into
// each stretch: blanks in runs up to past what a two-byte delta holds.
TEST(WriteMatchesAcrossBlockSizes, DenseMixes)
{
	const char alphabet[] = {'.', '-', ' ', '\n', 'x'};
	std::mt19937 rng(1223);

	for (int round = 0; round < 3000; round++) {
		std::string input;
		while (input.size() < 40 + rng() % 300) {
			char c = alphabet[rng() % (round % 2 ? 5 : 4)];
			input.append(c == ' ' || c == '\n' ? 1 + rng() % (rng() % 4 ? 3 : 120) : 1,
			             c);
		}
		memory_run whole = run_in_memory(input, size_t{1} << 30);
		memory_run bytewise = run_in_memory(input, 1);
		ASSERT_EQ(whole.file, bytewise.file) << "round " << round << ": " << input;
		ASSERT_EQ(whole.counted, whole.events.size() + 19);
	}
}

// The count must not wrap where the 32-bit length field ends.
TEST(Count, StaysExactPastThirtyTwoBits)
{
	const std::vector<unsigned char> dots(1 << 20, '.');
	const uint64_t symbols = 715827880; // 20 + 6 * symbols > 0xFFFFFFFF
	static converter_state state;

	converter_init(state, note_voice{default_note, default_velocity});
	for (uint64_t left = symbols; left > 0;) {
		size_t n = left < dots.size() ? left : dots.size();
		count_bytes(state, dots.data(), n);
		left -= n;
	}
	count_end(state);
	EXPECT_EQ(state.track_length, 20 + 6 * symbols);
	EXPECT_GT(state.track_length, track_length_max);
	EXPECT_EQ(state.track_length - 6, track_length_max - 1); // one symbol fewer fits
}

} // namespace
