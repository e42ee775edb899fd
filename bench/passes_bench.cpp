// passes_bench: the counting and the writing pass over realistic Morse, in
// memory, beside memcpy of as many bytes as the writing pass makes; and the
// decoding of a file back into text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "driver/writer.h"
#include "morse_text.h"

namespace
{

const size_t text_bytes = 8 << 20;
const size_t block = 64 << 10; // as the program reads

const std::vector<unsigned char> &text()
{
	static std::vector<unsigned char> t = [] {
		std::vector<unsigned char> v(text_bytes);
		morse_text gen;
		morse_text_fill(gen, reinterpret_cast<char *>(v.data()), v.size());
		return v;
	}();
	return t;
}

// The bench's settings are the defaults: a refusal is a broken build.
void begin(dahtone::conversion &c, const dahtone_settings &settings)
{
	if (dahtone::conversion_begin(c, settings) != DAHTONE_OK)
		std::abort();
}

// The file's size for the text, from a count.
uint64_t file_size()
{
	static dahtone::conversion c;
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	begin(c, settings);
	dahtone::conversion_count(c, text().data(), text().size());
	dahtone::conversion_counted(c);
	return dahtone::conversion_file_size(c);
}

// Rates of input and of output (the file's bytes), per second.
void report(benchmark::State &st, uint64_t out_bytes)
{
	using benchmark::Counter;
	st.counters["in"] = Counter(static_cast<double>(st.iterations() * text().size()),
	                            Counter::kIsRate, Counter::kIs1000);
	st.counters["out"] = Counter(static_cast<double>(st.iterations() * out_bytes),
	                             Counter::kIsRate, Counter::kIs1000);
}

void count_pass(benchmark::State &st)
{
	const auto &in = text();
	static dahtone::conversion c;
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	for (auto _ : st) {
		begin(c, settings);
		for (size_t i = 0; i < in.size(); i += block)
			dahtone::conversion_count(c, in.data() + i, std::min(block, in.size() - i));
		dahtone::conversion_counted(c);
		benchmark::DoNotOptimize(c.counted);
	}
	report(st, file_size());
}

// The writing pass over the whole text, into a sink that open_sink opens.
template <class OpenSink> void time_writing_pass(benchmark::State &st, OpenSink open_sink)
{
	const auto &in = text();
	static dahtone::conversion c;
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	begin(c, settings);
	dahtone::conversion_count(c, in.data(), in.size());
	dahtone::conversion_counted(c);
	for (auto _ : st) {
		dahtone::byte_sink out;
		open_sink(out);
		dahtone::conversion_start_writing(c, out);
		for (size_t i = 0; i < in.size(); i += block)
			dahtone::conversion_write(c, out, in.data() + i,
			                          std::min(block, in.size() - i));
		if (dahtone::conversion_finish(c, out) != DAHTONE_OK)
			st.SkipWithError("the file is not what was counted");
		benchmark::DoNotOptimize(out.buf);
	}
	report(st, file_size());
}

// Into a buffer as large as the file, as the in-memory entry writes.
void write_pass(benchmark::State &st)
{
	std::vector<unsigned char> out_buf(file_size() + 64);
	time_writing_pass(st, [&](dahtone::byte_sink &out) {
		dahtone::sink_open_memory(out, out_buf.data(), out_buf.size());
	});
}

int drain_nowhere(void *, const unsigned char *, size_t, bool, unsigned char **) { return 0; }

// Into a block of the program's size, drained to nowhere: the making of the
// bytes alone, without the cost of memory that the block hides.
void write_pass_in_blocks(benchmark::State &st)
{
	std::vector<unsigned char> block_buf(output_block_bytes);
	time_writing_pass(st, [&](dahtone::byte_sink &out) {
		dahtone::sink_open(out, block_buf.data(), block_buf.size(), drain_nowhere, nullptr);
	});
}

// The bytes of the file copied from one buffer to another of its size.
void memcpy_of_the_file(benchmark::State &st)
{
	const size_t n = static_cast<size_t>(file_size());
	std::vector<unsigned char> from(n, 1), to(n, 0);
	for (auto _ : st) {
		std::memcpy(to.data(), from.data(), n);
		benchmark::DoNotOptimize(to.data());
		benchmark::ClobberMemory();
	}
	report(st, n);
}

// The first of the text's Morse converted, then read back: the decoder
// weighs each element against the 128 around it, so a smaller file.
const size_t decoded_text_bytes = 256 << 10;

void decode_pass(benchmark::State &st)
{
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	uint64_t size = 0;
	if (dahtone_measure(&settings, text().data(), decoded_text_bytes, &size) != DAHTONE_OK)
		std::abort();
	std::vector<unsigned char> file(size), back(decoded_text_bytes * 2);
	std::vector<unsigned char> work(dahtone_decode_work_size());
	size_t len = 0;
	if (dahtone_convert(&settings, text().data(), decoded_text_bytes, file.data(), file.size(),
	                    &len) != DAHTONE_OK)
		std::abort();
	dahtone_decode_settings how;
	dahtone_default_decode_settings(&how);
	for (auto _ : st) {
		if (dahtone_decode(&how, file.data(), file.size(), work.data(), back.data(),
		                   back.size(), &len, nullptr) != DAHTONE_DECODED)
			st.SkipWithError("the file does not decode");
		benchmark::DoNotOptimize(back.data());
	}
	using benchmark::Counter;
	st.counters["in"] = Counter(static_cast<double>(st.iterations() * file.size()),
	                            Counter::kIsRate, Counter::kIs1000);
	st.counters["out"] = Counter(static_cast<double>(st.iterations() * len), Counter::kIsRate,
	                             Counter::kIs1000);
}

BENCHMARK(count_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(write_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(write_pass_in_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_of_the_file)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_pass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
