// wide: unsigned 128-bit sums and products, for exact spacing and ramps.
#ifndef DAHTONE_MORSE_WIDE_H
#define DAHTONE_MORSE_WIDE_H

#include <cstdint>

namespace dahtone
{

// The compiler's own where it has one; elsewhere (32-bit x86) two 64-bit
// halves with the few operations the spacing and the ramps use. Both give
// the same values, so every platform writes the same bytes.
struct wide_pair {
	uint64_t hi, lo;

	constexpr wide_pair(uint64_t v = 0) : hi(0), lo(v) {}
	constexpr wide_pair(uint64_t h, uint64_t l) : hi(h), lo(l) {}
	explicit constexpr operator uint64_t() const { return lo; }
	explicit constexpr operator uint32_t() const { return static_cast<uint32_t>(lo); }
};

constexpr wide_pair operator+(wide_pair a, wide_pair b)
{
	return wide_pair(a.hi + b.hi + (a.lo + b.lo < a.lo ? 1 : 0), a.lo + b.lo);
}

constexpr wide_pair operator-(wide_pair a, wide_pair b)
{
	return wide_pair(a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo);
}

constexpr bool operator<(wide_pair a, wide_pair b)
{
	return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}

constexpr bool operator>=(wide_pair a, wide_pair b) { return !(a < b); }
constexpr bool operator==(wide_pair a, wide_pair b) { return a.hi == b.hi && a.lo == b.lo; }

// The full product of two 64-bit halves, by 32-bit quarters.
constexpr wide_pair multiply(uint64_t a, uint64_t b)
{
	const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
	const uint64_t low = a0 * b0, mid1 = a1 * b0, mid2 = a0 * b1, high = a1 * b1;
	const uint64_t mid = (low >> 32) + (mid1 & 0xFFFFFFFF) + (mid2 & 0xFFFFFFFF);
	return wide_pair(high + (mid1 >> 32) + (mid2 >> 32) + (mid >> 32),
	                 (mid << 32) | (low & 0xFFFFFFFF));
}

// Products wrap at 128 bits, as the compiler's do.
constexpr wide_pair operator*(wide_pair a, wide_pair b)
{
	wide_pair p = multiply(a.lo, b.lo);
	return wide_pair(p.hi + a.hi * b.lo + a.lo * b.hi, p.lo);
}

constexpr wide_pair operator<<(wide_pair a, unsigned n)
{
	return n == 0    ? a
	       : n >= 64 ? wide_pair(a.lo << (n - 64), 0)
	                 : wide_pair(a.hi << n | a.lo >> (64 - n), a.lo << n);
}

// Long division, a bit at a time: a rare step (a change of pace), not a loop's.
constexpr void divide(wide_pair a, wide_pair b, wide_pair &q, wide_pair &r)
{
	q = wide_pair(0);
	r = wide_pair(0);
	for (int i = 127; i >= 0; i--) {
		r = r << 1;
		r.lo |= (i >= 64 ? a.hi >> (i - 64) : a.lo >> i) & 1;
		if (r >= b) {
			r = r - b;
			if (i >= 64)
				q.hi |= uint64_t{1} << (i - 64);
			else
				q.lo |= uint64_t{1} << i;
		}
	}
}

constexpr wide_pair operator/(wide_pair a, wide_pair b)
{
	wide_pair q, r;
	divide(a, b, q, r);
	return q;
}

constexpr wide_pair operator%(wide_pair a, wide_pair b)
{
	wide_pair q, r;
	divide(a, b, q, r);
	return r;
}

constexpr wide_pair &operator+=(wide_pair &a, wide_pair b) { return a = a + b; }
constexpr wide_pair &operator/=(wide_pair &a, wide_pair b) { return a = a / b; }

#if defined(__SIZEOF_INT128__) && !defined(DAHTONE_PORTABLE_WIDE)
__extension__ typedef unsigned __int128 wide_uint;
#else
typedef wide_pair wide_uint;
#endif

} // namespace dahtone

#endif
