// options: the command line, read getopt-style into one record.
#ifndef DAHTONE_DRIVER_OPTIONS_H
#define DAHTONE_DRIVER_OPTIONS_H

#include "convert/dahtone.h"

enum options_action {
	options_run,     // convert, with the record filled in
	options_help,    // print the help on standard output
	options_version, // print the version on standard output
	options_usage,   // the wrong number of operands: the usage line alone
	options_bad,     // a bad option or value, already reported
};

struct options {
	const char *input;
	const char *output;
	const char *speed_text; // the speed operand, or nullptr
	dahtone_settings settings;
	bool force;  // write MIDI to a terminal all the same
	bool sync;   // the new file on disk before it takes the name
	bool decode; // read Morse back from a MIDI file into text
	// A MusicXML score of the MIDI file in its place: --musicxml, or an
	// output named .musicxml or .xml.
	bool musicxml;
	bool summary; // the length, said once counted
	// --decode's choice of line and how its text is written: the track from
	// 0, the channel from 0, the note, or DAHTONE_ANY; the alphabet; --morse.
	dahtone_decode_settings decoding;
	bool track_given, morse_given; // options of --decode alone
	// --koch=LESSON, --set=CHARS, --callsigns or --words: no input file; the
	// generator's random groups are the plain text. --groups, --group-size
	// (not for callsigns and words) and --seed go with them alone.
	const char *practice_name; // the option that chose one ("koch" ...), or nullptr
	dahtone_practice_kind practice;
	unsigned koch;       // the lesson, 1 to 40, or 0 for none
	const char *charset; // --set's characters
	uint32_t groups, group_size, seed;
	bool seed_given;
	bool lesson_option_given; // --groups, --group-size or --seed
	bool groups_given;
	bool humanize_given; // --seed seeds its draws too
	bool group_size_given;
};

// Reads the options before the operands, then the two or three operands.
// Every message it gives is written to standard error here.
options_action read_options(options &opts, int argc, char **argv);

// The help, for standard output.
extern const char help_text[];

#endif
