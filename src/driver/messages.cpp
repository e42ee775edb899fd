// messages: every line the program says, on standard error.
#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>

void say(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	std::vfprintf(stderr, format, ap);
	va_end(ap);
}
