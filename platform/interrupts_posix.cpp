#include "platform/interrupts.h"

#include <csignal>
#include <initializer_list>
#include <signal.h>
#include <unistd.h>

static void (*interruptcleanup)();

// The signal, raised again with its default action, is held while the
// handler runs: it ends the process as the mask lets it through. The
// first process of a PID namespace is not ended by a default action (the
// kernel drops the signal); that one ends as a shell shows a death by the
// signal, 128 and its number.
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
static bool ignoredatstart(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void oninterrupt(void (*cleanup)()) {
    interruptcleanup = cleanup;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!ignoredatstart(sig)) std::signal(sig, interrupted);
}
