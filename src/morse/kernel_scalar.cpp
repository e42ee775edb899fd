// kernel_scalar: the table loops every kernel ends with, and the scalar
// kernel, which is those loops alone.
#include "morse/kernels.h"
#include "morse/morse.h"

namespace dahtone
{

// The common case without a branch on the byte's kind, which real Morse makes
// unpredictable: every byte adds its silence and its event's length, and a
// note clears the silence through a mask. Needs the status byte written.
static inline void count_step(const fast_event_table &events, uint32_t &gap, uint64_t &length,
                              unsigned char c)
{
	length += events.of[gap + fast_bytes.row_add[c]][7];
	gap = (gap + fast_bytes.gap_add[c]) & fast_bytes.keep[c];
}

// Runs count_step() while the silence stays within the fast tables. Returns
// where it stopped: at n, or at a byte for the general rule.
size_t count_fast(converter_state &state, const unsigned char *in, size_t i, size_t n)
{
	uint32_t gap = static_cast<uint32_t>(state.gap_units);
	uint64_t length = 0;

	for (; i < n && gap + fast_bytes.gap_add[in[i]] <= fast_gap_max; i++)
		count_step(state.events, gap, length, in[i]);
	state.gap_units = gap;
	state.track_length += length;
	return i;
}

// As count_step(), writing: each byte stores its event.
static inline void write_step(const fast_event_table &events, uint32_t &gap, unsigned char *&p,
                              unsigned char c)
{
	const uint32_t s = fast_steps.of[c];

	put_event(events, p, gap + step_row(s));
	gap = step_gap(gap, s);
}

// As count_fast(), after the kernel's chunks. Runs of unchecked_bytes go
// without a test of the silence while it is short.
size_t write_fast(byte_sink &out, converter_state &state, const unsigned char *in, size_t i,
                  size_t n)
{
	const auto write_chunks = state.kernels.write_chunks;
	uint32_t gap = static_cast<uint32_t>(state.gap_units);
	unsigned char *p = out.buf + out.len;

	while (i < n) {
		i = write_chunks(state.events, gap, p, in, i, n);
		if (i == n)
			break;
		if (n - i >= unchecked_bytes && gap <= unchecked_gap_max) {
			for (size_t k = 0; k < unchecked_bytes; k++)
				write_step(state.events, gap, p, in[i + k]);
			i += unchecked_bytes;
		} else if (gap + step_gap_add(fast_steps.of[in[i]]) <= fast_gap_max) {
			write_step(state.events, gap, p, in[i++]);
		} else {
			break;
		}
	}
	state.gap_units = gap;
	out.len = static_cast<size_t>(p - out.buf);
	return i;
}

size_t count_windows_scalar(converter_state &, const unsigned char *, size_t i, size_t)
{
	return i;
}

size_t write_chunks_scalar(const fast_event_table &, uint32_t &, unsigned char *&,
                           const unsigned char *, size_t i, size_t)
{
	return i;
}

} // namespace dahtone
