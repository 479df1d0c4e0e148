// Worker threads on POSIX: the CPU set of the process from the scheduler,
// threads made with pthreads on their CPU, every signal blocked, and the
// C++ library's waits on an atomic word (a futex on Linux).
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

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

// The set of the k-th CPU of the process's set alone.
static cpu_set_t onecpu(unsigned k) {
    readcpus();
    k %= processcpucount;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &processcpus) || k-- > 0) continue;
        CPU_SET(cpu, &one);
        break;
    }
    return one;
}

void pincpu(unsigned k) {
    cpu_set_t one = onecpu(k);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

unsigned currentcpu() {
    readcpus();
    int cpu = sched_getcpu();
    unsigned k = 0;
    for (int c = 0; c < cpu && c < CPU_SETSIZE; c++) k += CPU_ISSET(c, &processcpus) ? 1 : 0;
    return cpu < 0 ? 0 : k;
}

void sleepon(std::atomic<uint32_t> &word, uint32_t old) { word.wait(old, std::memory_order_acquire); }

void wake(std::atomic<uint32_t> &word) { word.notify_one(); }

static pthread_t workerid[MAXWORKERS];
static bool workermade[MAXWORKERS];

static void *entry(void *arg) {
    runworker(unsigned(uintptr_t(arg)));
    return nullptr;
}

// Made on its CPU: a thread that moves there itself may wait long on the
// CPU of the thread that made it. It inherits the blocked signals, so
// signal handlers run on the thread that started the workers.
bool startthread(unsigned k, unsigned cpu) {
    if (k == 0 || k >= MAXWORKERS) return false;
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    cpu_set_t one = onecpu(cpu);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);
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
