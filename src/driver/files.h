// files: opening the input, and the temporary files both streams may need.
#ifndef DAHTONE_DRIVER_FILES_H
#define DAHTONE_DRIVER_FILES_H

#include <climits>
#include <csignal>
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

// Fills whichever of descriptors 0, 1 and 2 are closed with /dev/null, opened
// so that using it fails as a closed descriptor would, so that no file of the
// run takes their place. -1 if that cannot be done.
int fill_standard_descriptors();

// The signals that end a run by default and that it cleans up after first.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Holds those signals back while a file comes into being or changes state, so
// that cleanup never sees it half done; release_signals() lets them in again.
void hold_signals(sigset_t &saved);
void release_signals(const sigset_t &saved);

bool names_standard_stream(const char *path);
bool same_file(const struct stat &a, const struct stat &b);

// Names drawn before giving up: each collides only with a file of the same
// hidden name, so more than a few failures mean something else is wrong.
constexpr unsigned unique_name_tries = 100;

// A new file in dir with no name, so that nothing is left behind however the
// process ends; -1 with errno where the file system has no such files.
int open_unnamed(const char *dir, int flags, mode_t mode);
// A new file in dir under a hidden name that no file had, written into name
// (path_max bytes); -1 with errno.
int create_unique(const char *dir, char *name, int flags, mode_t mode);
// Writes into name (path_max bytes) a hidden name in dir that is unlikely to
// be taken; the attempt number varies it. False if it would be too long.
bool make_unique_name(char *name, const char *dir, unsigned attempt);

// "-" names standard input. Directories, and descriptors not open for
// reading, are refused.
open_result open_input(input_file &in, const char *path);
// Makes the unnamed copy in $TMPDIR (or /tmp) if the input needs one; -1 and
// errno on failure, with in.copy_dir naming the directory either way.
int prepare_input_copy(input_file &in);
void close_input(input_file &in);

#endif
