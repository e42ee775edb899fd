// passes: reading the input in blocks and handing them to the Morse rules.
#include "driver/passes.h"

#include <cerrno>
#include <unistd.h>

#include "smf/byte_sink.h"
#include "smf/smf.h"

static unsigned char input_block[64 * 1024];

static ssize_t read_some(int fd, unsigned char *buf, size_t cap)
{
	ssize_t n;

	do
		n = read(fd, buf, cap);
	while (n < 0 && errno == EINTR);
	return n;
}

static pass_outcome outcome(pass_result result, int error = 0) { return {result, error}; }

pass_outcome count_track_length(input_file &in, converter_state &state)
{
	ssize_t n;

	converter_init(state);
	in.size = 0;
	if (prepare_input_copy(in) < 0)
		return outcome(pass_copy_failed, errno);
	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		size_t kept = static_cast<size_t>(n);
		if (in.copy_fd >= 0) {
			// Ignored bytes cost the copy nothing: an endless stream of
			// them uses no disk.
			kept = keep_bytes_that_matter(input_block, kept);
			if (!write_all(in.copy_fd, input_block, kept))
				return outcome(pass_copy_failed, errno);
		}
		count_bytes(state, input_block, kept);
		in.size += kept;
		if (state.track_length > track_length_max)
			return outcome(pass_too_long);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	count_end(state);
	if (state.track_length > track_length_max)
		return outcome(pass_too_long);
	return outcome(pass_ok);
}

// True when the input holds more than in.size bytes: it grew since it was counted.
static bool grew_after_count(int fd, int &error)
{
	unsigned char probe;
	ssize_t n = read_some(fd, &probe, 1);

	error = n < 0 ? errno : 0;
	return n > 0;
}

pass_outcome write_track_events(input_file &in, byte_sink &out, converter_state &state)
{
	const bool copied = in.copy_fd >= 0;
	const int fd = copied ? in.copy_fd : in.fd;
	uint64_t left = in.size;
	int error;

	if (lseek(fd, copied ? 0 : in.start, SEEK_SET) < 0)
		return outcome(pass_read_failed, errno);
	converter_begin_pass(state);
	while (left > 0) {
		size_t want =
		        left < sizeof input_block ? static_cast<size_t>(left) : sizeof input_block;
		ssize_t n = read_some(fd, input_block, want);
		if (n < 0)
			return outcome(pass_read_failed, errno);
		if (n == 0)
			return outcome(pass_changed); // shorter than when it was counted
		write_bytes(out, state, input_block, static_cast<size_t>(n));
		left -= static_cast<uint64_t>(n);
		if (out.error != 0)
			return outcome(pass_ok); // nothing more gets out; the flush reports it
	}
	if (grew_after_count(fd, error))
		return outcome(pass_changed);
	if (error != 0)
		return outcome(pass_read_failed, error);
	if (state.gap_units > 0)
		emit_end_gap(out, state);
	return outcome(pass_ok);
}
