// Worker threads on POSIX: threads made with pthreads, every signal
// blocked. The CPUs of the process, a thread's waits for a CPU and the
// sleep on an atomic word are the system's own (threads_linux.cpp).
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <cstdint>
#include <pthread.h>
#include <signal.h>

static pthread_t workerid[MAXWORKERS];
static bool workermade[MAXWORKERS];

static void *entry(void *arg) {
    runworker(unsigned(uintptr_t(arg)));
    return nullptr;
}

// It inherits the blocked signals, so signal handlers run on the thread
// that started the workers.
bool startthread(unsigned k) {
    if (k == 0 || k >= MAXWORKERS) return false;
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool made =
        pthread_create(&workerid[k], &attr, entry, reinterpret_cast<void *>(uintptr_t(k))) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    workermade[k] = made;
    return made;
}

void awaitthread(unsigned k) {
    if (k == 0 || k >= MAXWORKERS || !workermade[k]) return;
    pthread_join(workerid[k], nullptr);
    workermade[k] = false;
}
