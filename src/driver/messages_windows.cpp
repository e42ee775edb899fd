// messages_windows: every line the program says, on standard error, on Windows.
#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "driver/windows.h"

// Room for a message naming two of the longest paths, and for it escaped.
static char formatted[3 * utf8_path_max];
static char text[safe_line_max(sizeof formatted)];
static wchar_t wide[sizeof text];

// A console shows UTF-16 as it is, whatever its code page; a file or a pipe
// gets UTF-8. "dahtone: " first where named, the line feed added.
void put_line(bool named, const char *format, va_list ap)
{
	const size_t head = named ? program_prefix_length : 0;
	DWORD mode;

	std::memcpy(formatted, program_prefix, head);
	int n = std::vsnprintf(formatted + head, sizeof formatted - head, format, ap);
	if (n < 0)
		return;
	size_t body = head + static_cast<size_t>(n);
	if (body > sizeof formatted - 2)
		body = sizeof formatted - 2; // cut short, still one line
	formatted[body] = '\n';
	size_t len = safe_line(formatted, body + 1, text);
	HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
	if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) {
		std::fwrite(text, 1, len, stderr);
		return;
	}
	size_t units = widen(text, len, wide, sizeof wide / sizeof wide[0]);
	if (units == SIZE_MAX) { // cut short in the middle of a character
		std::fwrite(text, 1, len, stderr);
		return;
	}
	// In pieces: older consoles refuse a write of more than 64 KiB.
	for (size_t done = 0; done < units;) {
		DWORD piece = units - done > 8192 ? 8192 : static_cast<DWORD>(units - done), wrote;
		if (piece == 8192 && wide[done + piece - 1] >= 0xD800 &&
		    wide[done + piece - 1] < 0xDC00)
			piece--; // never half a surrogate pair
		if (!WriteConsoleW(h, wide + done, piece, &wrote, nullptr) || wrote == 0)
			return;
		done += wrote;
	}
}
