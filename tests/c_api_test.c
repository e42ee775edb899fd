/* c_api_test: the one-shot entry, called from C as a C program would. */
#include <stdio.h>
#include <string.h>

#include "convert/dahtone.h"

static int checks, failures;

static void check(int ok, const char *what)
{
	checks++;
	if (!ok) {
		fprintf(stderr, "c_api_test: %s\n", what);
		failures++;
	}
}

/* "... --- ...\n" at speed 90 on the default voice, byte by byte from the
   Standard MIDI File format: header, track, tempo 555,555 = 08 7A 23. */
static const unsigned char sos_90[] = {
	0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF0,
	0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x50,
	0x00, 0xFF, 0x51, 0x03, 0x08, 0x7A, 0x23, 0x00, 0xC0, 0x50, 0x00, 0xFF, 0x20, 0x01, 0x00,
	0x00, 0x90, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00,
	0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x5A, 0x45, 0x64, 0x5A, 0x45, 0x00,
	0x1E, 0x45, 0x64, 0x5A, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x5A, 0x45, 0x00,
	0x5A, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00,
	0x1E, 0x45, 0x64, 0x1E, 0x45, 0x00, 0x78, 0x45, 0x00, 0x1E, 0x45, 0x00,
	0x00, 0xFF, 0x2F, 0x00,
};

int main(void)
{
	const unsigned char sos[] = "... --- ...\n";
	struct dahtone_settings s;
	unsigned char out[256];
	uint64_t size = 0;
	size_t len = 0;

	dahtone_default_settings(&s);
	s.tempo = dahtone_tempo_for_speed_text("90");
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_OK, "measure");
	check(size == sizeof sos_90, "measured size");
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) == DAHTONE_OK,
	      "convert");
	check(len == sizeof sos_90 && memcmp(out, sos_90, len) == 0, "the file's bytes");

	/* One byte short: refused, and not one byte past the room is touched. */
	memset(out, 0xA5, sizeof out);
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof sos_90 - 1, &len) ==
	              DAHTONE_NO_ROOM,
	      "a buffer one byte short");
	check(len == 0 && out[sizeof sos_90 - 1] == 0xA5, "nothing past the room");

	/* Settings out of range are refused before anything is written. */
	s.velocity = 0;
	check(dahtone_convert(&s, sos, sizeof sos - 1, out, sizeof out, &len) ==
	              DAHTONE_BAD_SETTINGS,
	      "velocity 0");
	dahtone_default_settings(&s);
	s.tempo = 0x1000000;
	check(dahtone_measure(&s, sos, sizeof sos - 1, &size) == DAHTONE_BAD_SETTINGS,
	      "a tempo wider than 24 bits");

	printf("%d passed, %d failed\n", checks - failures, failures);
	return failures != 0;
}
