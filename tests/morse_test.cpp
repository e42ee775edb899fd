// Element events and the track length: golden bytes, and count == write.
#include <gtest/gtest.h>

#include <random>

#include "memory_run.h"
#include "smf/smf.h"

using dahtone::add_silence;
using dahtone::byte_rule;
using dahtone::byte_rules;
using dahtone::byte_sink;
using dahtone::converter_begin_pass;
using dahtone::converter_init;
using dahtone::converter_state;
using dahtone::converter_use_kernels;
using dahtone::count_bytes;
using dahtone::count_element;
using dahtone::count_end;
using dahtone::default_note;
using dahtone::default_velocity;
using dahtone::emit_dash;
using dahtone::emit_dot;
using dahtone::emit_end_gap;
using dahtone::kernel_avx2;
using dahtone::kernel_kind;
using dahtone::kernel_kinds;
using dahtone::kernel_popcnt;
using dahtone::kernel_scalar;
using dahtone::kernel_sse2;
using dahtone::kernels_available;
using dahtone::max_gap_units;
using dahtone::note_voice;
using dahtone::sink_open_memory;
using dahtone::space_units;
using dahtone::track_frame_length;
using dahtone::track_length_max;
using dahtone::write_bytes;
using dahtone::write_element;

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

// Every kernel the processor runs, against the rule itself: the same inputs
// counted and written with the kernels forced, and a byte at a time through
// byte_rules and the element rules, must give the same length and bytes.
struct kernel_run {
	uint64_t counted;
	std::vector<unsigned char> events; // up to End of Track
};

const note_voice default_voice{default_note, default_velocity};

template <class Pass>
std::vector<unsigned char> write_pass(converter_state &state, size_t n, Pass pass)
{
	std::vector<unsigned char> buf(8 * n + 64);
	byte_sink out;

	converter_begin_pass(state);
	sink_open_memory(out, buf.data(), buf.size());
	pass(out);
	if (state.gap_units > 0)
		emit_end_gap(out, state);
	EXPECT_EQ(out.error, 0);
	buf.resize(out.len);
	return buf;
}

kernel_run run_by_the_rule(const std::string &input)
{
	static converter_state state;
	kernel_run r;

	converter_init(state, default_voice);
	for (unsigned char c : input) {
		byte_rule b = byte_rules.of[c];
		if (b.gap_add > 0)
			add_silence(state, b.gap_add);
		if (b.note_units > 0)
			count_element(state, b.note_units);
	}
	count_end(state);
	r.counted = state.track_length;
	r.events = write_pass(state, input.size(), [&](byte_sink &out) {
		for (unsigned char c : input) {
			byte_rule b = byte_rules.of[c];
			if (b.gap_add > 0)
				add_silence(state, b.gap_add);
			if (b.note_units > 0)
				write_element(out, state, b.note_units);
		}
	});
	return r;
}

// Fed in blocks of `block` bytes, with the kernels of `kind`.
kernel_run run_with_kernels(const std::string &input, size_t block, kernel_kind kind)
{
	static converter_state state;
	const auto *bytes = reinterpret_cast<const unsigned char *>(input.data());
	const size_t n = input.size();
	kernel_run r;

	converter_init(state, default_voice);
	EXPECT_TRUE(converter_use_kernels(state, kind));
	EXPECT_EQ(state.kernels.kind, kind);
	for (size_t i = 0; i < n; i += block)
		count_bytes(state, bytes + i, std::min(block, n - i));
	count_end(state);
	r.counted = state.track_length;
	r.events = write_pass(state, n, [&](byte_sink &out) {
		for (size_t i = 0; i < n; i += block)
			write_bytes(out, state, bytes + i, std::min(block, n - i));
	});
	return r;
}

bool machine_runs(kernel_kind kind) { return (kernels_available() >> kind & 1) != 0; }

