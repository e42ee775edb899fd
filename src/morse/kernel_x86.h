// kernel_x86: what the SSE2 and AVX2 kernels share: the windows' arithmetic
// and a chunk's rows with SSE2. Every byte they compare with is one of
// kernel_bytes, found from byte_rules.
#ifndef DAHTONE_MORSE_KERNEL_X86_H
#define DAHTONE_MORSE_KERNEL_X86_H

#include "morse/kernels.h"

#if DAHTONE_X86_KERNELS
#include <emmintrin.h>

#include "morse/morse.h"

#define DAHTONE_INLINE inline __attribute__((always_inline))

namespace dahtone
{

// Counting a window, with bit masks: a bit a byte. Which notes' deltas take
// two bytes follows from carries: regions(starts, ends) marks, for each bit
// of starts, the positions after it up to and including the next bit of ends
// (or of starts).
struct window_masks {
	uint64_t note, short_blank, long_blank;
};

DAHTONE_INLINE uint64_t bits_equal_to(const unsigned char *p, unsigned char c)
{
	const __m128i want = _mm_set1_epi8(static_cast<char>(c));
	uint64_t bits = 0;

	for (unsigned k = 0; k < window / 16; k++) {
		__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
		unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
		bits |= static_cast<uint64_t>(m) << (16 * k);
	}
	return bits;
}

DAHTONE_INLINE window_masks masks_of(const unsigned char *p)
{
	return {bits_equal_to(p, kernel_bytes.dot) | bits_equal_to(p, kernel_bytes.dash),
	        bits_equal_to(p, kernel_bytes.short_blank),
	        bits_equal_to(p, kernel_bytes.long_blank)};
}

DAHTONE_INLINE uint64_t regions(uint64_t starts, uint64_t ends)
{
	uint64_t open = ~(starts | ends);
	return (open + (starts << 1)) ^ open;
}

DAHTONE_INLINE uint64_t silence_units(uint64_t short_blank, uint64_t long_blank)
{
	return kernel_bytes.short_units * static_cast<uint64_t>(__builtin_popcountll(short_blank)) +
	       kernel_bytes.long_units * static_cast<uint64_t>(__builtin_popcountll(long_blank));
}

// A window's first note, whose silence began before the window: from the
// tables, as count_fast() counts a note, while they reach; else by the
// general rule. A call to another file would cost the vector registers. The
// caller sets the silence after it.
DAHTONE_INLINE void count_first_note(converter_state &state)
{
	if (state.gap_units <= fast_gap_max)
		state.track_length += state.events.of[row_dot * fast_rows + state.gap_units][7];
	else
		count_element(state, dot_units);
}

// Whole windows, while there are any; the status byte must be written.
// `masks` finds a window's masks, with SSE2 or AVX2.
template <window_masks (*masks)(const unsigned char *)>
DAHTONE_INLINE size_t count_windows_of(converter_state &state, const unsigned char *in, size_t i,
                                       size_t n)
{
	for (; n - i >= window; i += window) {
		const window_masks m = masks(in + i);
		if (m.note == 0) {
			state.gap_units += silence_units(m.short_blank, m.long_blank);
			continue;
		}
		uint64_t before = (m.note & -m.note) - 1;
		state.gap_units += silence_units(m.short_blank & before, m.long_blank & before);
		count_first_note(state);

		uint64_t rest = m.note & (m.note - 1);
		uint64_t twice_spaced = m.short_blank & regions(m.short_blank, m.note);
		uint64_t long_gap = regions(m.long_blank, m.note) | regions(twice_spaced, m.note);
		state.track_length +=
		        (1 + event_bytes) * static_cast<uint64_t>(__builtin_popcountll(rest)) +
		        static_cast<uint64_t>(__builtin_popcountll(rest & long_gap));

		unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(m.note));
		uint64_t after = last == 63 ? 0 : ~uint64_t{0} << (last + 1);
		state.gap_units = silence_units(m.short_blank & after, m.long_blank & after);
	}
	return i;
}

// Writing sixteen bytes at a time: their events' rows are found with vector
// steps, then each event is stored as the table loop stores it. A note's
// silence is what the blanks since the previous note add: a running sum,
// less its value at the previous note, found with a running maximum (the sum
// never falls). Up to the first note the silence from before the chunk is
// added too.
static_assert(row_dot == 1 && row_dash == 2, "a note's row is its kind times fast_rows");

// Lanes up to and with the first note take the silence carried into a chunk.
DAHTONE_INLINE unsigned lanes_carried_into(unsigned notes)
{
	return notes == 0 ? chunk_bytes : static_cast<unsigned>(__builtin_ctz(notes)) + 1;
}

