// passes: reading the input in blocks and handing them to the conversion.
#include "driver/passes.h"

#include <cerrno>
#include <unistd.h>

#include "driver/io.h"

static unsigned char input_block[64 * 1024];

static pass_outcome outcome(pass_result result, int error = 0) { return {result, error}; }

pass_outcome count_track_length(input_file &in, conversion &c)
{
	ssize_t n;

	in.size = 0;
	if (prepare_input_copy(in) < 0)
		return outcome(pass_copy_failed, errno);
	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		size_t kept = static_cast<size_t>(n);
		conversion_look(c, input_block, kept);
		if (conversion_input_is_midi(c))
			return outcome(pass_is_midi);
		if (in.copy_fd >= 0) {
			// Ignored bytes cost the copy nothing: an endless stream of
			// them uses no disk and no counting.
			kept = conversion_keep(c, input_block, kept);
			if (!write_all(in.copy_fd, input_block, kept))
				return outcome(pass_copy_failed, errno);
		}
		in.size += kept;
		if (!conversion_count(c, input_block, kept))
			return outcome(pass_too_long);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	if (conversion_counted(c) != DAHTONE_OK)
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

pass_outcome write_track_events(input_file &in, conversion &c, byte_sink &out)
{
	const bool copied = in.copy_fd >= 0;
	const int fd = copied ? in.copy_fd : in.fd;
	uint64_t left = in.size;
	int error;

	if (lseek(fd, copied ? 0 : in.start, SEEK_SET) < 0)
		return outcome(pass_read_failed, errno);
	while (left > 0) {
		size_t want =
		        left < sizeof input_block ? static_cast<size_t>(left) : sizeof input_block;
		ssize_t n = read_some(fd, input_block, want);
		if (n < 0)
			return outcome(pass_read_failed, errno);
		if (n == 0)
			return outcome(pass_changed); // shorter than when it was counted
		conversion_write(c, out, input_block, static_cast<size_t>(n));
		left -= static_cast<uint64_t>(n);
		if (out.error != 0)
			return outcome(pass_ok); // nothing more gets out; the finish reports it
	}
	if (grew_after_count(fd, error))
		return outcome(pass_changed);
	if (error != 0)
		return outcome(pass_read_failed, error);
	return outcome(pass_ok);
}

pass_outcome write_in_one_pass(input_file &in, conversion &c, byte_sink &out)
{
	ssize_t n;

	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		bool fits = conversion_write_one_pass(c, out, input_block, static_cast<size_t>(n));
		if (conversion_input_is_midi(c))
			return outcome(pass_is_midi);
		if (!fits)
			return outcome(pass_too_long);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	return outcome(pass_ok);
}
