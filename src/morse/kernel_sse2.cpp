// kernel_sse2: the kernels any x86-64 processor runs, with a popcount in
// software, or with the instruction where the processor has it.
#include "morse/kernel_x86.h"

#if DAHTONE_X86_KERNELS
namespace dahtone
{

size_t count_windows_sse2(converter_state &state, const unsigned char *in, size_t i, size_t n)
{
	return count_windows_of<masks_of>(state, in, i, n);
}

__attribute__((target("popcnt"))) size_t
count_windows_popcnt(converter_state &state, const unsigned char *in, size_t i, size_t n)
{
	return count_windows_of<masks_of>(state, in, i, n);
}

size_t write_chunks_sse2(const fast_event_table &events, uint32_t &gap_ref, unsigned char *&p_ref,
                         const unsigned char *in, size_t i, size_t n)
{
	// In registers: a store of an event could otherwise be taken to change them.
	uint32_t gap = gap_ref;
	unsigned char *p = p_ref;
	uint16_t rows[2 * chunk_bytes];

	i = write_steps<chunk_bytes, chunk_rows>(events, gap, p, in, i, n, chunk_gap_max, rows);
	gap_ref = gap;
	p_ref = p;
	return i;
}

} // namespace dahtone
#endif
