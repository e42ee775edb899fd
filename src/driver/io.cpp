// io: reads and writes on descriptors that go on after interruptions.
#include "driver/io.h"

#include <cerrno>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

// Wraps descriptor calls so that interrupted reads and writes are repeated and partial writes
// carried on, with failures left in errno. write_all() does the work for drain_to_fd() and for
// write_at() on Windows.
ssize_t read_some(int fd, unsigned char *buf, size_t cap)
{
	ssize_t n;

	do
		n = read(fd, buf, cap);
	while (n < 0 && errno == EINTR);
	return n;
}

bool write_all(int fd, const unsigned char *buf, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, buf, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return false;
		buf += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

int write_at(int fd, uint64_t at, const unsigned char *bytes, size_t n)
{
#ifdef _WIN32
	// Seeking moves the descriptor's position, which pwrite() below leaves alone, so callers
	// cannot count on the position afterwards.
	if (_lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0)
		return -1;
	return write_all(fd, bytes, n) ? 0 : -1;
#else
	while (n > 0) {
		ssize_t done = pwrite(fd, bytes, n, static_cast<off_t>(at));
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0)
			return -1;
		bytes += done;
		at += static_cast<uint64_t>(done);
		n -= static_cast<size_t>(done);
	}
	return 0;
#endif
}

void close_keeping_errno(int fd)
{
	const int error = errno;

	close(fd);
	errno = error;
}

// Everything is written before returning, so the last two parameters go unused.
int drain_to_fd(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	const int fd = *static_cast<const int *>(context);

	return write_all(fd, bytes, n) ? 0 : errno;
}
