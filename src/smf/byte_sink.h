// byte_sink: a fixed buffer in front of a file descriptor, or a memory-only buffer.
#ifndef DAHTONE_SMF_BYTE_SINK_H
#define DAHTONE_SMF_BYTE_SINK_H

#include <cstddef>
#include <cstdint>

// The output is written strictly front to back. Bytes gather in `buf` and go
// to `fd` when it fills up or on sink_flush(). After the first failed write the
// sink keeps `error` (an errno value) and quietly drops everything that
// follows, so callers check once, at the end, instead of after every byte.
// With fd < 0 the buffer is the whole output: running out of room is an error.
struct byte_sink {
	unsigned char *buf;
	size_t cap;
	size_t len;
	int fd;
	uint64_t drained; // bytes already handed to fd
	int error;
};

void sink_open_fd(byte_sink &out, int fd, unsigned char *buf, size_t cap);
void sink_open_memory(byte_sink &out, unsigned char *buf, size_t cap);

// Writes out what is buffered; false once any write has failed.
bool sink_flush(byte_sink &out);

// Empties the buffer (writing it out) and returns its start. On a failed
// sink the buffer is scratch that is never written out.
unsigned char *sink_drain(byte_sink &out);

// Makes room for n bytes (n <= cap) and returns where they go.
inline unsigned char *sink_reserve(byte_sink &out, size_t n)
{
	if (out.cap - out.len < n)
		return sink_drain(out);
	return out.buf + out.len;
}

inline void sink_commit(byte_sink &out, size_t n) { out.len += n; }

inline void sink_put(byte_sink &out, const unsigned char *bytes, size_t n)
{
	unsigned char *p = sink_reserve(out, n);
	for (size_t i = 0; i < n; i++)
		p[i] = bytes[i];
	sink_commit(out, n);
}

// Writes all n bytes to fd, going on after interruptions; false with errno set.
bool write_all(int fd, const unsigned char *buf, size_t n);

// Bytes accepted so far, written out or still buffered.
inline uint64_t sink_total(const byte_sink &out) { return out.drained + out.len; }

#endif
