// writer: the output's blocks, written while the next one is made.
#ifndef DAHTONE_DRIVER_WRITER_H
#define DAHTONE_DRIVER_WRITER_H

#include <cstddef>
#include <cstdint>

#include "smf/byte_sink.h"

// Blocks of output: one being filled while the other is written. Their
// sum, with the input's block, is what a run needs of memory beyond a tiny
// one's, whatever the input's size; the figures in bench/ chose them (each
// handing on costs a wakeup, so fewer and larger blocks pay).
#ifndef DAHTONE_OUTPUT_BLOCK
#define DAHTONE_OUTPUT_BLOCK (1024 * 1024)
#endif
#ifndef DAHTONE_OUTPUT_BLOCKS
#define DAHTONE_OUTPUT_BLOCKS 2
#endif
constexpr size_t output_block_bytes = DAHTONE_OUTPUT_BLOCK;
constexpr unsigned output_blocks = DAHTONE_OUTPUT_BLOCKS;

static_assert(output_blocks >= 2, "a block to fill while another is written");

// Opens sink onto fd. Where the system has threads and `behind` allows, a
// full block is written by a thread of its own while the sink fills the
// next; a write error then shows at a later drain, or at sink_flush(), which
// waits for every block. An output of one block is written by the caller
// alone. A file that a signal's cleanup empties must not be written behind:
// a write still under way could land after the cleanup.
void writer_open(dahtone::byte_sink &sink, int fd, bool behind);

// Waits for the blocks handed on so far: the first error of their writes
// (an errno value), or 0.
int writer_settle();

// Stops the thread, once the sink is flushed or has failed: then no write
// is under way. Committing or discarding the output calls it first.
void writer_stop();

#endif
