// output_posix: writing beside the old file and renaming, with cleanup on every path.
#include "driver/io.h"
#include "driver/output.h"
#include "driver/posix.h"
#include "driver/signals.h"
#include "driver/writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

// The output a signal handler must clean up after, while there is one.
static output_file *volatile live_output;

// Empties the file written in place, found by its identity, never by its name
// alone: another file may have taken the name meanwhile.
static void empty_own_file(const output_file &out)
{
	const output_system &s = out.sys;
	struct stat now;

	if (out.fd >= 0) {
		(void)ftruncate(out.fd, 0);
		return;
	}
	int fd = openat(s.dir_fd, s.target,
	                O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return;
	if (fstat(fd, &now) == 0 && same_file(now, s.st))
		(void)ftruncate(fd, 0);
	close(fd);
}

// Safe in a signal handler: it only removes, empties and closes, and
// leaves errno as it was, for the failure that called it.
static void undo_output(output_file &out)
{
	const output_system &s = out.sys;
	const int error = errno;
	struct stat now;

	switch (out.state) {
	case output_stream:
	case output_vanishing:
	case output_settled:
	case output_kept:
		break;
	case output_temp:
		unlinkat(s.dir_fd, s.temp, 0);
		break;
	case output_created:
		// Removed only while the name still leads to the file this run made.
		if (fstatat(s.dir_fd, s.target, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
		    same_file(now, s.st)) {
			unlinkat(s.dir_fd, s.target, 0);
			break;
		}
		empty_own_file(out);
		break;
	case output_emptied:
		empty_own_file(out);
		break;
	}
	if (out.fd > STDERR_FILENO)
		close(out.fd);
	out.fd = -1;
	out.state = output_settled;
	errno = error;
}

static void close_directory(output_file &out)
{
	if (out.sys.dir_fd >= 0)
		close_keeping_errno(out.sys.dir_fd);
	out.sys.dir_fd = -1;
}

static void undo_live_output()
{
	output_file *out = live_output;

	if (out != nullptr)
		undo_output(*out);
}

void guard_output_against_signals() { clean_up_on_signals(undo_live_output); }

// Whether writing to st (open as fd) would write over what the run reads
// from in: the same file or FIFO, or the same device unless it is a terminal
// or the null device, where what is written is never what is read. A socket
// carries each way apart, so it is never the input.
static bool is_input(const struct stat &st, int fd, const struct stat &in)
{
	struct stat null;

	if ((st.st_mode & S_IFMT) != (in.st_mode & S_IFMT))
		return false;
	if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))
		return same_file(st, in);
	if (S_ISBLK(st.st_mode))
		return st.st_rdev == in.st_rdev;
	if (S_ISCHR(st.st_mode))
		return st.st_rdev == in.st_rdev && !isatty(fd) &&
		       !(stat(null_device, &null) == 0 && S_ISCHR(null.st_mode) &&
		         null.st_rdev == st.st_rdev);
	return false;
}

// The errors of a directory that takes no new file from this user, or of a
// file system that cannot make one like the old file: then, and only then,
// the output is written in place.
static bool takes_no_new_file(int error)
{
	return error == EACCES || error == EPERM || error == EROFS || error == EOPNOTSUPP ||
	       error == ENOTSUP;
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

#ifdef __linux__
static const char access_acl[] = "system.posix_acl_access";

// Those a user may set on a file of their own: what sed -i keeps.
static bool copied_attribute(const char *name)
{
	return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, access_acl) == 0;
}

// The old file's access ACL and user attributes, after its mode. An ACL
// that the new file took from its directory's default goes: the old file's
// mode alone said who may read it.
static int copy_attributes(int from, int to)
{
	static char names[XATTR_LIST_MAX], value[XATTR_SIZE_MAX];

	ssize_t n = flistxattr(from, names, sizeof names);
	if (n < 0)
		return errno == ENOTSUP ? 0 : -1;
	if (fremovexattr(to, access_acl) < 0 && errno != ENODATA && errno != ENOTSUP)
		return -1;
	for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
		if (!copied_attribute(names + i))
			continue;
		ssize_t v = fgetxattr(from, names + i, value, sizeof value);
		if (v < 0 || fsetxattr(to, names + i, value, static_cast<size_t>(v), 0) < 0)
			return -1;
	}
	return 0;
}

// A directory where names can be added but none renamed over or removed.
static bool only_adds_names(int dir_fd)
{
	int flags = 0;
	int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool r = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;

	if (fd >= 0)
		close(fd);
	return r;
}
#else
static int copy_attributes(int, int) { return 0; }
static bool only_adds_names(int) { return false; }
#endif

// In a sticky directory only the owner of the file or of the directory (or
// root) may rename over a file.
static bool may_rename_over(const struct stat &dir, const struct stat &old)
{
	uid_t me = geteuid();

	return (dir.st_mode & S_ISVTX) == 0 || me == 0 || old.st_uid == me || dir.st_uid == me;
}

