#include "platform/interrupts.h"

#include <csignal>
#include <signal.h>
#include <unistd.h>

static void (*interruptcleanup)();

// The signals whose default action ends the process and that come from
// outside it: a kill, the terminal, a timer, a CPU-time limit. The
// program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) keep their default action and the sanitizers' handlers: a
// process in such a state is not one to delete files from. SIGPIPE and
// SIGXFSZ are ignored instead (see oninterrupt).
static const int endingsignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The signal, raised again with its default action, is held while the
// handler runs (and so is every other one: the cleanup runs once): it ends
// the process as the mask lets it through, with a core dump where its
// default action makes one. The first process of a PID namespace is not
// ended by a default action (the kernel drops the signal); that one ends
// as a shell shows a death by the signal, 128 and its number.
static void interrupted(int sig) {
    interruptcleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + sig);
}

// A signal ignored when the program started (nohup, a background job)
// stays ignored: the user protected the sort from it.
static void catchending(int sig) {
    struct sigaction now, ours = {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
    ours.sa_handler = interrupted;
    ours.sa_flags = SA_RESTART;
    sigfillset(&ours.sa_mask);
    sigaction(sig, &ours, nullptr);
}

void oninterrupt(void (*cleanup)()) {
    interruptcleanup = cleanup;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : endingsignals) catchending(sig);
#ifdef SIGRTMIN
    // The real-time signals end the process too; one that a tool keeps
    // for itself (Valgrind does so) refuses the handler.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) catchending(sig);
#endif
}
