// writer_windows: each full block written before the next is made.
#include "driver/writer.h"

#include <cerrno>
#include <cstdio>
#include <io.h>

#include "driver/io.h"

static unsigned char block[output_block_bytes];
static int output_fd = -1;

void writer_open(dahtone::byte_sink &sink, int fd, bool)
{
	output_fd = fd;
	dahtone::sink_open(sink, block, sizeof block, drain_to_fd, &output_fd);
}

int writer_settle() { return 0; }

void writer_stop() {}
