#include "platform/interrupts.h"

#include <csignal>
#include <initializer_list>

static void (*interruptcleanup)();

static void interrupted(int sig) {
    interruptcleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void oninterrupt(void (*cleanup)()) {
    interruptcleanup = cleanup;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, interrupted);
}
