// files_posix: the input stream, standard descriptors and temporary files on POSIX systems.
#include "driver/files.h"
#include "driver/io.h"
#include "driver/posix.h"
#include "driver/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#ifdef O_PATH
// Enough to name files in a directory, without the right to list it.
constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Linux follows at most 40 links in a path; so does this.
constexpr unsigned link_hops_max = 40;

static unsigned closed_at_start; // bit fd: descriptor fd was closed

int fill_standard_descriptors()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		closed_at_start |= 1u << fd;
		// The lowest free descriptor is this one, as the lower ones are open.
		int null_fd = open(null_device, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
		if (null_fd != fd) {
			int error = null_fd < 0 ? errno : EBADF;
			if (null_fd >= 0)
				close(null_fd);
			errno = error;
			return -1;
		}
	}
	return 0;
}

bool found_closed(int fd) { return fd >= 0 && fd <= 2 && (closed_at_start & 1u << fd) != 0; }

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directories whose entries are the run's own descriptors.
static bool lists_descriptors(const struct stat &dir)
{
	static const char *const fd_dirs[] = {"/proc/self/fd", "/proc/thread-self/fd", "/dev/fd"};
	struct stat st;

	for (const char *d : fd_dirs)
		if (stat(d, &st) == 0 && same_file(st, dir))
			return true;
	return false;
}

// A descriptor number written in decimal, or -1.
static int descriptor_number(const char *name)
{
	long n = 0;

	if (*name == '\0')
		return -1;
	for (const char *p = name; *p != '\0'; p++) {
		if (*p < '0' || *p > '9' || n > 1000000)
			return -1;
		n = n * 10 + (*p - '0');
	}
	return static_cast<int>(n);
}

// Splits path at its last slash: dir gets what is before it ("/" or "." if
// nothing is), name what follows. -1 and errno if either does not fit.
static int split_path(const char *path, char *dir, char *name, size_t name_size)
{
	const char *slash = std::strrchr(path, '/');
	const char *last = slash == nullptr ? path : slash + 1;
	size_t n = std::strlen(last);

	if (n >= name_size) {
		errno = ENAMETOOLONG;
		return -1;
	}
	std::memcpy(name, last, n + 1);
	if (slash == nullptr) {
		std::strcpy(dir, ".");
		return 0;
	}
	size_t d = slash == path ? 1 : static_cast<size_t>(slash - path);
	std::memcpy(dir, path, d);
	dir[d] = '\0';
	return 0;
}

// The kernel's protected_symlinks rule: in a sticky directory that anyone
// may write, only links of the user or of the directory's owner are followed.
static bool may_follow(const struct stat &dir, const struct stat &link)
{
	if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return true;
	return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

int resolve_path(resolved_path &r, const char *path)
{
	char at[path_max], dir[path_max];
	struct stat st;

	r.dir_fd = -1;
	r.descriptor = -1;
	if (std::strlen(path) >= sizeof at) {
		errno = ENAMETOOLONG;
		return -1;
	}
	std::strcpy(at, path);
	for (unsigned hop = 0;; hop++) {
		if (split_path(at, dir, r.name, sizeof r.name) < 0)
			return -1;
		// Relative to the directory of the link that led here.
		int fd = openat(r.dir_fd < 0 ? AT_FDCWD : r.dir_fd, dir, dir_flags);
		if (r.dir_fd >= 0)
			close_keeping_errno(r.dir_fd);
		r.dir_fd = fd;
		if (fd < 0 || fstat(fd, &r.dir) < 0)
			break;
		if (r.name[0] == '\0' || std::strcmp(r.name, ".") == 0 ||
		    std::strcmp(r.name, "..") == 0) {
			errno = EISDIR;
			break;
		}
		if ((r.descriptor = descriptor_number(r.name)) >= 0 && lists_descriptors(r.dir))
			return 0;
		r.descriptor = -1;
		if (fstatat(fd, r.name, &st, AT_SYMLINK_NOFOLLOW) < 0)
			return errno == ENOENT ? 0 : -1;
		if (!S_ISLNK(st.st_mode))
			return 0;
		if (hop == link_hops_max) {
			errno = ELOOP;
			break;
		}
		if (!may_follow(r.dir, st)) {
			errno = EACCES;
			break;
		}
		ssize_t n = readlinkat(fd, r.name, at, sizeof at);
		if (n < 0)
			break;
		if (static_cast<size_t>(n) >= sizeof at) {
			errno = ENAMETOOLONG;
			break;
		}
		at[n] = '\0';
	}
	if (r.dir_fd >= 0)
		close_keeping_errno(r.dir_fd);
	r.dir_fd = -1;
	return -1;
}

int open_unnamed(int dir_fd, int flags, mode_t mode)
{
#ifdef O_TMPFILE
	int fd = openat(dir_fd, ".", O_TMPFILE | flags | O_CLOEXEC, mode);
	// Older kernels and other file systems: EISDIR, EOPNOTSUPP, EINVAL.
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
		return fd;
#else
	(void)dir_fd;
	(void)flags;
	(void)mode;
#endif
	errno = EOPNOTSUPP;
	return -1;
}

void make_unique_name(char *name, unsigned attempt)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	// Knuth's multiplicative hash spreads the process id, the clock and the try.
	unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL ^
	                    static_cast<unsigned long>(now.tv_nsec) ^ attempt * 40503UL;
	std::snprintf(name, 64, ".dahtone-%08lx", mix & 0xFFFFFFFFUL);
}

