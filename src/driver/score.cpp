// score: MIDI bytes on into the notation, and the names that ask for a score.
#include "driver/score.h"

#include <cstring>

int drain_to_score(void *context, const unsigned char *bytes, size_t n, bool, unsigned char **)
{
	score_link &link = *static_cast<score_link *>(context);
	dahtone::notation_status s = dahtone::notation_feed(*link.notation, bytes, n, *link.score);

	if (link.score->error != 0)
		return link.score->error;
	return s == dahtone::notation_going ? 0 : score_refused;
}

// The name ends in `ending`, ASCII letters in either case.
static bool ends_in(const char *path, const char *ending)
{
	size_t n = std::strlen(path), k = std::strlen(ending);

	if (n <= k)
		return false;
	for (size_t i = 0; i < k; i++) {
		char c = path[n - k + i];
		if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != ending[i])
			return false;
	}
	return true;
}

bool names_a_score(const char *path) { return ends_in(path, ".musicxml") || ends_in(path, ".xml"); }

bool names_a_compressed_score(const char *path) { return ends_in(path, ".mxl"); }
