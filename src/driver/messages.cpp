// messages: every line the program says, on standard error, on any system.
#include "driver/messages.h"

void say(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	put_line(true, format, ap);
	va_end(ap);
}

void say_usage(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	put_line(false, format, ap);
	va_end(ap);
}
