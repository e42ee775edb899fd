// byte_sink: buffered, checked, front-to-back output.
#include "smf/byte_sink.h"

#include <cerrno>
#include <unistd.h>

void sink_open_fd(byte_sink &out, int fd, unsigned char *buf, size_t cap)
{
	out.buf = buf;
	out.cap = cap;
	out.len = 0;
	out.fd = fd;
	out.drained = 0;
	out.error = 0;
}

void sink_open_memory(byte_sink &out, unsigned char *buf, size_t cap)
{
	sink_open_fd(out, -1, buf, cap);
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

bool sink_flush(byte_sink &out)
{
	if (out.error == 0 && out.len > 0) {
		if (out.fd < 0)
			return true; // memory sink: the buffer is the destination
		if (!write_all(out.fd, out.buf, out.len))
			out.error = errno;
	}
	if (out.fd >= 0) {
		out.drained += out.len;
		out.len = 0;
	}
	return out.error == 0;
}

unsigned char *sink_drain(byte_sink &out)
{
	if (out.fd < 0) {
		// Memory sink full: remember the failure and reuse the buffer as scratch.
		if (out.error == 0)
			out.error = ENOSPC;
		out.drained += out.len;
		out.len = 0;
		return out.buf;
	}
	sink_flush(out);
	return out.buf;
}
