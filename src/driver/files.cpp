// files: the two streams of a run, opened and released with care.
#include "driver/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Opens a run's input and output, "-" standing for the standard streams, and undoes an output that
// fails. The input must be opened first: its recorded stat data and start offset decide whether
// prepare_input_copy() makes a scratch file, and let open_output() recognise the same file under
// another name. An existing output is emptied only after that check, and the removable flag tells
// discard_output() whether the path may be touched.
static bool names_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

open_result open_input(input_file &in, const char *path)
{
	in.path = path;
	in.size = 0;
	in.copy_fd = -1;
	if (names_standard_stream(path))
		in.fd = STDIN_FILENO;
	else if ((in.fd = open(path, O_RDONLY | O_CLOEXEC)) < 0)
		return open_failed;
	if (fstat(in.fd, &in.st) < 0 || S_ISDIR(in.st.st_mode)) {
		if (in.fd != STDIN_FILENO)
			close(in.fd);
		return open_failed;
	}
	// A pipe or terminal cannot seek and leaves -1 here, which makes can_be_read_again() false; a
	// redirected standard input may start past 0.
	in.start = lseek(in.fd, 0, SEEK_CUR);
	return open_ok;
}

static bool can_be_read_again(const input_file &in)
{
	return S_ISREG(in.st.st_mode) && in.start >= 0;
}

// A file with no name: nothing is left behind however the process ends.
static int open_unnamed_file()
{
	const char *dir = std::getenv("TMPDIR");
	char path[4096];
	int fd;

	if (dir == nullptr || *dir == '\0')
		dir = "/tmp";
#ifdef O_TMPFILE
	fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	// Only these errors mean O_TMPFILE is not supported here and lead to mkstemp(); another, such
	// as EACCES, is returned with errno intact.
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
		return fd;
#endif
	if (std::snprintf(path, sizeof path, "%s/dahtone-XXXXXX", dir) >=
	    static_cast<int>(sizeof path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if ((fd = mkstemp(path)) >= 0)
		unlink(path);
	return fd;
}

int prepare_input_copy(input_file &in)
{
	if (can_be_read_again(in))
		return 0;
	in.copy_fd = open_unnamed_file();
	return in.copy_fd < 0 ? -1 : 0;
}

void close_input(input_file &in)
{
	if (in.copy_fd >= 0)
		close(in.copy_fd);
	if (in.fd != STDIN_FILENO)
		close(in.fd);
	in.copy_fd = in.fd = -1;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens without truncating; tells whether this call made the file.
static int open_or_create(const char *path, bool &created)
{
	for (int tries = 0; tries < 2; tries++) {
		int fd = open(path, O_WRONLY | O_CLOEXEC);
		if (fd >= 0 || errno != ENOENT) {
			created = false;
			return fd;
		}
		// O_EXCL makes success proof that this call created the file. EEXIST means it appeared
		// since the first open, so the loop tries that open again.
		fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST) {
			created = fd >= 0;
			return fd;
		}
	}
	return -1; // raced twice with another process making and removing it
}

open_result open_output(output_file &out, const char *path, const input_file &in)
{
	struct stat st;
	bool created = false;

	out.path = path;
	out.removable = false;
	if (names_standard_stream(path))
		out.fd = STDOUT_FILENO;
	else if ((out.fd = open_or_create(path, created)) < 0)
		return open_failed;
	out.removable = created;
	if (fstat(out.fd, &st) < 0) {
		discard_output(out);
		return open_failed;
	}
	// Must precede ftruncate(), which would destroy the input. An existing file is not yet
	// removable, so discarding only closes it.
	if (S_ISREG(st.st_mode) && S_ISREG(in.st.st_mode) && same_file(st, in.st)) {
		discard_output(out);
		return open_is_input;
	}
	if (S_ISREG(st.st_mode) && out.fd != STDOUT_FILENO && !created) {
		if (ftruncate(out.fd, 0) < 0) {
			discard_output(out);
			return open_failed;
		}
		// The old contents are gone from here on, so a later discard may remove the file.
		out.removable = true;
	}
	return open_ok;
}

void discard_output(output_file &out)
{
	struct stat st;

	if (out.removable) {
		// Through a symbolic link, empty the file rather than remove the link.
		if (lstat(out.path, &st) == 0 && S_ISLNK(st.st_mode))
			(void)truncate(out.path, 0);
		else
			(void)unlink(out.path);
	}
	if (out.fd >= 0 && out.fd != STDOUT_FILENO)
		close(out.fd);
	out.fd = -1;
}
