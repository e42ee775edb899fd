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

static void write_all_or_fail(byte_sink &out)
{
	size_t off = 0;

	while (off < out.len) {
		ssize_t n = write(out.fd, out.buf + off, out.len - off);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			out.error = errno;
			return;
		}
		off += static_cast<size_t>(n);
	}
}

bool sink_flush(byte_sink &out)
{
	if (out.error == 0 && out.len > 0) {
		if (out.fd < 0)
			return true; // memory sink: the buffer is the destination
		write_all_or_fail(out);
	}
	if (out.fd >= 0) {
		out.drained += out.len;
		out.len = 0;
	}
	return out.error == 0;
}

unsigned char *sink_drain_for(byte_sink &out, size_t n)
{
	if (out.fd < 0) {
		// Memory sink full: remember the failure and recycle the tail as scratch.
		if (out.error == 0)
			out.error = ENOSPC;
		out.drained += out.len;
		out.len = 0;
		return out.buf;
	}
	sink_flush(out);
	(void)n;
	return out.buf;
}
