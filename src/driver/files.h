// files: the input stream and the standard descriptors, on any system.
#ifndef DAHTONE_DRIVER_FILES_H
#define DAHTONE_DRIVER_FILES_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// Room for any path the system resolves, a temporary file's name included.
constexpr size_t path_max = PATH_MAX;

// The counting pass reads fd. The writing pass reads it again from start or,
// when fd cannot be rewound (a pipe, a FIFO, a terminal), reads copy_fd: an
// unnamed file into which the counting pass put the bytes that matter.
struct input_file {
	const char *path; // as given, for messages
	int fd;
	int copy_fd;          // -1 while the input is read in place
	const char *copy_dir; // where the copy is made, for messages
	off_t start;          // where the bytes begin
	uint64_t size;        // bytes the writing pass is to read, of fd or of the copy
	struct stat st;
};

enum open_result { open_ok, open_failed, open_is_input };

#ifdef _WIN32
constexpr char null_device[] = "NUL";
#else
constexpr char null_device[] = "/dev/null";
#endif

// Fills whichever of descriptors 0, 1 and 2 are closed with the null device, opened
// so that using it fails as a closed descriptor would, so that no file of the
// run takes their place. -1 and errno if that cannot be done.
int fill_standard_descriptors();

// "-" names standard input or output, as the argument it is.
inline bool names_standard_stream(const char *path) { return path[0] == '-' && path[1] == '\0'; }

// "-" names standard input. Directories, descriptors not open for reading,
// and names of descriptors that were closed (/dev/stdin) are refused; a FIFO
// that output_path names too is the input (open_is_input), and is not
// opened: that would wait for a writer that never comes.
open_result open_input(input_file &in, const char *path, const char *output_path);
// Makes the copy, which vanishes with the run, in the user's temporary
// directory ($TMPDIR or /tmp; the temp folder on Windows) if the input needs
// one; -1 and errno on failure, with in.copy_dir naming the directory.
int prepare_input_copy(input_file &in);
void close_input(input_file &in);

#endif
