// posix: what the POSIX halves of files and output share.
#ifndef DAHTONE_DRIVER_POSIX_H
#define DAHTONE_DRIVER_POSIX_H

#include <sys/stat.h>
#include <sys/types.h>

bool same_file(const struct stat &a, const struct stat &b);

// Whether descriptor fd (0, 1 or 2) was closed when the run began.
bool found_closed(int fd);

// Where a path leads: the directory that holds its last name, open, and that
// name, with the symbolic links at its end followed here (as open() would).
struct resolved_path {
	int dir_fd;      // -1 on failure
	char name[256];  // the last name in dir_fd; it may not exist
	int descriptor;  // the path names one of the run's descriptors (/dev/fd/N): N, else -1
	struct stat dir; // the directory
};

// Fills r; -1 and errno if a directory on the way is missing or refused,
// the path ends in a directory, or a link in a sticky directory that anyone
// may write belongs to neither the user nor the directory's owner (the
// rule of Linux's protected_symlinks). The caller closes r.dir_fd.
int resolve_path(resolved_path &r, const char *path);

// Names drawn before giving up: each collides only with a file of the same
// hidden name, so more than a few failures mean something else is wrong.
constexpr unsigned unique_name_tries = 100;

// A new file in dir_fd with no name, so that nothing is left behind however
// the process ends; -1 with errno (EOPNOTSUPP where the file system has no
// such files).
int open_unnamed(int dir_fd, int flags, mode_t mode);
// A new file in dir_fd under a hidden name that no file had, written into
// name (64 bytes); -1 with errno, EEXIST if every name drawn was taken.
int create_unique(int dir_fd, char *name, int flags, mode_t mode);
// Writes into name (64 bytes) a hidden name that is unlikely to be taken;
// the attempt number varies it.
void make_unique_name(char *name, unsigned attempt);

#endif
