// passes_bench: the counting and the writing pass over realistic Morse, in memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "morse/morse.h"
#include "morse_text.h"
#include "smf/byte_sink.h"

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
	for (auto _ : st) {
		converter_state state;
		converter_init(state);
		for (size_t i = 0; i < in.size(); i += 64 << 10)
			count_bytes(state, in.data() + i,
			            std::min<size_t>(64 << 10, in.size() - i));
		count_end(state);
		benchmark::DoNotOptimize(state.track_length);
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void write_pass(benchmark::State &st)
{
	const auto &in = text();
	std::vector<unsigned char> out_buf(10 * in.size() + 64);
	for (auto _ : st) {
		converter_state state;
		byte_sink out;
		converter_init(state);
		sink_open_memory(out, out_buf.data(), out_buf.size());
		for (size_t i = 0; i < in.size(); i += 64 << 10)
			write_bytes(out, state, in.data() + i,
			            std::min<size_t>(64 << 10, in.size() - i));
		if (state.gap_units > 0)
			emit_end_gap(out, state);
		benchmark::DoNotOptimize(out.len);
	}
	st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

BENCHMARK(count_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(write_pass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