enum new_file_result { new_file_made, new_file_refused, new_file_failed };

// The new file beside the old one (old_fd, or -1 if there is none), with the
// old one's owner, mode and attributes.
static new_file_result make_new_file(output_file &out, int old_fd)
{
	const bool replaces = old_fd >= 0;
	// No one else may read it before it has the old file's mode.
	const mode_t mode = replaces ? 0600 : 0666;
	output_system &s = out.sys;
	new_file_result r = new_file_made;
	sigset_t saved;

	hold_signals(saved);
	int fd = open_unnamed(s.dir_fd, O_WRONLY, mode);
	if (fd >= 0 && !can_be_linked(fd)) {
		close(fd);
		fd = -1;
		errno = EOPNOTSUPP;
	}
	if (fd >= 0)
		out.state = output_vanishing;
	// A named file could not be removed where names are only added.
	if (fd < 0 && errno == EOPNOTSUPP && !s.link_only &&
	    (fd = create_unique(s.dir_fd, s.temp, O_WRONLY, mode)) >= 0)
		out.state = output_temp;
	out.fd = fd;
	out.replaces_old = replaces;
	if (fd < 0 || fstat(fd, &s.st) < 0 ||
	    (replaces &&
	     (keep_owner_and_mode(fd, s.old, s.st) < 0 || copy_attributes(old_fd, fd) < 0))) {
		undo_output(out);
		r = takes_no_new_file(errno) && (fd < 0 || replaces) ? new_file_refused
		                                                     : new_file_failed;
	}
	release_signals(saved);
	return r;
}

// Makes a missing file in place, the old one being fd; signals wait until
// the file is known to be this run's, so that cleanup can remove it.
static open_result open_in_place(output_file &out, int fd)
{
	output_system &s = out.sys;
	sigset_t saved;
	open_result r = open_ok;

	out.state = output_kept;
	out.replaces_old = s.link_only = false;
	s.st = s.old;
	out.fd = fd;
	if (fd >= 0)
		return open_ok;
	hold_signals(saved);
	// Exclusive: a file that another process made meanwhile is not this run's.
	out.fd = openat(s.dir_fd, s.target,
	                O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (out.fd < 0) {
		r = open_failed;
	} else {
		out.state = output_created;
		if (fstat(out.fd, &s.st) < 0) {
			// Not known to be the file made here: leave it, empty.
			out.state = output_emptied;
			undo_output(out);
			r = open_failed;
		}
	}
	release_signals(saved);
	return r;
}

// With the old file open as fd (or none, -1) in r's directory, decides how to
// write the new one.
static open_result open_regular(output_file &out, const resolved_path &r, int fd)
{
	const bool exists = fd >= 0;
	const bool append_only = only_adds_names(out.sys.dir_fd);

	out.sys.old = out.sys.st;
	if (exists && (append_only || !may_rename_over(r.dir, out.sys.old)))
		return open_in_place(out, fd);
	out.sys.link_only = !exists && append_only;
	switch (make_new_file(out, fd)) {
	case new_file_made:
		if (exists)
			close(fd);
		return open_ok;
	case new_file_failed:
		if (exists)
			close_keeping_errno(fd);
		return open_failed;
	case new_file_refused:
		break;
	}
	return open_in_place(out, fd);
}

// A pipe holds 64 KiB unless asked for more: a larger one takes each block
// in one write and lets the reader take as much at a time, with fewer
// wakeups on both sides. Only a hint, which the system may refuse, and never
// to make a pipe smaller; nothing else about the output changes.
#ifndef DAHTONE_PIPE_BYTES
#define DAHTONE_PIPE_BYTES (1 << 20)
#endif
constexpr int pipe_bytes = DAHTONE_PIPE_BYTES;

static void widen_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
	int now = fcntl(fd, F_GETPIPE_SZ);
	if (now >= 0 && now < pipe_bytes)
		(void)fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
#else
	(void)fd;
#endif
}

// Standard output, a descriptor, a device or a FIFO: written as it comes.
static open_result open_stream(output_file &out, int fd, const input_file &in)
{
	if (fstat(fd, &out.sys.st) < 0)
		return open_failed;
	if (is_input(out.sys.st, fd, in.st))
		return open_is_input;
	if (S_ISFIFO(out.sys.st.st_mode))
		widen_pipe(fd);
	out.state = output_stream;
	out.fd = fd;
	return open_ok;
}

