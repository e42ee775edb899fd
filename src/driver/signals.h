// signals: the run's cleanup when a signal ends it, on POSIX systems.
#ifndef DAHTONE_DRIVER_SIGNALS_H
#define DAHTONE_DRIVER_SIGNALS_H

#include <csignal>

// The signals that end a run by default and can be caught: the run cleans up
// after itself first. The set is filled once, by cleanup_signals().
const sigset_t &cleanup_signals();

// Holds those signals back while a file comes into being or changes state, so
// that cleanup never sees it half done; release_signals() lets them in again.
void hold_signals(sigset_t &saved);
void release_signals(const sigset_t &saved);

// From now on a catchable signal that would end the run calls cleanup first,
// inside the handler (so it does only what is safe there), then ends the run
// as the signal would have. A signal the caller ignores (nohup, a background
// job) stays ignored; SIGXFSZ is ignored, so that a write past the file size
// limit fails with EFBIG.
void clean_up_on_signals(void (*cleanup)());

// The run has succeeded: a signal that comes from now on (or came while the
// last step was taken) ends it with status 0, and cleans nothing up.
void signals_end_in_success();

#endif
