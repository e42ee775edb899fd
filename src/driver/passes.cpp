// passes: reading the input in blocks and handing them to the conversion.
#include "driver/passes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

#include "driver/io.h"

static unsigned char input_block[64 * 1024];

static pass_outcome outcome(pass_result result, int error = 0) { return {result, error}; }

// True when the input holds more than in.size bytes: it grew since it was counted.
static bool grew_after_count(int fd, int &error)
{
	unsigned char probe;
	ssize_t n = read_some(fd, &probe, 1);

	error = n < 0 ? errno : 0;
	return n > 0;
}

// Reads the in.size bytes that the count kept once more, from their start in
// the input or in its copy, handing each block to take(); ends with
// `stopped` as soon as take() returns false.
template <typename Take>
static pass_outcome read_again(input_file &in, pass_result stopped, Take take)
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
		left -= static_cast<uint64_t>(n);
		if (!take(input_block, static_cast<size_t>(n)))
			return outcome(stopped);
	}
	if (grew_after_count(fd, error))
		return outcome(pass_changed);
	if (error != 0)
		return outcome(pass_read_failed, error);
	return outcome(pass_ok);
}

// The first round, read as it comes, copied aside if it cannot be read twice.
static pass_outcome count_first_round(input_file &in, dahtone::conversion &c)
{
	ssize_t n;

	in.size = 0;
	if (prepare_input_copy(in) < 0)
		return outcome(pass_copy_failed, errno);
	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		size_t kept = static_cast<size_t>(n);
		dahtone::conversion_look(c, input_block, kept);
		if (dahtone::conversion_input_is_midi(c))
			return outcome(pass_is_midi);
		if (in.copy_fd >= 0) {
			// Ignored bytes cost the copy nothing: an endless stream of
			// them uses no disk and no counting.
			kept = dahtone::conversion_keep(c, input_block, kept);
			if (!write_all(in.copy_fd, input_block, kept))
				return outcome(pass_copy_failed, errno);
		}
		in.size += kept;
		if (!dahtone::conversion_count(c, input_block, kept))
			return outcome(pass_too_long);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	return outcome(pass_ok);
}

// Counts every round after the first, from the input or its copy; with
// `all`, the first round too.
static pass_outcome count_again(input_file &in, dahtone::conversion &c, bool all)
{
	pass_outcome o = outcome(pass_ok);

	for (uint32_t round = all ? 0 : 1;
	     o.result == pass_ok && round < dahtone::conversion_rounds(c); round++) {
		if (round > 0)
			dahtone::conversion_next_round(c, nullptr);
		o = read_again(in, pass_too_long, [&c](const unsigned char *b, size_t n) {
			return dahtone::conversion_count(c, b, n);
		});
	}
	return o;
}

pass_outcome count_track_length(input_file &in, dahtone::conversion &c)
{
	pass_outcome o = count_first_round(in, c);

	if (o.result == pass_ok)
		o = count_again(in, c, false);
	if (o.result == pass_ok && dahtone::conversion_needs_census(c)) {
		dahtone::conversion_recount(c);
		o = count_again(in, c, true);
	}
	if (o.result != pass_ok)
		return o;
	const dahtone_result r = dahtone::conversion_counted(c);
	if (r == DAHTONE_TOO_FEW_BARS)
		return outcome(pass_too_few_bars,
		               static_cast<int>(std::min<uint64_t>(
		                       dahtone::conversion_round_bars(c), INT_MAX)));
	if (r != DAHTONE_OK)
		return outcome(pass_too_long);
	return outcome(pass_ok);
}

pass_outcome write_track_events(input_file &in, dahtone::conversion &c, dahtone::byte_sink &out)
{
	pass_outcome o = outcome(pass_ok);

	const uint32_t rounds = dahtone::conversion_rounds(c);

	for (uint32_t round = 0; o.result == pass_ok && out.error == 0 && round < rounds; round++) {
		if (round > 0)
			dahtone::conversion_next_round(c, &out);
		// Once the output has failed nothing more gets out; the finish reports it.
		o = read_again(in, pass_ok, [&c, &out](const unsigned char *b, size_t n) {
			dahtone::conversion_write(c, out, b, n);
			return out.error == 0;
		});
	}
	return o;
}

pass_outcome write_in_one_pass(input_file &in, dahtone::conversion &c, dahtone::byte_sink &out)
{
	ssize_t n;

	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		bool fits = dahtone::conversion_write_one_pass(c, out, input_block,
		                                               static_cast<size_t>(n));
		if (dahtone::conversion_input_is_midi(c))
			return outcome(pass_is_midi);
		if (!fits)
			return outcome(pass_too_long);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	return outcome(pass_ok);
}

pass_outcome census_pass(input_file &in, dahtone::line_census &c)
{
	ssize_t n;

	in.size = 0;
	if (prepare_input_copy(in) < 0)
		return outcome(pass_copy_failed, errno);
	while ((n = read_some(in.fd, input_block, sizeof input_block)) > 0) {
		size_t got = static_cast<size_t>(n);
		if (in.copy_fd >= 0 && !write_all(in.copy_fd, input_block, got))
			return outcome(pass_copy_failed, errno);
		in.size += got;
		if (dahtone::line_census_feed(c, input_block, got) != dahtone::line_going)
			return outcome(pass_ok);
	}
	if (n < 0)
		return outcome(pass_read_failed, errno);
	dahtone::line_census_finish(c);
	return outcome(pass_ok);
}

pass_outcome decode_pass(input_file &in, dahtone::line_decoder &d, dahtone::byte_sink &out)
{
	pass_outcome o = read_again(in, pass_ok, [&d, &out](const unsigned char *b, size_t n) {
		return dahtone::line_decode_feed(d, b, n, out) == dahtone::line_going &&
		       out.error == 0;
	});
	if (o.result == pass_ok && d.status == dahtone::line_going && out.error == 0)
		dahtone::line_decode_finish(d, out);
	return o;
}
