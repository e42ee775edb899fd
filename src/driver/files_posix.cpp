// files_posix: the input stream, standard descriptors and temporary files on POSIX systems.
#include "driver/files.h"
#include "driver/posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int fill_standard_descriptors()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// The lowest free descriptor is this one, as the lower ones are open.
		int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
		if (null_fd != fd) {
			if (null_fd >= 0)
				close(null_fd);
			return -1;
		}
	}
	return 0;
}

void hold_signals(sigset_t &saved)
{
	sigset_t set;

	sigemptyset(&set);
	for (int sig : cleanup_signals)
		sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, &saved);
}

void release_signals(const sigset_t &saved) { sigprocmask(SIG_SETMASK, &saved, nullptr); }

bool names_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_unnamed(const char *dir, int flags, mode_t mode)
{
#ifdef O_TMPFILE
	int fd = open(dir, O_TMPFILE | flags | O_CLOEXEC, mode);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
		return fd;
#else
	(void)dir;
	(void)flags;
	(void)mode;
#endif
	errno = EOPNOTSUPP;
	return -1;
}

bool make_unique_name(char *name, const char *dir, unsigned attempt)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	// Knuth's multiplicative hash spreads the process id, the clock and the try.
	unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL ^
	                    static_cast<unsigned long>(now.tv_nsec) ^ attempt * 40503UL;
	int n = std::snprintf(name, path_max, "%s/.dahtone-%08lx", dir, mix & 0xFFFFFFFFUL);
	return n > 0 && static_cast<size_t>(n) < path_max;
}

int create_unique(const char *dir, char *name, int flags, mode_t mode)
{
	for (unsigned attempt = 0; attempt < unique_name_tries; attempt++) {
		if (!make_unique_name(name, dir, attempt)) {
			errno = ENAMETOOLONG;
			break;
		}
		int fd = open(name, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	name[0] = '\0';
	return -1;
}

static bool open_for_reading(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

open_result open_input(input_file &in, const char *path)
{
	in.path = path;
	in.size = 0;
	in.copy_fd = -1;
	in.copy_dir = nullptr;
	if (names_standard_stream(path))
		in.fd = STDIN_FILENO;
	else if ((in.fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC)) < 0)
		return open_failed;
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
	char name[path_max];
	sigset_t saved;

	if (can_be_read_again(in))
		return 0;
	in.copy_dir = scratch_dir();
	in.copy_fd = open_unnamed(in.copy_dir, O_RDWR, 0600);
	if (in.copy_fd < 0 && errno == EOPNOTSUPP) {
		// Named only for as long as no signal can end the run.
		hold_signals(saved);
		in.copy_fd = create_unique(in.copy_dir, name, O_RDWR, 0600);
		if (in.copy_fd >= 0)
			unlink(name);
		release_signals(saved);
	}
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