int create_unique(int dir_fd, char *name, int flags, mode_t mode)
{
	for (unsigned attempt = 0; attempt < unique_name_tries; attempt++) {
		make_unique_name(name, attempt);
		int fd = openat(dir_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
		                mode);
		if (fd >= 0)
			return fd;
		if (errno != EEXIST)
			break;
	}
	name[0] = '\0';
	return -1;
}

static bool open_for_reading(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// A FIFO that the output names too: opening it to read would wait for a
// writer that never comes.
static bool fifo_is_output(const char *path, const char *output_path)
{
	struct stat in, out;

	return stat(path, &in) == 0 && S_ISFIFO(in.st_mode) &&
	       !names_standard_stream(output_path) && stat(output_path, &out) == 0 &&
	       same_file(in, out);
}

open_result open_input(input_file &in, const char *path, const char *output_path)
{
	resolved_path r;

	in.path = path;
	in.size = 0;
	in.copy_fd = -1;
	in.copy_dir = nullptr;
	if (names_standard_stream(path)) {
		in.fd = STDIN_FILENO;
	} else {
		// A name for a descriptor that was closed is as closed as it was.
		if (closed_at_start != 0 && resolve_path(r, path) == 0) {
			close(r.dir_fd);
			if (found_closed(r.descriptor))
				return open_failed;
		}
		if (fifo_is_output(path, output_path))
			return open_is_input;
		if ((in.fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC)) < 0)
			return open_failed;
	}
	if (!open_for_reading(in.fd) || fstat(in.fd, &in.st) < 0 || S_ISDIR(in.st.st_mode)) {
		if (in.fd != STDIN_FILENO)
			close(in.fd);
		return open_failed;
	}
	in.start = lseek(in.fd, 0, SEEK_CUR);
	return open_ok;
}

static bool can_be_read_again(const input_file &in)
{
	return S_ISREG(in.st.st_mode) && in.start >= 0;
}

// Where the copy goes: what the user's TMPDIR says, else /tmp.
static const char *scratch_dir()
{
	const char *dir = std::getenv("TMPDIR");
	return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

int prepare_input_copy(input_file &in)
{
	char name[64];
	sigset_t saved;

	if (can_be_read_again(in))
		return 0;
	in.copy_dir = scratch_dir();
	int dir_fd = open(in.copy_dir, dir_flags);
	if (dir_fd < 0)
		return -1;
	in.copy_fd = open_unnamed(dir_fd, O_RDWR, 0600);
	if (in.copy_fd < 0 && errno == EOPNOTSUPP) {
		// Named only for as long as no signal can end the run.
		hold_signals(saved);
		in.copy_fd = create_unique(dir_fd, name, O_RDWR, 0600);
		if (in.copy_fd >= 0)
			unlinkat(dir_fd, name, 0);
		release_signals(saved);
	}
	close_keeping_errno(dir_fd);
	return in.copy_fd < 0 ? -1 : 0;
}

void close_input(input_file &in)
{
	if (in.copy_fd >= 0)
		close(in.copy_fd);
	if (in.fd != STDIN_FILENO && in.fd >= 0)
		close(in.fd);
	in.copy_fd = in.fd = -1;
}
