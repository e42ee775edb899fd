// memory_run: both passes over a string, the output kept in memory.
#ifndef DAHTONE_TESTS_MEMORY_RUN_H
#define DAHTONE_TESTS_MEMORY_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "morse/morse.h"
#include "smf/byte_sink.h"

struct memory_run {
	uint64_t counted;                  // track_length from the counting pass
	std::vector<unsigned char> events; // what the writing pass wrote
	int error;
};

// Feeds `input` in blocks of `block` bytes, so that block edges are exercised.
inline memory_run run_in_memory(const std::string &input, size_t block = 7)
{
	memory_run r;
	converter_state state;
	const auto *bytes = reinterpret_cast<const unsigned char *>(input.data());

	converter_init(state);
	for (size_t i = 0; i < input.size(); i += block)
		count_bytes(state, bytes + i, std::min(block, input.size() - i));
	count_end(state);
	r.counted = state.track_length;

	r.events.resize(10 * input.size() + 64);
	byte_sink out;
	sink_open_memory(out, r.events.data(), r.events.size());
	converter_begin_pass(state);
	for (size_t i = 0; i < input.size(); i += block)
		write_bytes(out, state, bytes + i, std::min(block, input.size() - i));
	if (state.gap_units > 0)
		emit_end_gap(out, state);
	r.events.resize(out.len);
	r.error = out.error;
	return r;
}

inline std::vector<unsigned char> hex_bytes(const std::string &hex)
{
	std::vector<unsigned char> v;
	for (size_t i = 0; i + 1 < hex.size();) {
		if (hex[i] == ' ') {
			i++;
			continue;
		}
		v.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
		i += 2;
	}
	return v;
}

#endif