static open_result open_any(output_file &out, const char *path, const input_file &in)
{
	resolved_path r;
	open_result result;

	if (names_standard_stream(path))
		return open_stream(out, STDOUT_FILENO, in);
	if (resolve_path(r, path) < 0)
		return open_failed;
	out.sys.dir_fd = r.dir_fd;
	if (r.descriptor >= 0) {
		// /dev/stdout and the like are written as "-" is: to the
		// descriptor itself, never renamed over nor emptied. One that
		// was closed stays so: with no descriptor, every write fails.
		close_directory(out);
		if (found_closed(r.descriptor)) {
			out.state = output_stream;
			return open_ok;
		}
		return open_stream(out, r.descriptor, in);
	}
	std::strcpy(out.sys.target, r.name);
	int fd = openat(r.dir_fd, r.name, O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 && errno != ENOENT)
		return open_failed;
	if (fd >= 0 && fstat(fd, &out.sys.st) < 0)
		result = open_failed;
	else if (fd >= 0 && !S_ISREG(out.sys.st.st_mode))
		result = open_stream(out, fd, in);
	else if (fd >= 0 && is_input(out.sys.st, fd, in.st))
		result = open_is_input;
	else
		return open_regular(out, r, fd);
	if (result != open_ok)
		close_keeping_errno(fd);
	close_directory(out);
	return result;
}

open_result open_output(output_file &out, const char *path, const input_file &in)
{
	out.path = path;
	out.fd = out.sys.dir_fd = -1;
	out.state = output_settled;
	out.replaces_old = out.sys.link_only = false;
	out.sys.target[0] = out.sys.temp[0] = '\0';
	std::memset(&out.sys.st, 0, sizeof out.sys.st);
	std::memset(&out.sys.old, 0, sizeof out.sys.old);
	live_output = &out;
	open_result r = open_any(out, path, in);
	if (r != open_ok) {
		live_output = nullptr;
		close_directory(out);
	}
	return r;
}

bool output_is_terminal(const output_file &out) { return out.fd >= 0 && isatty(out.fd) != 0; }

int ready_output(output_file &out)
{
	sigset_t saved;
	int r = 0;

	if (!output_is_in_place(out))
		return 0;
	// Of two runs writing in place, the one that gets here last writes last.
	// Without locks (ENOLCK) runs go on unlocked, as they always did there.
	while (flock(out.fd, LOCK_EX) < 0 && errno == EINTR)
		continue;
	if (out.state == output_created)
		return 0;
	hold_signals(saved);
	r = ftruncate(out.fd, 0);
	if (r == 0)
		out.state = output_emptied;
	release_signals(saved);
	return r;
}

// Gives an unnamed file its name: a hidden one for the rename, or where names
// are only added, the output's own.
static int name_unnamed(output_file &out)
{
	output_system &s = out.sys;
	char proc[64];

	std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out.fd);
	if (s.link_only) {
		if (linkat(AT_FDCWD, proc, s.dir_fd, s.target, AT_SYMLINK_FOLLOW) < 0)
			return -1;
		out.state = output_settled;
		return 0;
	}
	for (unsigned attempt = 0; attempt < unique_name_tries; attempt++) {
		make_unique_name(s.temp, attempt);
		if (linkat(AT_FDCWD, proc, s.dir_fd, s.temp, AT_SYMLINK_FOLLOW) == 0) {
			out.state = output_temp;
			return 0;
		}
		if (errno != EEXIST)
			break;
	}
	return -1;
}

static int sync_directory(int dir_fd)
{
	int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	if (fd < 0)
		return -1;
	int r = fsync(fd);
	close_keeping_errno(fd);
	return r;
}

static int finish_output(output_file &out)
{
	output_system &s = out.sys;
	const bool names_a_file = output_is_new_file(out) || out.state == output_created;

	if (out.replaces_old && keep_owner_and_mode(out.fd, s.old, s.st) < 0)
		return -1;
	// --sync: the bytes on disk before a name leads to them, then the name.
	if (out.sync && out.fd >= 0 && (S_ISREG(s.st.st_mode) || S_ISBLK(s.st.st_mode)) &&
	    fsync(out.fd) < 0)
		return -1;
	if (out.state == output_vanishing && name_unnamed(out) < 0)
		return -1;
	int fd = out.fd;
	out.fd = -1; // closed below, whatever close() says
	if (close(fd) < 0)
		return -1;
	if (out.state == output_temp) {
		if (renameat(s.dir_fd, s.temp, s.dir_fd, s.target) < 0)
			return -1;
		out.state = output_settled;
	}
	if (out.sync && names_a_file && sync_directory(s.dir_fd) < 0)
		return -1;
	return 0;
}

int commit_output(output_file &out)
{
	sigset_t saved;

	writer_stop();
	hold_signals(saved);
	int r = finish_output(out);
	if (r < 0)
		undo_output(out);
	else
		signals_end_in_success();
	live_output = nullptr;
	close_directory(out);
	release_signals(saved);
	return r;
}

void discard_output(output_file &out)
{
	sigset_t saved;

	writer_stop();
	hold_signals(saved);
	undo_output(out);
	live_output = nullptr;
	close_directory(out);
	release_signals(saved);
}
