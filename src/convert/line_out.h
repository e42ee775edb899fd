// line_out: one line of a message built into a caller's buffer.
#ifndef DAHTONE_CONVERT_LINE_OUT_H
#define DAHTONE_CONVERT_LINE_OUT_H

#include <cstddef>
#include <cstdint>

namespace dahtone
{

// Built as snprintf() builds one: cut short where it does not fit, its whole
// length counted all the same.
struct line_out {
	char *buf;
	size_t cap, len;
};

void put(line_out &o, const char *s, size_t n);
void put(line_out &o, const char *s);
void put_number(line_out &o, uint64_t v);
// Thousandths as the shortest decimal that says them: 18, 11.52, 12.5.
void put_thousandths(line_out &o, uint64_t v);
// Ends the line with a NUL where it stops; returns its whole length.
size_t finish(line_out &o);

} // namespace dahtone

#endif
