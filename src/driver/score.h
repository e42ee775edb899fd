// score: the MIDI file a conversion writes, read as it comes into a MusicXML score.
#ifndef DAHTONE_DRIVER_SCORE_H
#define DAHTONE_DRIVER_SCORE_H

#include <cstddef>

#include "notation/notation.h"
#include "smf/byte_sink.h"

// The MIDI sink's drain: each block of the file goes on into the score,
// whose text goes to `score`. A refusal of the notation is this code.
constexpr int score_refused = -2;

struct score_link {
	dahtone::notation_state *notation;
	dahtone::byte_sink *score;
};

int drain_to_score(void *context, const unsigned char *bytes, size_t n, bool all,
                   unsigned char **next);

// Whether an output's name asks for a score: .musicxml or .xml, in any case.
bool names_a_score(const char *path);
// Whether it asks for a compressed one, .mxl, which is not written.
bool names_a_compressed_score(const char *path);

#endif
