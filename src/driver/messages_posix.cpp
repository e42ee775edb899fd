// messages_posix: every line the program says, on standard error.
#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void say(const char *format, ...)
{
	va_list ap, again;
	char small[1024], small_safe[4 * sizeof small];

	va_start(ap, format);
	va_copy(again, ap);
	int n = std::vsnprintf(small, sizeof small, format, ap);
	va_end(ap);
	char *line = small, *safe = small_safe;
	if (n >= 0 && static_cast<size_t>(n) >= sizeof small) {
		line = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
		safe = static_cast<char *>(std::malloc(safe_line_max(static_cast<size_t>(n))));
		if (line != nullptr && safe != nullptr) {
			std::vsnprintf(line, static_cast<size_t>(n) + 1, format, again);
		} else { // out of memory: the line cut short, still one line
			std::free(line);
			std::free(safe);
			line = small;
			safe = small_safe;
			n = sizeof small - 1;
			small[n - 1] = '\n';
		}
	}
	va_end(again);
	if (n > 0)
		std::fwrite(safe, 1, safe_line(line, static_cast<size_t>(n), safe), stderr);
	if (line != small) {
		std::free(line);
		std::free(safe);
	}
}
