#include "platform/interrupts.h"

#include <csignal>
#include <initializer_list>

static void (*interruptcleanup)();

static void interrupted(int sig) {
    interruptcleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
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
