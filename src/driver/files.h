// files: opening the input and the output, and taking a failed output back.
#ifndef DAHTONE_DRIVER_FILES_H
#define DAHTONE_DRIVER_FILES_H

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// The counting pass reads fd. The writing pass reads it again from start or,
// when fd cannot be rewound (a pipe, a FIFO, a terminal), reads copy_fd: an
// unnamed file that the counting pass filled with what it read.
struct input_file {
	const char *path; // as given, for messages
	int fd;
	int copy_fd;   // -1 while the input is read in place
	off_t start;   // where the bytes begin
	uint64_t size; // bytes the counting pass saw
	struct stat st;
};

struct output_file {
	const char *path;
	int fd;
	bool removable; // a regular file this run created or truncated
};

enum open_result { open_ok, open_failed, open_is_input };

// "-" names standard input. Directories are refused.
open_result open_input(input_file &in, const char *path);
// Makes the unnamed copy in $TMPDIR (or /tmp) if the input needs one; -1 and
// errno on failure.
int prepare_input_copy(input_file &in);
void close_input(input_file &in);
// "-" names standard output. Never truncates the input, even through a link:
// it compares first.
open_result open_output(output_file &out, const char *path, const input_file &in);
// After a failure: leaves no half-written file behind.
void discard_output(output_file &out);

#endif
