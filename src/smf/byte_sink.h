// byte_sink: a fixed buffer, drained by its owner or kept whole in memory.
#ifndef DAHTONE_SMF_BYTE_SINK_H
#define DAHTONE_SMF_BYTE_SINK_H

#include <cstddef>
#include <cstdint>

namespace dahtone
{

// Hands n bytes on; returns 0, or a nonzero code that the sink keeps. The
// core never looks inside the code: for the driver it is an errno value.
// A drain that writes the bytes while the sink fills on may put in *next
// another buffer of the sink's capacity to fill meanwhile (left alone, the
// same buffer is filled again), and may report a failure of earlier bytes
// late. With `all` (from sink_flush()) it returns only once every byte it
// was ever given is out, or has failed.
typedef int (*sink_drain_fn)(void *context, const unsigned char *bytes, size_t n, bool all,
                             unsigned char **next);

// The error of a memory sink that ran out of room.
constexpr int sink_full = -1;

// Room for the longest run of bytes reserved at once, after a failure.
// It is large enough for the fast loops to go on through it.
constexpr size_t sink_spill_bytes = 512;

// The output is written strictly front to back. Bytes gather in `buf` and go
// to `drain` when it fills up or on sink_flush(). With no drain the buffer is
// the whole output, and running out of room is an error. After the first
// failure the sink keeps `error` and drops everything that follows into
// `spill`, so callers check once, at the end, instead of after every byte;
// the owner's buffer is never written past its capacity or before its end.
struct byte_sink {
	unsigned char *buf;
	size_t cap;
	size_t len;
	sink_drain_fn drain;
	void *drain_context;
	uint64_t drained; // bytes accepted before those in buf
	int error;
	unsigned char spill[sink_spill_bytes];
};

void sink_open(byte_sink &out, unsigned char *buf, size_t cap, sink_drain_fn drain, void *context);
void sink_open_memory(byte_sink &out, unsigned char *buf, size_t cap);

// Drains what is buffered; false once anything has failed.
bool sink_flush(byte_sink &out);

// Makes room by draining, or on a failed sink by dropping what is buffered;
// returns where the next bytes go. There is room for sink_spill_bytes at
// least: callers that want more check out.cap - out.len themselves.
unsigned char *sink_make_room(byte_sink &out);

inline unsigned char *sink_reserve(byte_sink &out, size_t n)
{
	if (out.cap - out.len < n)
		return sink_make_room(out);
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

// Bytes accepted so far, drained, dropped or still buffered.
inline uint64_t sink_total(const byte_sink &out) { return out.drained + out.len; }

} // namespace dahtone

#endif
