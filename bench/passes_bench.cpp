// passes_bench: the counting and the writing pass over realistic Morse, in memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "convert/convert.h"
#include "morse_text.h"

namespace
{

const size_t text_bytes = 8 << 20;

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

void count_pass(benchmark::State &st)
{
	const auto &in = text();
	static conversion c;
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	for (auto _ : st) {
		conversion_begin(c, settings);
		for (size_t i = 0; i < in.size(); i += 64 << 10)
			conversion_count(c, in.data() + i,
			                 std::min<size_t>(64 << 10, in.size() - i));
		conversion_counted(c);
		benchmark::DoNotOptimize(c.counted);
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void write_pass(benchmark::State &st)
{
	const auto &in = text();
	std::vector<unsigned char> out_buf(10 * in.size() + 64);
	static conversion c;
	dahtone_settings settings;
	dahtone_default_settings(&settings);
	conversion_begin(c, settings);
	conversion_count(c, in.data(), in.size());
	conversion_counted(c);
	for (auto _ : st) {
		byte_sink out;
		sink_open_memory(out, out_buf.data(), out_buf.size());
		conversion_start_writing(c, out);
		for (size_t i = 0; i < in.size(); i += 64 << 10)
			conversion_write(c, out, in.data() + i,
			                 std::min<size_t>(64 << 10, in.size() - i));
		if (conversion_finish(c, out) != DAHTONE_OK)
			st.SkipWithError("the file is not what was counted");
		benchmark::DoNotOptimize(out.len);
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

BENCHMARK(count_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(write_pass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
