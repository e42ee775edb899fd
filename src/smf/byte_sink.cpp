// byte_sink: buffered front-to-back output with one error kept.
#include "smf/byte_sink.h"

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

bool sink_flush(byte_sink &out)
{
	if (out.error != 0 || out.drain == nullptr || out.len == 0)
		return out.error == 0;
	int error = out.drain(out.drain_context, out.buf, out.len);
	if (error != 0) {
		sink_fail(out, error);
		return false;
	}
	out.drained += out.len;
	out.len = 0;
	return true;
}

unsigned char *sink_make_room(byte_sink &out)
{
	if (out.error == 0 && out.drain == nullptr)
		sink_fail(out, sink_full);
	if (out.error == 0)
		sink_flush(out);
	if (out.error != 0) {
		out.drained += out.len;
		out.len = 0;
	}
	return out.buf + out.len;
}
