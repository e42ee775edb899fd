// make_morse: writes N bytes of deterministic, realistic Morse text to stdout.
#include <cstdio>
#include <cstdlib>

#include "morse_text.h"

int main(int argc, char **argv)
{
	static char buf[1 << 16];
	morse_text text;

	if (argc != 2) {
		std::fputs("use: make_morse bytes\n", stderr);
		return 1;
	}
	for (uint64_t left = std::strtoull(argv[1], nullptr, 10); left > 0;) {
		size_t n = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
		morse_text_fill(text, buf, n);
		if (std::fwrite(buf, 1, n, stdout) != n)
			return 1;
		left -= n;
	}
	return std::fclose(stdout) == 0 ? 0 : 1;
}
