// run: the command line, the run sequence, its messages and exit statuses.
#ifndef DAHTONE_DRIVER_RUN_H
#define DAHTONE_DRIVER_RUN_H

// What the entry point returns; the exit status is its low 8 bits.
enum run_status {
	run_ok = 0,
	run_usage = -1,     // 255: wrong number of arguments
	run_no_input = -2,  // 254: the input cannot be opened
	run_no_output = -3, // 253: the output cannot be opened, or is the input
	run_failed = -4,    // 252: reading, writing or the track's size failed
};

int dahtone_main(int argc, char **argv);

#endif
