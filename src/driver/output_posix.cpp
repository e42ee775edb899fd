// output_posix: writing beside the old file and renaming, with cleanup on every path.
#include "driver/output.h"
#include "driver/posix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The output a signal handler must clean up after, while there is one.
static output_file *volatile live_output;

static void undo_output(output_file &out)
{
	struct stat now;

	switch (out.kind) {
	case output_stream:
		break;
	case output_replace:
		if (out.temp[0] != '\0')
			unlink(out.temp);
		out.temp[0] = '\0';
		break;
	case output_in_place:
		// Remove only the file this run made, and only while it is still there.
		if (out.created && lstat(out.path, &now) == 0 && same_file(now, out.st))
			unlink(out.path);
		else if (out.empty_on_failure && out.fd >= 0)
			(void)ftruncate(out.fd, 0);
		else if (out.empty_on_failure && stat(out.path, &now) == 0 &&
		         same_file(now, out.st))
			(void)truncate(out.path, 0);
		break;
	}
	if (out.fd >= 0 && out.fd != STDOUT_FILENO)
		close(out.fd);
	out.fd = -1;
}

static void clean_up_and_die(int sig)
{
	output_file *out = live_output;
	sigset_t set;

	if (out != nullptr)
		undo_output(*out);
	signal(sig, SIG_DFL);
	raise(sig);
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void guard_output_against_signals()
{
	struct sigaction act, old;

	std::memset(&act, 0, sizeof act);
	act.sa_handler = clean_up_and_die;
	sigemptyset(&act.sa_mask);
	for (int sig : cleanup_signals)
		sigaddset(&act.sa_mask, sig);
	for (int sig : cleanup_signals) {
		// A signal the caller ignores (nohup, a background job) stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(sig, &act, nullptr);
	}
#ifdef SIGXFSZ
	signal(SIGXFSZ, SIG_IGN); // then write() fails with EFBIG
#endif
}

// The directory of path, into dir (path_max bytes).
static void directory_of(const char *path, char *dir)
{
	const char *slash = std::strrchr(path, '/');

	if (slash == nullptr) {
		std::strcpy(dir, ".");
		return;
	}
	size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
	std::memcpy(dir, path, n);
	dir[n] = '\0';
}

// The file the new one will replace: the path itself, or the end of its links.
static int find_target(output_file &out, const char *path)
{
	struct stat st;

	if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
		return realpath(path, out.target) == nullptr ? -1 : 0;
	if (std::strlen(path) >= path_max) {
		errno = ENAMETOOLONG;
		return -1;
	}
	std::strcpy(out.target, path);
	return 0;
}

// An unnamed file is of use only if it can be given a name at the end.
static bool can_be_linked(int fd)
{
	char proc[64];
	struct stat st;

	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	return stat(proc, &st) == 0;
}

// The new file looks like the old one: owner and group where the user may
// set them, then the permission bits (a change of owner clears set-id bits,
// and so does a write by a user without privileges: so once more at the end).
static int keep_owner_and_mode(int fd, const struct stat &old, const struct stat &now)
{
	if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
	    fchown(fd, old.st_uid, old.st_gid) < 0)
		(void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
	return fchmod(fd, old.st_mode & 07777);
}

// The new file beside the target, into out; -1 and errno if the directory takes none.
static int make_temp_beside(output_file &out, const struct stat *old)
{
	char dir[path_max];
	sigset_t saved;
	int fd;

	directory_of(out.target, dir);
	hold_signals(saved);
	fd = open_unnamed(dir, O_WRONLY, 0666);
	if (fd >= 0 && !can_be_linked(fd)) {
		close(fd);
		fd = -1;
		errno = EOPNOTSUPP;
	}
	out.unnamed = fd >= 0;
	if (fd < 0 && errno == EOPNOTSUPP)
		fd = create_unique(dir, out.temp, O_WRONLY, 0666);
	out.fd = fd;
	out.kind = output_replace;
	out.replaces_old = old != nullptr;
	if (old != nullptr)
		out.old = *old;
	if (fd >= 0 && (fstat(fd, &out.st) < 0 ||
	                (old != nullptr && keep_owner_and_mode(fd, *old, out.st) < 0))) {
		undo_output(out);
		fd = -1;
	}
	release_signals(saved);
	return fd < 0 ? -1 : 0;
}

// With the old file open as fd (or none, -1), decides how to write the new one.
static open_result open_regular(output_file &out, const char *path, int fd)
{
	const bool exists = fd >= 0;
	const struct stat old = out.st;

	if (find_target(out, path) == 0 && make_temp_beside(out, exists ? &old : nullptr) == 0) {
		if (exists)
			close(fd);
		return open_ok;
	}
	// The directory takes no new file: write in place, emptied only when ready.
	out.kind = output_in_place;
	out.temp[0] = '\0';
	out.st = old;
	out.fd = fd;
	if (exists)
		return open_ok;
	out.fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
	if (out.fd < 0)
		return open_failed;
	out.created = out.empty_on_failure = true;
	if (fstat(out.fd, &out.st) < 0) {
		// Not known to be the file made here: leave it, empty.
		out.created = false;
		undo_output(out);
		return open_failed;
	}
	return open_ok;
}

static open_result open_any(output_file &out, const char *path, const input_file &in)
{
	int fd;

	if (names_standard_stream(path))
		fd = STDOUT_FILENO;
	else if ((fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno != ENOENT)
		return open_failed;
	if (fd >= 0 && fstat(fd, &out.st) < 0) {
		if (fd != STDOUT_FILENO)
			close(fd);
		return open_failed;
	}
	if (fd >= 0 && S_ISREG(out.st.st_mode) && S_ISREG(in.st.st_mode) &&
	    same_file(out.st, in.st)) {
		if (fd != STDOUT_FILENO)
			close(fd);
		return open_is_input;
	}
	if (fd == STDOUT_FILENO || (fd >= 0 && !S_ISREG(out.st.st_mode))) {
		out.fd = fd;
		return open_ok;
	}
	return open_regular(out, path, fd);
}

open_result open_output(output_file &out, const char *path, const input_file &in)
{
	out.path = path;
	out.fd = -1;
	out.kind = output_stream;
	out.created = out.empty_on_failure = out.unnamed = out.replaces_old = false;
	out.target[0] = out.temp[0] = '\0';
	std::memset(&out.st, 0, sizeof out.st);
	live_output = &out;
	open_result r = open_any(out, path, in);
	if (r != open_ok)
		live_output = nullptr;
	return r;
}

int ready_output(output_file &out)
{
	sigset_t saved;
	int r = 0;

	if (out.kind != output_in_place || out.created)
		return 0;
	hold_signals(saved);
	r = ftruncate(out.fd, 0);
	out.empty_on_failure = r == 0;
	release_signals(saved);
	return r;
}

// Gives an unnamed file a hidden name beside its target, for the rename.
static int name_unnamed(output_file &out)
{
	char proc[64], dir[path_max];

	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out.fd);
	directory_of(out.target, dir);
	for (unsigned attempt = 0; attempt < unique_name_tries; attempt++) {
		if (!make_unique_name(out.temp, dir, attempt))
			break;
		if (linkat(AT_FDCWD, proc, AT_FDCWD, out.temp, AT_SYMLINK_FOLLOW) == 0) {
			out.unnamed = false;
			return 0;
		}
		if (errno != EEXIST)
			break;
	}
	out.temp[0] = '\0';
	return -1;
}

static int finish_output(output_file &out)
{
	if (out.kind == output_replace && out.replaces_old &&
	    keep_owner_and_mode(out.fd, out.old, out.st) < 0)
		return -1;
	if (out.kind == output_replace && out.unnamed && name_unnamed(out) < 0)
		return -1;
	int fd = out.fd;
	out.fd = -1; // closed below, whatever close() says
	if (close(fd) < 0)
		return -1;
	if (out.kind == output_replace) {
		if (rename(out.temp, out.target) < 0)
			return -1;
		out.temp[0] = '\0';
	}
	return 0;
}

int commit_output(output_file &out)
{
	sigset_t saved;

	hold_signals(saved);
	int r = finish_output(out);
	int error = errno;
	if (r < 0)
		undo_output(out);
	live_output = nullptr;
	release_signals(saved);
	errno = error;
	return r;
}

void discard_output(output_file &out)
{
	sigset_t saved;

	hold_signals(saved);
	undo_output(out);
	live_output = nullptr;
	release_signals(saved);
}
