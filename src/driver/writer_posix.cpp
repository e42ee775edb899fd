// writer_posix: a thread writes each full block while the caller makes the next.
#include "driver/writer.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/io.h"
#include "driver/signals.h"

static unsigned char blocks[output_blocks][output_block_bytes];

// Blocks are handed on and written in turn: block i is blocks[i % output_blocks].
struct block_writer {
	int fd;
	uint64_t handed, written;
	size_t len[output_blocks];
	int error;     // of the first write that failed; later blocks are dropped
	bool running;  // the threads are there
	bool stopping; // they are to end once every block is written
	uint64_t bytes_written, bytes_started;
	bool starter;
	bool behind; // a thread may write
	pthread_t thread, start_thread;
};

static block_writer w;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
// The starter's own, so that it wakes only when it has something to do.
static pthread_cond_t stretch_due = PTHREAD_COND_INITIALIZER;

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
// The bytes written, handed to the disk as each block is: the file system
// then finds them their blocks while the run goes on, not all at once when
// the new file takes the old one's name (ext4 does that then). Each block at
// once got a 1 MB input's run to 1.05 of the floor, against 1.16 for every
// 1 MiB (the first block, a few bytes short, waited for the second) and 1.22
// for none; 8 MiB at a time left a file of a few MiB whole to the rename.

// Under the lock.
static bool writeback_due() { return w.bytes_written > w.bytes_started; }
#else
static bool writeback_due() { return false; }
#endif

static void *write_blocks(void *)
{
	pthread_mutex_lock(&lock);
	for (;;) {
		while (w.written == w.handed && !w.stopping)
			pthread_cond_wait(&changed, &lock);
		if (w.written == w.handed)
			break;
		const unsigned k = static_cast<unsigned>(w.written % output_blocks);
		const size_t n = w.len[k];
		const bool failed = w.error != 0;
		pthread_mutex_unlock(&lock);
		int error = failed || write_all(w.fd, blocks[k], n) ? 0 : errno;
		pthread_mutex_lock(&lock);
		if (w.error == 0)
			w.error = error;
		w.written++;
		w.bytes_written += n;
		pthread_cond_broadcast(&changed);
		if (writeback_due())
			pthread_cond_signal(&stretch_due);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
static void *start_writeback(void *)
{
	pthread_mutex_lock(&lock);
	for (;;) {
		while (!writeback_due() && !w.stopping)
			pthread_cond_wait(&stretch_due, &lock);
		if (w.stopping)
			break;
		const uint64_t from = w.bytes_started, to = w.bytes_written;
		w.bytes_started = to;
		pthread_mutex_unlock(&lock);
		// Only a hint: what it does not start, the rename does.
		(void)sync_file_range(w.fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
		                      SYNC_FILE_RANGE_WRITE);
		pthread_mutex_lock(&lock);
	}
	pthread_mutex_unlock(&lock);
	return nullptr;
}
#endif

// The threads take no signal that ends a run but the SIGPIPE a write raises:
// the others reach the caller, which holds them back while a file changes
// state, and whose handler cleans up.
static bool start_threads()
{
	sigset_t block = cleanup_signals(), saved;
	pthread_attr_t attr;

	sigdelset(&block, SIGPIPE);
	if (pthread_attr_init(&attr) != 0)
		return false;
	pthread_attr_setstacksize(&attr, 64 * 1024);
	pthread_sigmask(SIG_BLOCK, &block, &saved);
	w.running = pthread_create(&w.thread, &attr, write_blocks, nullptr) == 0;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
	struct stat st;
	w.starter = w.running && fstat(w.fd, &st) == 0 && S_ISREG(st.st_mode) &&
	            pthread_create(&w.start_thread, &attr, start_writeback, nullptr) == 0;
#endif
	pthread_sigmask(SIG_SETMASK, &saved, nullptr);
	pthread_attr_destroy(&attr);
	return w.running;
}

static int drain_behind(void *, const unsigned char *bytes, size_t n, bool all,
                        unsigned char **next)
{
	// Without a thread (none wanted, one block, or none could start) the
	// caller writes.
	if (!w.behind || (!w.running && (all || !start_threads())))
		return write_all(w.fd, bytes, n) ? 0 : errno;
	pthread_mutex_lock(&lock);
	if (n > 0) {
		w.len[w.handed % output_blocks] = n;
		w.handed++;
		pthread_cond_broadcast(&changed);
	}
	// The next block to fill must be written already: at most all but one
	// are waiting, or with `all` none.
	const uint64_t waiting = all ? 0 : output_blocks - 1;
	while (w.handed - w.written > waiting)
		pthread_cond_wait(&changed, &lock);
	*next = blocks[w.handed % output_blocks];
	int error = w.error;
	pthread_mutex_unlock(&lock);
	return error;
}

void writer_open(dahtone::byte_sink &sink, int fd, bool behind)
{
	w.fd = fd;
	w.behind = behind;
	w.handed = w.written = w.bytes_written = w.bytes_started = 0;
	w.error = 0;
	w.stopping = false;
	dahtone::sink_open(sink, blocks[0], output_block_bytes, drain_behind, nullptr);
}

int writer_settle()
{
	pthread_mutex_lock(&lock);
	while (w.written != w.handed)
		pthread_cond_wait(&changed, &lock);
	int error = w.error;
	pthread_mutex_unlock(&lock);
	return error;
}

void writer_stop()
{
	if (!w.running)
		return;
	pthread_mutex_lock(&lock);
	w.stopping = true;
	pthread_cond_broadcast(&changed);
	pthread_cond_signal(&stretch_due);
	pthread_mutex_unlock(&lock);
	pthread_join(w.thread, nullptr);
	if (w.starter)
		pthread_join(w.start_thread, nullptr);
	w.running = w.starter = false;
}
