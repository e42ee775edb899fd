// posix: what the POSIX halves of files and output share.
#ifndef DAHTONE_DRIVER_POSIX_H
#define DAHTONE_DRIVER_POSIX_H

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

// The signals that end a run by default and that it cleans up after first.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Holds those signals back while a file comes into being or changes state, so
// that cleanup never sees it half done; release_signals() lets them in again.
void hold_signals(sigset_t &saved);
void release_signals(const sigset_t &saved);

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

#endif
