// passes: the counting pass and the writing pass over the input file.
#ifndef DAHTONE_DRIVER_PASSES_H
#define DAHTONE_DRIVER_PASSES_H

#include "convert/convert.h"
#include "decode/line.h"
#include "driver/files.h"
#include "smf/byte_sink.h"

enum pass_result {
	pass_ok,
	pass_read_failed,  // errno in pass_outcome.error
	pass_copy_failed,  // the same, for the copy in in.copy_dir
	pass_too_long,     // the track would not fit its 32-bit length field
	pass_changed,      // the input is not what the counting pass saw
	pass_is_midi,      // the input is a MIDI file: the names may be swapped
	pass_too_few_bars, // --bars: one round of the message is longer than the bars
};

struct pass_outcome {
	pass_result result;
	int error; // errno; for pass_too_few_bars, the bars one round takes
};

// Reads the input to its end, copying the bytes that matter aside if it cannot
// be read twice; leaves the count in c and the number of bytes the writing
// pass will read in in.size. A repeated message is counted round by round,
// the input read again for each. Stops as soon as the track is too long.
pass_outcome count_track_length(input_file &in, dahtone::conversion &c);

// Goes back to the input's start and writes the element events of exactly
// in.size bytes, once for each round. Stops early once the output has failed, leaving the failure
// in out.error.
pass_outcome write_track_events(input_file &in, dahtone::conversion &c, dahtone::byte_sink &out);

// The one pass, for an output that can seek: reads the input to its end and
// writes its events. Stops as soon as the track is too long, but not when the
// output fails: a read error or a track too long is reported first, as in two
// passes, where the count comes before any write.
pass_outcome write_in_one_pass(input_file &in, dahtone::conversion &c, dahtone::byte_sink &out);

// --decode's first pass: reads the input to its end (or to a fault the
// census stops at), copying it aside if it cannot be read twice, and counts
// its lines; in.size is what the second pass reads.
pass_outcome census_pass(input_file &in, dahtone::line_census &c);

// The second pass: the same bytes again into the decoder, its text into out.
pass_outcome decode_pass(input_file &in, dahtone::line_decoder &d, dahtone::byte_sink &out);

#endif
