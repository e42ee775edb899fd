// signals_posix: the run's cleanup when a signal ends it.
#include "driver/signals.h"

#include <cstring>
#include <unistd.h>

#ifndef NSIG
#define NSIG 65
#endif

static void (*volatile cleanup_hook)();
static volatile sig_atomic_t succeeded;

const sigset_t &cleanup_signals()
{
	// Those whose default action ends the process, on every system that has
	// them; SIGXFSZ is ignored instead, so that a write fails with EFBIG.
	static const int ending[] = {
	        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
	        SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef __linux__
	        SIGSTKFLT, SIGIO,   SIGPWR, // elsewhere SIGIO is ignored by default
#endif
	};
	static sigset_t set;
	static bool filled;

	if (!filled) {
		sigemptyset(&set);
		for (int sig : ending)
			sigaddset(&set, sig);
#ifdef SIGRTMIN
		for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
			sigaddset(&set, sig);
#endif
		filled = true;
	}
	return set;
}

void hold_signals(sigset_t &saved) { sigprocmask(SIG_BLOCK, &cleanup_signals(), &saved); }

void release_signals(const sigset_t &saved) { sigprocmask(SIG_SETMASK, &saved, nullptr); }

static void clean_up_and_die(int sig)
{
	void (*cleanup)() = cleanup_hook;
	sigset_t set;

	if (succeeded)
		_exit(0);
	if (cleanup != nullptr)
		cleanup();
	signal(sig, SIG_DFL);
	raise(sig);
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	// The cleanup is done: the run may not go on, whatever the signal did.
	_exit(128 + sig);
}

void clean_up_on_signals(void (*cleanup)())
{
	struct sigaction act, old;
	const sigset_t &set = cleanup_signals();
	sigset_t saved;

	cleanup_hook = cleanup;
	std::memset(&act, 0, sizeof act);
	act.sa_handler = clean_up_and_die;
	act.sa_mask = set;
	hold_signals(saved); // none comes between the two calls below
	for (int sig = 1; sig < NSIG; sig++) {
		if (sigismember(&set, sig) == 1 && sigaction(sig, &act, &old) == 0 &&
		    old.sa_handler == SIG_IGN)
			sigaction(sig, &old, nullptr);
	}
	release_signals(saved);
#ifdef SIGXFSZ
	signal(SIGXFSZ, SIG_IGN); // then write() fails with EFBIG
#endif
}

void signals_end_in_success() { succeeded = 1; }
