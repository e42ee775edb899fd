/* morse-roundtrip: a text into a MIDI file with libdahtone, and back.

       morse-roundtrip TEXT OUT.mid

   Converts TEXT, plain text in UTF-8 as `dahtone -x` reads it, into a
   Standard MIDI File in memory, writes it to OUT.mid, then reads the Morse
   of those bytes back into text and prints it: "CQ DE DAHTONE" prints
   CQ DE DAHTONE. */
#include <dahtone.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *what, int code)
{
	fprintf(stderr, "morse-roundtrip: %s (%d)\n", what, code);
	return 1;
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "use: morse-roundtrip TEXT OUT.mid\n");
		return 2;
	}
	const unsigned char *text = (const unsigned char *)argv[1];
	size_t n = strlen(argv[1]);

	/* The defaults of a plain `dahtone in out`, reading letters. */
	struct dahtone_settings settings;
	dahtone_default_settings(&settings);
	settings.text = 1;

	/* The file's exact size first, then the file into a buffer that size. */
	uint64_t size;
	enum dahtone_result r = dahtone_measure(&settings, text, n, &size);
	if (r != DAHTONE_OK)
		return fail("can't measure the file", (int)r);
	if (size > SIZE_MAX)
		return fail("the file is too big for memory", DAHTONE_TOO_LONG);
	unsigned char *midi = malloc((size_t)size);
	size_t len;
	if (midi == NULL)
		return fail("out of memory", 0);
	r = dahtone_convert(&settings, text, n, midi, (size_t)size, &len);
	if (r != DAHTONE_OK)
		return fail("can't convert", (int)r);

	FILE *f = fopen(argv[2], "wb");
	if (f == NULL || fwrite(midi, 1, len, f) != len || fclose(f) != 0)
		return fail("can't write the file", 0);

	/* Reading it back: the work space is the caller's, its size fixed. */
	struct dahtone_decode_settings reading;
	dahtone_default_decode_settings(&reading);
	void *work = malloc(dahtone_decode_work_size());
	size_t cap = n + 2, got;
	unsigned char *out = malloc(cap);
	if (work == NULL || out == NULL)
		return fail("out of memory", 0);
	enum dahtone_decode_result d =
	        dahtone_decode(&reading, midi, len, work, out, cap, &got, NULL);
	if (d == DAHTONE_TEXT_NO_ROOM) {
		/* got says how long the text is: once more with room for it. */
		free(out);
		cap = got;
		out = malloc(cap);
		if (out == NULL)
			return fail("out of memory", 0);
		d = dahtone_decode(&reading, midi, len, work, out, cap, &got, NULL);
	}
	if (d != DAHTONE_DECODED)
		return fail("can't read the Morse back", (int)d);
	fwrite(out, 1, got, stdout); /* ends with a line feed */

	free(out);
	free(work);
	free(midi);
	return fflush(stdout) == 0 ? 0 : 1;
}
