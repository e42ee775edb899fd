// line_out: one line of a message built into a caller's buffer.
#include "convert/line_out.h"

#include <cstring>

namespace dahtone
{

void put(line_out &o, const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++, o.len++)
		if (o.len + 1 < o.cap)
			o.buf[o.len] = s[i];
}

void put(line_out &o, const char *s) { put(o, s, std::strlen(s)); }

void put_number(line_out &o, uint64_t v)
{
	char digits[20];
	size_t n = 0;

	do
		digits[sizeof digits - ++n] = static_cast<char>('0' + v % 10);
	while ((v /= 10) != 0);
	put(o, digits + sizeof digits - n, n);
}

void put_thousandths(line_out &o, uint64_t v)
{
	put_number(o, v / 1000);
	unsigned part = static_cast<unsigned>(v % 1000);
	if (part == 0)
		return;
	char d[4] = {'.', static_cast<char>('0' + part / 100),
	             static_cast<char>('0' + part / 10 % 10), static_cast<char>('0' + part % 10)};
	size_t n = 4;
	while (d[n - 1] == '0')
		n--;
	put(o, d, n);
}

size_t finish(line_out &o)
{
	if (o.cap > 0)
		o.buf[o.len < o.cap ? o.len : o.cap - 1] = '\0';
	return o.len;
}

} // namespace dahtone
