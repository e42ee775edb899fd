// io: reads and writes on descriptors that go on after interruptions.
#include "driver/io.h"

#include <cerrno>
#include <unistd.h>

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

void close_keeping_errno(int fd)
{
	const int error = errno;

	close(fd);
	errno = error;
}

int drain_to_fd(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	const int fd = *static_cast<const int *>(context);

	return write_all(fd, bytes, n) ? 0 : errno;
}
