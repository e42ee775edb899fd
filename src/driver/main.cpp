// dahtone: Morse code as text in, a Standard MIDI File out.
#include "driver/run.h"

#ifdef _WIN32
#include <cstdlib>
#include <cwchar>

#include "driver/windows.h"

// The arguments as Windows has them, in UTF-16, each passed on in UTF-8, so
// that no name is changed into one the code page can hold.
int wmain(int argc, wchar_t **wargv)
{
	char **argv =
	        static_cast<char **>(std::calloc(static_cast<size_t>(argc) + 1, sizeof *argv));
	if (argv == nullptr)
		return run_failed & 0xFF;
	for (int i = 0; i < argc; i++) {
		size_t cap = 3 * std::wcslen(wargv[i]) + 1; // enough for any unit
		argv[i] = static_cast<char *>(std::malloc(cap));
		if (argv[i] == nullptr || narrow(wargv[i], argv[i], cap) >= cap)
			return run_failed & 0xFF;
	}
	return dahtone_main(argc, argv) & 0xFF;
}
#else
// The status is the low 8 bits of what the run returns, on every system.
int main(int argc, char **argv) { return dahtone_main(argc, argv) & 0xFF; }
#endif
