// byte_sink: buffered front-to-back output with one error kept.
#include "smf/byte_sink.h"

namespace dahtone
{

void sink_open(byte_sink &out, unsigned char *buf, size_t cap, sink_drain_fn drain, void *context)
{
	out.buf = buf;
	out.cap = cap;
	out.len = 0;
	out.drain = drain;
	out.drain_context = context;
	out.drained = 0;
	out.error = 0;
}

void sink_open_memory(byte_sink &out, unsigned char *buf, size_t cap)
{
	sink_open(out, buf, cap, nullptr, nullptr);
}

// From now on bytes are counted and dropped; the owner's buffer is left alone.
static void sink_fail(byte_sink &out, int error)
{
	out.error = error;
	out.drained += out.len;
	out.buf = out.spill;
	out.cap = sizeof out.spill;
	out.len = 0;
}

// Hands the buffer to the drain, which may give another one back.
static bool drain_buffer(byte_sink &out, bool all)
{
	if (out.error != 0 || out.drain == nullptr)
		return out.error == 0;
	unsigned char *next = out.buf;
	int error = out.drain(out.drain_context, out.buf, out.len, all, &next);
	if (error != 0) {
		sink_fail(out, error);
		return false;
	}
	out.buf = next;
	out.drained += out.len;
	out.len = 0;
	return true;
}

// Even with nothing buffered: a drain that writes behind may still be at work.
bool sink_flush(byte_sink &out) { return drain_buffer(out, true); }

unsigned char *sink_make_room(byte_sink &out)
{
	if (out.error == 0 && out.drain == nullptr)
		sink_fail(out, sink_full);
	if (out.error == 0)
		drain_buffer(out, false);
	if (out.error != 0) {
		out.drained += out.len;
		out.len = 0;
	}
	return out.buf + out.len;
}

} // namespace dahtone
