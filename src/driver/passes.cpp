// passes: reading the input in blocks and handing them to the Morse rules.
#include "driver/passes.h"

#include <cerrno>
#include <unistd.h>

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
	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		count_bytes(state, input_block, static_cast<size_t>(n));
		in.size += static_cast<uint64_t>(n);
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
static bool grew_after_count(const input_file &in, int &error)
{
	unsigned char probe;
	ssize_t n = read_some(in.fd, &probe, 1);

	error = n < 0 ? errno : 0;
	return n > 0;
}

pass_outcome write_track_events(input_file &in, byte_sink &out, converter_state &state)
{
	uint64_t left = in.size;
	int error;

	if (lseek(in.fd, in.start, SEEK_SET) < 0)
		return outcome(pass_read_failed, errno);
	converter_begin_pass(state);
	while (left > 0) {
		size_t want =
		        left < sizeof input_block ? static_cast<size_t>(left) : sizeof input_block;
		ssize_t n = read_some(in.fd, input_block, want);
		if (n < 0)
			return outcome(pass_read_failed, errno);
		if (n == 0)
			return outcome(pass_changed); // shorter than when it was counted
		write_bytes(out, state, input_block, static_cast<size_t>(n));
		left -= static_cast<uint64_t>(n);
	}
	if (grew_after_count(in, error))
		return outcome(pass_changed);
	if (error != 0)
		return outcome(pass_read_failed, error);
	if (state.gap_units > 0)
		emit_end_gap(out, state);
	return outcome(pass_ok);
}
