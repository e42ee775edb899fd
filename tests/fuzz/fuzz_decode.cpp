// fuzz_decode: any bytes through both passes of --decode, cut into blocks any
// way: the same text and status each time, and text of whole characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decode/line.h"

using namespace dahtone;

namespace
{

[[noreturn]] void fail() { std::abort(); }

// Room for the text of the longest input taken: a character takes a Note On
// of its own, 3 bytes at least, and is written in morse_text_max bytes and a
// space at most.
constexpr size_t input_max = 1 << 16;
unsigned char text_buffer[(input_max / 3 + 1) * (morse_text_max + 1) + 1];

struct outcome {
	line_status census, decode;
	midi_error_code error;
	uint64_t error_at;
	line_key chosen;
	uint64_t chosen_notes, characters, unreadable;
	bool lines_full, tempo_full;
	std::string text;
};

bool operator==(const outcome &a, const outcome &b)
{
	return a.census == b.census && a.decode == b.decode && a.error == b.error &&
	       a.error_at == b.error_at && a.chosen.track == b.chosen.track &&
	       a.chosen.channel == b.chosen.channel && a.chosen.note == b.chosen.note &&
	       a.chosen_notes == b.chosen_notes && a.characters == b.characters &&
	       a.unreadable == b.unreadable && a.lines_full == b.lines_full &&
	       a.tempo_full == b.tempo_full && a.text == b.text;
}

// As the driver runs them: each pass fed blocks while it goes on, finished
// only if it is still going when the input ends; `next_block` sizes them.
template <typename sizes> outcome decode_all(const uint8_t *data, size_t size, sizes next_block)
{
	static line_census census;
	static line_decoder decoder;
	outcome o{};

	line_census_start(census);
	size_t pos = 0;
	while (pos < size && census.status == line_going) {
		size_t n = next_block();
		n = size - pos < n ? size - pos : n;
		line_census_feed(census, data + pos, n);
		pos += n;
	}
	if (census.status == line_going)
		line_census_finish(census);
	o.census = census.status;
	o.decode = line_going;
	o.error = census.error;
	o.error_at = census.error_at;
	o.lines_full = census.lines_full;
	o.tempo_full = census.tempo_full;
	if (census.status != line_done)
		return o;
	o.chosen = census.chosen;
	o.chosen_notes = census.chosen_notes;

	byte_sink out;
	sink_open_memory(out, text_buffer, sizeof text_buffer);
	line_decode_start(decoder, census);
	pos = 0;
	while (pos < size && decoder.status == line_going && out.error == 0) {
		size_t n = next_block();
		n = size - pos < n ? size - pos : n;
		line_decode_feed(decoder, data + pos, n, out);
		pos += n;
	}
	if (decoder.status == line_going && out.error == 0)
		line_decode_finish(decoder, out);
	if (out.error != 0)
		fail(); // more text than the input can make
	o.decode = decoder.status;
	o.error = decoder.error;
	o.error_at = decoder.error_at;
	o.characters = decoder.characters;
	o.unreadable = decoder.unreadable;
	o.text.assign(reinterpret_cast<const char *>(text_buffer), out.len);
	return o;
}

// The length of the UTF-8 character at s[i], or 0 if none starts there.
size_t utf8_length(const std::string &s, size_t i)
{
	unsigned char c = static_cast<unsigned char>(s[i]);
	size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
	if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size())
		return 0;
	for (size_t k = 1; k < n; k++)
		if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
			return 0;
	return n;
}

// What must hold of every outcome, however the input was cut.
void check(const outcome &o, size_t size)
{
	if (o.census != line_done) {
		// Refused before a byte of text: no text, and a refusal that says why.
		if (o.census == line_going || !o.text.empty())
			fail();
		if (o.census == line_bad_midi && (o.error == midi_error_none || o.error_at > size))
			fail();
		return;
	}
	// The decoder reads the bytes the census read to their end: it cannot fail.
	if (o.decode != line_done || o.chosen_notes == 0 || o.chosen_notes > size / 3)
		fail();
	// One line: characters (a prosign in brackets) one word gap apart, a line feed.
	const std::string &t = o.text;
	if (t.empty() || t.back() != '\n')
		fail();
	uint64_t characters = 0, unreadable = 0;
	for (size_t i = 0; i + 1 < t.size();) {
		if (t[i] == ' ') {
			if (i == 0 || t[i - 1] == ' ' || i + 2 == t.size())
				fail();
			i++;
			continue;
		}
		characters++;
		if (t[i] == '<') {
			size_t end = t.find('>', i);
			if (end == std::string::npos || end + 1 >= t.size() || end - i < 3)
				fail();
			for (size_t k = i + 1; k < end; k++)
				if (t[k] < 'A' || t[k] > 'Z')
					fail();
			i = end + 1;
			continue;
		}
		unreadable += t[i] == line_unreadable;
		size_t n = utf8_length(t, i);
		if (n == 0 || t[i] == '\n' || (n == 1 && (t[i] < ' ' || t[i] > '~')))
			fail();
		i += n;
	}
	// Each character starts with a Note On of the line.
	if (characters != o.characters || unreadable != o.unreadable || characters > o.chosen_notes)
		fail();
}

} // namespace

// The first 8 bytes seed the cuts; the rest is the file. Whole, a byte at a
// time and in blocks from the seed, it must read to the same outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint64_t seed = 0x9E3779B97F4A7C15;
	for (size_t i = 0; i < 8 && i < size; i++)
		seed = seed << 8 | data[i];
	size_t skip = size < 8 ? size : 8;
	data += skip;
	size -= skip;
	if (size > input_max)
		return 0;

	outcome whole = decode_all(data, size, [&] { return size + 1; });
	check(whole, size);
	if (!(decode_all(data, size, [] { return size_t{1}; }) == whole))
		fail();
	uint64_t x = seed | 1;
	auto random_block = [&] {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		// Mostly small blocks, now and then a long one.
		return static_cast<size_t>(x % 8 == 0 ? 1 + x % 4096 : 1 + x % 9);
	};
	if (!(decode_all(data, size, random_block) == whole))
		fail();
	return 0;
}
