// messages_posix: every line the program says, on standard error.
#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A line of text: "dahtone: " first where named, the line feed added.
void put_line(bool named, const char *format, va_list ap)
{
	va_list again;
	char small[1024], small_safe[safe_line_max(sizeof small)];
	const size_t head = named ? program_prefix_length : 0;

	va_copy(again, ap);
	int n = std::vsnprintf(small + head, sizeof small - head, format, ap);
	size_t len = n < 0 ? 0 : head + static_cast<size_t>(n); // before the line feed
	char *line = small, *safe = small_safe;
	if (n >= 0 && len + 2 > sizeof small) {
		line = static_cast<char *>(std::malloc(len + 2));
		safe = static_cast<char *>(std::malloc(safe_line_max(len + 1)));
		if (line != nullptr && safe != nullptr) {
			std::vsnprintf(line + head, len - head + 1, format, again);
		} else { // out of memory: the line cut short, still one line
			std::free(line);
			std::free(safe);
			line = small;
			safe = small_safe;
			len = sizeof small - 2;
		}
	}
	va_end(again);
	if (n >= 0) {
		std::memcpy(line, program_prefix, head);
		line[len] = '\n';
		std::fwrite(safe, 1, safe_line(line, len + 1, safe), stderr);
	}
	if (line != small) {
		std::free(line);
		std::free(safe);
	}
}
