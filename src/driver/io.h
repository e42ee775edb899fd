// io: reads and writes on descriptors that go on after interruptions.
#ifndef DAHTONE_DRIVER_IO_H
#define DAHTONE_DRIVER_IO_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// One read of up to cap bytes, retried while interrupted; -1 and errno.
ssize_t read_some(int fd, unsigned char *buf, size_t cap);

// Writes all n bytes to fd, going on after interruptions and partial
// writes; false with errno set.
bool write_all(int fd, const unsigned char *buf, size_t n);

// Writes n bytes at offset at of fd, which writes a file; -1 and errno.
int write_at(int fd, uint64_t at, const unsigned char *bytes, size_t n);

// Closes fd on a path that reports an earlier failure: errno stays that
// failure's.
void close_keeping_errno(int fd);

// A byte sink's drain onto the descriptor that *context holds, written before
// it returns: 0 or errno.
int drain_to_fd(void *context, const unsigned char *bytes, size_t n, bool all,
                unsigned char **next);

#endif
