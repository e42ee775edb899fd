// kernel_avx2: the kernels of processors with AVX2 and popcount: 32 bytes to
// a compare. The functions are built for AVX2 one by one, and the program
// asks the processor before it takes them; the rest is built for any x86-64.
#include "morse/kernel_x86.h"

#if DAHTONE_X86_KERNELS
#include <immintrin.h>

#define DAHTONE_AVX2 __attribute__((target("avx2,popcnt")))

namespace dahtone
{

// The bits of the bytes equal to c, in two compares.
DAHTONE_AVX2 static inline uint64_t bits_equal_to_wide(__m256i lo, __m256i hi, unsigned char c)
{
	const __m256i want = _mm256_set1_epi8(static_cast<char>(c));
	const unsigned l = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, want)));
	const unsigned h = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, want)));
	return static_cast<uint64_t>(h) << 32 | l;
}

// Not forced inline: the AVX2 masks may be inlined only into a function built
// for AVX2, and the flattened callers below are those.
DAHTONE_AVX2 static inline window_masks masks_of_wide(const unsigned char *p)
{
	const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
	const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
	return {bits_equal_to_wide(lo, hi, kernel_bytes.dot) |
	                bits_equal_to_wide(lo, hi, kernel_bytes.dash),
	        bits_equal_to_wide(lo, hi, kernel_bytes.short_blank),
	        bits_equal_to_wide(lo, hi, kernel_bytes.long_blank)};
}

DAHTONE_AVX2 __attribute__((flatten)) size_t
count_windows_avx2(converter_state &state, const unsigned char *in, size_t i, size_t n)
{
	return count_windows_of<masks_of_wide>(state, in, i, n);
}

// Two chunks at a time. AVX2's byte shifts stay within each half of a
// register, so each half is a chunk as chunk_rows() takes it; only the
// silence carried into the second half comes from the first.
constexpr uint32_t pair_gap_max = fast_gap_max - 2 * chunk_bytes * max_gap_add();

DAHTONE_AVX2 static inline __m256i running_sums(__m256i v)
{
	v = _mm256_add_epi8(v, _mm256_slli_si256(v, 1));
	v = _mm256_add_epi8(v, _mm256_slli_si256(v, 2));
	v = _mm256_add_epi8(v, _mm256_slli_si256(v, 4));
	return _mm256_add_epi8(v, _mm256_slli_si256(v, 8));
}

DAHTONE_AVX2 static inline __m256i running_maxima(__m256i v)
{
	v = _mm256_max_epu8(v, _mm256_slli_si256(v, 1));
	v = _mm256_max_epu8(v, _mm256_slli_si256(v, 2));
	v = _mm256_max_epu8(v, _mm256_slli_si256(v, 4));
	return _mm256_max_epu8(v, _mm256_slli_si256(v, 8));
}

// The bytes each lane of v adds to the silence.
DAHTONE_AVX2 static inline __m256i blank_units_wide(__m256i v)
{
	const __m256i short_units = _mm256_set1_epi8(static_cast<char>(kernel_bytes.short_units));
	const __m256i long_units = _mm256_set1_epi8(static_cast<char>(kernel_bytes.long_units));
	const __m256i short_blank = _mm256_set1_epi8(static_cast<char>(kernel_bytes.short_blank));
	const __m256i long_blank = _mm256_set1_epi8(static_cast<char>(kernel_bytes.long_blank));
	return _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, short_blank), short_units),
	                       _mm256_and_si256(_mm256_cmpeq_epi8(v, long_blank), long_units));
}

// One chunk's rows from its silences and kinds, given what it carries in.
DAHTONE_AVX2 static inline void store_chunk_rows(__m128i silence, __m128i kind, unsigned notes,
                                                 uint32_t gap, uint16_t *rows)
{
	const __m256i lane =
	        _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
	const __m256i upto = _mm256_set1_epi16(static_cast<short>(lanes_carried_into(notes)));
	const __m256i carried = _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(gap)),
	                                         _mm256_cmpgt_epi16(upto, lane));
	const __m256i s = _mm256_add_epi16(_mm256_cvtepu8_epi16(silence), carried);
	const __m256i k =
	        _mm256_mullo_epi16(_mm256_cvtepu8_epi16(kind), _mm256_set1_epi16(fast_rows));
	// In halves: a row is read back alone, which a wider store would not
	// hand on as fast.
	const __m256i r = _mm256_add_epi16(s, k);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(rows), _mm256_castsi256_si128(r));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(rows + 8), _mm256_extracti128_si256(r, 1));
}

// The event rows of two chunks, and the silence after them.
DAHTONE_AVX2 static inline uint32_t chunk_pair_rows(const unsigned char *in, uint32_t gap,
                                                    uint16_t *rows)
{
	const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
	const __m256i dot =
	        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kernel_bytes.dot)));
	const __m256i dash =
	        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kernel_bytes.dash)));
	const __m256i note = _mm256_or_si256(dot, dash);
	const __m256i sum = running_sums(blank_units_wide(v));
	const __m256i before = running_maxima(_mm256_slli_si256(_mm256_and_si256(sum, note), 1));
	const __m256i silence = _mm256_sub_epi8(sum, before);
	const __m256i kind = _mm256_sub_epi8(_mm256_setzero_si256(),
	                                     _mm256_add_epi8(dot, _mm256_add_epi8(dash, dash)));
	const __m256i at_notes = _mm256_max_epu8(before, _mm256_and_si256(sum, note));
	const uint32_t notes = static_cast<uint32_t>(_mm256_movemask_epi8(note));
	const unsigned low = notes & 0xFFFF, high = notes >> 16;

	const uint32_t mid =
	        silence_left(static_cast<unsigned>(_mm256_extract_epi8(sum, 15)),
	                     static_cast<unsigned>(_mm256_extract_epi8(at_notes, 15)), low, gap);
	const uint32_t end =
	        silence_left(static_cast<unsigned>(_mm256_extract_epi8(sum, 31)),
	                     static_cast<unsigned>(_mm256_extract_epi8(at_notes, 31)), high, mid);
	store_chunk_rows(_mm256_castsi256_si128(silence), _mm256_castsi256_si128(kind), low, gap,
	                 rows);
	store_chunk_rows(_mm256_extracti128_si256(silence, 1), _mm256_extracti128_si256(kind, 1),
	                 high, mid, rows + chunk_bytes);
	return end;
}

// Pairs of chunks while the silence leaves room for two, then single chunks.
DAHTONE_AVX2 __attribute__((flatten)) size_t
write_chunks_avx2(const fast_event_table &events, uint32_t &gap_ref, unsigned char *&p_ref,
                  const unsigned char *in, size_t i, size_t n)
{
	// In registers: a store of an event could otherwise be taken to change them.
	uint32_t gap = gap_ref;
	unsigned char *p = p_ref;
	uint16_t rows[4 * chunk_bytes];

	i = write_steps<2 * chunk_bytes, chunk_pair_rows>(events, gap, p, in, i, n, pair_gap_max,
	                                                  rows);
	i = write_steps<chunk_bytes, chunk_rows>(events, gap, p, in, i, n, chunk_gap_max, rows);
	gap_ref = gap;
	p_ref = p;
	return i;
}

} // namespace dahtone
#endif
