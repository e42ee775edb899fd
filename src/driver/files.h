// files: opening the input and the output, and taking a failed output back.
#ifndef DAHTONE_DRIVER_FILES_H
#define DAHTONE_DRIVER_FILES_H

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

struct input_file {
	const char *path; // as given, for messages
	int fd;
	off_t start;   // where the bytes begin, for the second pass
	uint64_t size; // bytes the counting pass saw
	struct stat st;
};

struct output_file {
	const char *path;
	int fd;
	bool removable; // a regular file this run created or truncated
};

enum open_result { open_ok, open_failed, open_is_input };

open_result open_input(input_file &in, const char *path);
// Never truncates the input, even through a link: it compares first.
open_result open_output(output_file &out, const char *path, const input_file &in);
// After a failure: leaves no half-written file behind.
void discard_output(output_file &out);

#endif
