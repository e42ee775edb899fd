// output: the output file, replaced whole or not at all.
#ifndef DAHTONE_DRIVER_OUTPUT_H
#define DAHTONE_DRIVER_OUTPUT_H

#include "driver/files.h"

#ifdef _WIN32
#include "driver/windows.h"
#endif

// Where the new bytes are, and so what undoing the output takes: each state
// names one case, and undo_output() is a switch on it.
enum output_state {
	output_stream,    // standard output, a descriptor, a device, a FIFO: written as it
	                  // comes; nothing to undo
	output_vanishing, // a new file that goes when its descriptor closes (unnamed, or
	                  // marked for deletion): closing it is the undoing
	output_temp,      // a new file under a hidden name beside the old one: removed
	output_settled,   // nothing is left to undo: not yet opened, undone, or committed
	output_kept,      // in place, the old file not yet emptied: left as it is
	output_emptied,   // in place, the old file emptied: left empty
	output_created,   // in place, a file this run made: removed while it is still its own
};

// What only one system's half reads. A run has one output.
struct output_system {
#ifdef _WIN32
	wchar_t target[wide_path_max]; // the file to replace (through any link) or to make
	wchar_t temp[wide_path_max];   // the new file until it has the target's name, or ""
#else
	struct stat st;        // the file that fd writes
	struct stat old;       // the file it replaces, if there is one
	int dir_fd;            // the directory of target, held from open to the end
	bool link_only;        // where names are only added: the new file is linked as target,
	                       // not renamed over it
	char target[path_max]; // the file to replace, by its name in dir_fd (a link's end)
	char temp[path_max];   // output_temp: the new file's name in dir_fd
#endif
};

struct output_file {
	const char *path; // as given, for messages
	int fd;
	output_state state;
	bool replaces_old; // a new file that takes an old one's place
	bool sync;         // --sync: on the disk before it takes the name (set after opening)
	output_system sys;
};

// Whether the run writes into a new file that no one else sees before the
// commit: it may be sought back into, and its length written last.
inline bool output_is_new_file(const output_file &out)
{
	return out.state == output_vanishing || out.state == output_temp;
}

// Whether the output is the old file, written in place.
inline bool output_is_in_place(const output_file &out)
{
	return out.state == output_kept || out.state == output_emptied ||
	       out.state == output_created;
}

// Lets a catchable signal that ends the run clean up the output first, and
// makes a file size limit a write error rather than a signal.
void guard_output_against_signals();

// "-" names standard output. Opens or creates what the run will write, but
// changes nothing an earlier run left: a regular file is written beside the
// old one, or, where its directory takes no new file, in place but emptied
// only by ready_output(). Never touches the input, even through a link.
// Any failure but a directory that takes no new file is open_failed.
open_result open_output(output_file &out, const char *path, const input_file &in);

// Whether the output opened is a terminal, however it was named.
bool output_is_terminal(const output_file &out);

// Before the first byte is written: empties a file written in place. -1 and errno.
int ready_output(output_file &out);

// After the last byte: stops the writer's thread (no write is under way
// after it), closes the output and gives the new file its name. On failure,
// -1 and errno, and the output is discarded.
int commit_output(output_file &out);

// After a failure: stops the writer's thread, then leaves the output what it
// was, or, written in place, empty or gone if this run made it. A signal's
// cleanup undoes the output without it, as no thread can be joined there.
void discard_output(output_file &out);

#endif
