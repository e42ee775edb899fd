// kernels: the fast loops' vector parts, one pair for each kind of processor,
// chosen once a run and kept in its state.
//
// A kernel counts whole windows and writes whole chunks of the input while
// the fast loops apply; the table loops (count_fast(), write_fast()) go on
// from where it stops, and the general rule from where they stop. All of
// them give the bytes byte_rules gives, one byte at a time.
#ifndef DAHTONE_MORSE_KERNELS_H
#define DAHTONE_MORSE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "morse/fast_tables.h"
#include "morse/rules.h"
#include "smf/byte_sink.h"
#include "smf/smf.h"

// The one switch: on x86-64, where SSE2 is always there, the SSE2 and AVX2
// kernels are built (AVX2 and popcount with function attributes) and the
// processor is asked once a run which it can take. Every other machine, or
// a build with -DDAHTONE_X86_KERNELS=0, has the scalar kernel alone.
#ifndef DAHTONE_X86_KERNELS
#if defined(__x86_64__) && defined(__GNUC__)
#define DAHTONE_X86_KERNELS 1
#else
#define DAHTONE_X86_KERNELS 0
#endif
#endif

namespace dahtone
{

struct converter_state;

// In the order of preference: the last one the processor can run is taken.
enum kernel_kind {
	kernel_scalar, // no vector part: the table loops alone
	kernel_sse2,   // windows of 64 bytes, chunks of 16, a portable popcount
	kernel_popcnt, // the same with the popcount instruction
	kernel_avx2,   // windows in two compares a kind of byte, chunks in pairs
	kernel_kinds
};

// Each starts at in[i], with the fast loops applying, goes as far as it can,
// and returns where it stopped.
struct morse_kernels {
	kernel_kind kind;
	// Whole windows of the counting pass.
	size_t (*count_windows)(converter_state &state, const unsigned char *in, size_t i,
	                        size_t n);
	// Whole chunks of the writing pass, their events stored from p on while
	// the silence leaves room for a chunk.
	size_t (*write_chunks)(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
	                       const unsigned char *in, size_t i, size_t n);
};

// What the vector kernels know of byte_rules, found from it: they compare
// every byte with one byte that sounds a dot, one that sounds a dash and two
// that add silence, a shorter and a longer, and take any other byte to do
// nothing. `fits` says byte_rules has that shape.
struct kernel_shape {
	bool fits;
	unsigned char dot, dash, short_blank, long_blank;
	unsigned short_units, long_units;
};

constexpr kernel_shape find_kernel_shape()
{
	kernel_shape k{};
	unsigned dots = 0, dashes = 0, blanks = 0, others = 0;

	for (unsigned c = 0; c < 256; c++) {
		const byte_rule r = byte_rules.of[c];
		const auto byte = static_cast<unsigned char>(c);
		if (r.gap_add == 0 && r.note_units == dot_units) {
			k.dot = byte;
			dots++;
		} else if (r.gap_add == 0 && r.note_units == dash_units) {
			k.dash = byte;
			dashes++;
		} else if (r.gap_add > 0 && r.note_units == 0) {
			if (blanks++ == 0 || r.gap_add > k.long_units) {
				k.short_blank = k.long_blank;
				k.short_units = k.long_units;
				k.long_blank = byte;
				k.long_units = r.gap_add;
			} else {
				k.short_blank = byte;
				k.short_units = r.gap_add;
			}
		} else if (byte_matters(c)) {
			others++;
		}
	}
	k.fits = dots == 1 && dashes == 1 && blanks == 2 && others == 0 &&
	         k.short_units < k.long_units;
	return k;
}

inline constexpr kernel_shape kernel_bytes = find_kernel_shape();

static_assert(kernel_bytes.fits, "the vector kernels know one dot byte, one dash byte, and two "
                                 "blank bytes of different lengths");
static_assert(byte_rules.of[kernel_bytes.short_blank].gap_add == kernel_bytes.short_units &&
                      byte_rules.of[kernel_bytes.long_blank].gap_add == kernel_bytes.long_units,
              "each blank byte adds its units");

// The counting windows, 64 bytes each. Within a window every silence is
// shorter than fast_gap_max, so a note's delta takes one byte after no blank
// or one short blank, and two after a long blank or two short ones or more.
constexpr size_t window = 64;

constexpr bool windows_fit()
{
	return var_len_size(spaced_gap(0) * unit_ticks) == 1 &&
	       var_len_size(kernel_bytes.short_units * unit_ticks) == 1 &&
	       var_len_size(kernel_bytes.long_units * unit_ticks) == 2 &&
	       var_len_size(2 * kernel_bytes.short_units * unit_ticks) == 2 &&
	       window * kernel_bytes.long_units <= fast_gap_max;
}

static_assert(windows_fit(), "a note's delta in a window takes one byte or two, as its blanks say");

// The writing chunks, 16 bytes each, whose silence fits a byte.
constexpr size_t chunk_bytes = 16;
constexpr uint32_t chunk_gap_max = fast_gap_max - chunk_bytes * max_gap_add();

static_assert(2 * chunk_bytes * max_gap_add() <= 0xFF, "two chunks' silence fits a byte");

// An event's length, the last byte of its slot, from the slot as a word.
inline unsigned event_length(uint64_t slot, const unsigned char *e)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	(void)e;
	return static_cast<unsigned>(slot >> 56);
#else
	(void)slot;
	return e[7];
#endif
}

// An event stored as one word: only a note's event has a length to move the
// output on by.
inline __attribute__((always_inline)) void put_event(const fast_event_table &events,
                                                     unsigned char *&p, uint32_t row)
{
	const unsigned char *e = events.of[row];
	uint64_t slot;

	std::memcpy(&slot, e, sizeof slot);
	std::memcpy(p, &slot, sizeof slot);
	p += event_length(slot, e);
}

// The table loops, in kernel_scalar.cpp: as far as the silence stays within
// the fast tables, after the kernel's own part. write_fast() has room for
// n - i events.
size_t count_fast(converter_state &state, const unsigned char *in, size_t i, size_t n);
size_t write_fast(byte_sink &out, converter_state &state, const unsigned char *in, size_t i,
                  size_t n);

// Each kernel's parts.
size_t count_windows_scalar(converter_state &state, const unsigned char *in, size_t i, size_t n);
size_t write_chunks_scalar(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
                           const unsigned char *in, size_t i, size_t n);
#if DAHTONE_X86_KERNELS
size_t count_windows_sse2(converter_state &state, const unsigned char *in, size_t i, size_t n);
size_t count_windows_popcnt(converter_state &state, const unsigned char *in, size_t i, size_t n);
size_t write_chunks_sse2(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
                         const unsigned char *in, size_t i, size_t n);
size_t count_windows_avx2(converter_state &state, const unsigned char *in, size_t i, size_t n);
size_t write_chunks_avx2(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
                         const unsigned char *in, size_t i, size_t n);
#endif

} // namespace dahtone

#endif