// What a chunk leaves to the next: its silence after its last note (the sum
// there is the largest at any note), and where it has no note (nothing at a
// note then) all it was given too.
DAHTONE_INLINE uint32_t silence_left(unsigned total, unsigned at_last_note, unsigned notes,
                                     uint32_t gap)
{
	return total - at_last_note + (notes == 0 ? gap : 0);
}

DAHTONE_INLINE __m128i running_sum(__m128i v)
{
	v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
	v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
	v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
	return _mm_add_epi8(v, _mm_slli_si128(v, 8));
}

DAHTONE_INLINE __m128i running_max(__m128i v)
{
	v = _mm_max_epu8(v, _mm_slli_si128(v, 1));
	v = _mm_max_epu8(v, _mm_slli_si128(v, 2));
	v = _mm_max_epu8(v, _mm_slli_si128(v, 4));
	return _mm_max_epu8(v, _mm_slli_si128(v, 8));
}

// The bytes each lane of v adds to the silence.
DAHTONE_INLINE __m128i blank_units(__m128i v)
{
	const auto units = [](unsigned u) { return _mm_set1_epi8(static_cast<char>(u)); };
	const auto lanes = [&](unsigned char c) { return _mm_cmpeq_epi8(v, units(c)); };
	return _mm_or_si128(
	        _mm_and_si128(lanes(kernel_bytes.short_blank), units(kernel_bytes.short_units)),
	        _mm_and_si128(lanes(kernel_bytes.long_blank), units(kernel_bytes.long_units)));
}

// The event rows of one chunk, and the silence after it.
DAHTONE_INLINE uint32_t chunk_rows(const unsigned char *in, uint32_t gap, uint16_t *rows)
{
	const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
	const __m128i dot = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kernel_bytes.dot)));
	const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kernel_bytes.dash)));
	const __m128i note = _mm_or_si128(dot, dash);
	const __m128i sum = running_sum(blank_units(v));
	const __m128i before = running_max(_mm_slli_si128(_mm_and_si128(sum, note), 1));
	const __m128i silence = _mm_sub_epi8(sum, before);
	const __m128i kind =
	        _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(dot, _mm_add_epi8(dash, dash)));
	const unsigned notes = static_cast<unsigned>(_mm_movemask_epi8(note));

	const __m128i upto = _mm_set1_epi16(static_cast<short>(lanes_carried_into(notes)));
	const __m128i carried = _mm_set1_epi16(static_cast<short>(gap));
	const __m128i rows_per_kind = _mm_set1_epi16(fast_rows);
	const __m128i zero = _mm_setzero_si128();
	for (int half = 0; half < 2; half++) {
		const __m128i lane = half == 0 ? _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)
		                               : _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
		__m128i s = half == 0 ? _mm_unpacklo_epi8(silence, zero)
		                      : _mm_unpackhi_epi8(silence, zero);
		__m128i k =
		        half == 0 ? _mm_unpacklo_epi8(kind, zero) : _mm_unpackhi_epi8(kind, zero);
		s = _mm_add_epi16(s, _mm_and_si128(carried, _mm_cmpgt_epi16(upto, lane)));
		const __m128i r = _mm_add_epi16(s, _mm_mullo_epi16(k, rows_per_kind));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(rows + 8 * half), r);
	}

	// The sum at the last note without a branch on whether the last lane is
	// one, which real Morse makes unpredictable.
	const __m128i at_notes = _mm_max_epu8(before, _mm_and_si128(sum, note));
	return silence_left(static_cast<unsigned>(_mm_extract_epi16(sum, 7)) >> 8,
	                    static_cast<unsigned>(_mm_extract_epi16(at_notes, 7)) >> 8, notes, gap);
}

// Each row's event, in turn.
DAHTONE_INLINE void put_events(const fast_event_table &events, unsigned char *&p,
                               const uint16_t *rows, size_t n)
{
#pragma GCC unroll 32
	for (size_t k = 0; k < n; k++)
		put_event(events, p, rows[k]);
}

// Steps of `step` bytes, their rows found by `find_rows`, while the silence
// is at most gap_max; returns where it stopped. Each step's rows are found
// before the events of the step before it are stored: those then need not
// wait for their rows. `rows` has room for two steps.
template <size_t step, uint32_t (*find_rows)(const unsigned char *, uint32_t, uint16_t *)>
DAHTONE_INLINE size_t write_steps(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
                                  const unsigned char *in, size_t i, size_t n, uint32_t gap_max,
                                  uint16_t *rows)
{
	if (n - i >= step && gap <= gap_max) {
		uint16_t *now = rows, *then = rows + step;
		gap = find_rows(in + i, gap, now);
		for (i += step; n - i >= step && gap <= gap_max; i += step) {
			gap = find_rows(in + i, gap, then);
			put_events(events, p, now, step);
			uint16_t *t = now;
			now = then;
			then = t;
		}
		put_events(events, p, now, step);
	}
	return i;
}

} // namespace dahtone

#endif
#endif
