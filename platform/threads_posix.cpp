// Worker threads on POSIX: the CPU set of the process from the scheduler,
// threads made with pthreads, every signal blocked, the C++ library's
// waits on an atomic word (a futex on Linux), and a thread's waits for a
// CPU from Linux's /proc.
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

static cpu_set_t processcpus;
static unsigned processcpucount;

static void readcpus() {
    if (processcpucount) return;
    CPU_ZERO(&processcpus);
    if (sched_getaffinity(0, sizeof processcpus, &processcpus) == 0)
        processcpucount = unsigned(CPU_COUNT(&processcpus));
    if (processcpucount == 0) processcpucount = 1;
}

unsigned cpucount() {
    readcpus();
    return processcpucount;
}

// Linux keeps it as the second figure of the thread's schedstat file.
int64_t cpuwaitns() {
    int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return -1;
    return int64_t(waited);
}

void sleepon(std::atomic<uint32_t> &word, uint32_t old) { word.wait(old, std::memory_order_acquire); }

void wake(std::atomic<uint32_t> &word) { word.notify_one(); }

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
