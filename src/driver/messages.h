// messages: every line the program says, on standard error.
#ifndef DAHTONE_DRIVER_MESSAGES_H
#define DAHTONE_DRIVER_MESSAGES_H

#include <cstdarg>
#include <cstddef>

#include "convert/escape.h"

// What every line but the usage starts with.
constexpr char program_prefix[] = "dahtone: ";
constexpr size_t program_prefix_length = sizeof program_prefix - 1;

// printf-style, one whole line a call, written as "dahtone: " and the text
// and a line feed; names and values are UTF-8. Whatever bytes they hold, the
// line reaches the terminal as one line of text: a control character (a line
// feed too), an escape or a byte that is not UTF-8 is shown escaped.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char *format, ...);

// The same for the usage line, which is not prefixed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say_usage(const char *format, ...);

// What say() and say_usage() write through, each system its own (a console
// on Windows takes UTF-16): the line formatted, "dahtone: " first where
// named, then the line feed.
void put_line(bool named, const char *format, va_list ap);

// The room safe_line() needs for n bytes: no byte takes more than four.
constexpr size_t safe_line_max(size_t n) { return 4 * n + 1; }

// line[0 .. n) as say() writes it: escaped but for a line feed that ends it.
// Returns the length written into out.
inline size_t safe_line(const char *line, size_t n, char *out)
{
	size_t len = 0, used;
	size_t body = n > 0 && line[n - 1] == '\n' ? n - 1 : n;

	for (size_t i = 0; i < body; i += used)
		len += dahtone::escaped_unit(line + i, body - i, out + len, &used);
	if (body < n)
		out[len++] = '\n';
	return len;
}

#endif