class Kernels : public testing::TestWithParam<kernel_kind>
{
      protected:
	void SetUp() override
	{
		if (!machine_runs(GetParam()))
			GTEST_SKIP() << "this processor cannot run these kernels";
	}

	// The input whole and in blocks of `block`, against the rule.
	void expect_as_the_rule(const std::string &input, size_t block, const std::string &what)
	{
		const kernel_run rule = run_by_the_rule(input);
		ASSERT_EQ(rule.counted, track_frame_length + rule.events.size()) << what;
		for (size_t b : {input.size() + 1, block}) {
			const kernel_run k = run_with_kernels(input, b, GetParam());
			ASSERT_EQ(k.counted, rule.counted) << what << ", blocks of " << b;
			ASSERT_EQ(k.events, rule.events) << what << ", blocks of " << b;
		}
	}
};

// Long runs of the bytes that matter and of some that do not, with silences
// up to past what the fast tables hold.
TEST_P(Kernels, RandomInputsAsTheRule)
{
	const char alphabet[] = {'.', '-', ' ', '\n', '\r', 'x', '\0', '\t'};
	std::mt19937 rng(20261222);

	for (int round = 0; round < 300; round++) {
		std::string input;
		size_t pieces = rng() % 40;
		for (size_t i = 0; i < pieces; i++)
			input.append(1 + rng() % (rng() % 8 == 0 ? 3000 : 4), alphabet[rng() % 8]);
		expect_as_the_rule(input, 1 + rng() % 100, "round " + std::to_string(round));
	}
}

// Byte-by-byte mixes, where every kind of neighbour meets every lane of a
// chunk and every bit of a window; sometimes with any byte at all.
TEST_P(Kernels, DenseMixesAsTheRule)
{
	const char alphabet[] = {'.', '-', ' ', '\n', 'x'};
	std::mt19937 rng(64);

	for (int round = 0; round < 1500; round++) {
		std::string input(64 + rng() % 400, ' ');
		for (char &c : input)
			c = round % 3 == 2 && rng() % 4 == 0
			            ? static_cast<char>(rng() % 256)
			            : alphabet[rng() % (round % 2 ? 5 : 3)];
		expect_as_the_rule(input, 1 + rng() % 200,
		                   "round " + std::to_string(round) + ": " + input);
	}
}

// Inputs that end on and about the edges of chunks, pairs of chunks, windows
// and unchecked runs, after silences that come up to and past each loop's
// limit on the silence carried in, fed in blocks of those sizes too.
TEST_P(Kernels, EdgesAsTheRule)
{
	const char alphabet[] = {'.', '-', ' ', '\n'};
	const size_t carried_spaces[] = {0,   1,   2,   100, 106, 107, 128, 129,
	                                 154, 155, 156, 172, 182, 183, 200};
	const size_t lengths[] = {15, 16, 17, 31,  32,  33,  47,  48,  63,
	                          64, 65, 96, 127, 128, 129, 191, 192, 193};
	const size_t blocks[] = {1, 16, 17, 32, 33, 64, 65};
	std::mt19937 rng(1227);

	for (size_t spaces : carried_spaces)
		for (size_t length : lengths)
			for (size_t block : blocks) {
				std::string input = "." + std::string(spaces, ' ');
				for (size_t k = 0; k < length; k++)
					input += alphabet[rng() % 4];
				expect_as_the_rule(input, block,
				                   std::to_string(spaces) + " spaces, then " +
				                           input.substr(spaces + 1));
			}
}

// A run of 32 bytes taken without a look at the silence, starting one unit
// past the most it may start at (386 of the 546 units a two-byte delta
// holds): 387 units, then 32 line feeds, 160 more, past the table.
TEST_P(Kernels, UncheckedRunPastItsLimitAsTheRule)
{
	for (size_t spaces : {18, 19, 20}) {
		const std::string input = "." + std::string(64, '\n') + std::string(spaces, ' ') +
		                          "\n\n" + std::string(11, 'x') + std::string(32, '\n') +
		                          ".";
		for (size_t block : {input.size(), size_t{1}, size_t{32}})
			expect_as_the_rule(input, block, std::to_string(spaces) + " spaces");
	}
}

std::string kernel_name(const testing::TestParamInfo<kernel_kind> &info)
{
	const char *names[] = {"scalar", "sse2", "popcnt", "avx2"};
	static_assert(sizeof names / sizeof *names == kernel_kinds, "a name for every kind");
	return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Each, Kernels,
                         testing::Values(kernel_scalar, kernel_sse2, kernel_popcnt, kernel_avx2),
                         kernel_name);

// A run takes the last kernels the processor can run, and keeps them when
// asked for kernels it cannot run; on x86-64 that is SSE2's at least.
TEST(KernelChoice, TakesTheBestThisProcessorRuns)
{
	static converter_state state;
	const unsigned kinds = kernels_available();

	EXPECT_TRUE(kinds >> kernel_scalar & 1);
#if defined(__x86_64__)
	EXPECT_TRUE(kinds >> kernel_sse2 & 1);
#endif
#if DAHTONE_X86_KERNELS
	// The compiler's own probe of the processor, as a witness.
	const bool popcnt = __builtin_cpu_supports("popcnt");
	EXPECT_EQ(kinds >> kernel_popcnt & 1, popcnt ? 1u : 0u);
	EXPECT_EQ(kinds >> kernel_avx2 & 1, popcnt && __builtin_cpu_supports("avx2") ? 1u : 0u);
#endif
	converter_init(state, default_voice);
	for (unsigned k = state.kernels.kind + 1; k < kernel_kinds; k++)
		EXPECT_FALSE(kinds >> k & 1) << "kind " << k << " runs here but was not taken";
	EXPECT_TRUE(kinds >> state.kernels.kind & 1);

	const kernel_kind taken = state.kernels.kind;
	EXPECT_FALSE(converter_use_kernels(state, kernel_kinds));
	EXPECT_EQ(state.kernels.kind, taken);
	for (unsigned k = 0; k < kernel_kinds; k++) {
		const auto kind = static_cast<kernel_kind>(k);
		EXPECT_EQ(converter_use_kernels(state, kind), machine_runs(kind));
		EXPECT_EQ(state.kernels.kind, machine_runs(kind) ? kind : taken);
		converter_use_kernels(state, taken);
	}
}

} // namespace

#ifdef __SIZEOF_INT128__
// The two halves where a compiler has no 128-bit type give its values, for
// every operation the spacing and the ramps use.
TEST(Wide, HalvesAgreeWithTheCompilersOwn)
{
	__extension__ typedef unsigned __int128 u128;
	std::mt19937_64 rng(20270104);
	const auto of = [](dahtone::wide_pair w) { return u128{w.hi} << 64 | w.lo; };
	const auto to = [](u128 v) {
		return dahtone::wide_pair(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
	};
	for (int i = 0; i < 20000; i++) {
		// Operands of every size, as small as a tick and as large as 127 bits.
		const unsigned sa = rng() % 128, sb = 1 + rng() % 127;
		const u128 a = (u128{rng()} << 64 | rng()) >> (127 - sa);
		const u128 b = ((u128{rng()} << 64 | rng()) >> (127 - sb)) | 1;
		const uint64_t x = rng(), y = rng() >> (rng() % 64);
		ASSERT_EQ(of(to(a) + to(b)), a + b);
		ASSERT_EQ(of(to(a) - to(b)), a - b);
		ASSERT_EQ(of(to(a) * to(b)), a * b);
		ASSERT_EQ(of(dahtone::multiply(x, y)), u128{x} * y);
		ASSERT_EQ(of(to(a) / to(b)), a / b);
		ASSERT_EQ(of(to(a) % to(b)), a % b);
		ASSERT_EQ(of(to(a) << (i % 128)), a << (i % 128));
		ASSERT_EQ(to(a) < to(b), a < b);
	}
}
#endif
