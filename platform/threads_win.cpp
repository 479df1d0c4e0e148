// Worker threads on Windows: the CPUs of the process's affinity mask (its
// processor group, at most 64), threads made with the C library, and sleeps
// on a condition variable. Windows sends no signals to block; the console
// handler has a thread of its own.
#include "platform/threads.h"
#include "platform/threadsraw.h"

#include <windows.h>
#include <cstdint>
#include <process.h>

static DWORD_PTR processcpus;
static unsigned processcpucount;

static void readcpus() {
    if (processcpucount) return;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processcpus, &system) || !processcpus)
        processcpus = 1;
    processcpucount = unsigned(__builtin_popcountll(processcpus));
}

unsigned cpucount() {
    readcpus();
    return processcpucount;
}

// Windows keeps no count of a thread's waits for a CPU, and counts its
// CPU time by the clock's tick, too coarse for a step of the spill.
int64_t cpuwaitns() { return -1; }
int64_t threadcpuns() { return -1; }
bool machineload(unsigned *) { return false; }
int64_t schedstatwaitns(const char *) { return -1; }

// One lock and one condition for every word: a wake wakes all sleepers,
// and each looks at its own word again. The C++ library's own waits are
// not used: without a futex they can miss a wake (GCC 12's libstdc++).
static SRWLOCK sleeplock = SRWLOCK_INIT;
static CONDITION_VARIABLE sleepers = CONDITION_VARIABLE_INIT;

void sleepon(std::atomic<uint32_t> &word, uint32_t old) {
    AcquireSRWLockExclusive(&sleeplock);
    while (word.load(std::memory_order_acquire) == old)
        SleepConditionVariableSRW(&sleepers, &sleeplock, INFINITE, 0);
    ReleaseSRWLockExclusive(&sleeplock);
}

// The word was changed before: taking the lock waits out a sleeper that
// has looked at it but is not yet asleep.
void wake(std::atomic<uint32_t> &) {
    AcquireSRWLockExclusive(&sleeplock);
    ReleaseSRWLockExclusive(&sleeplock);
    WakeAllConditionVariable(&sleepers);
}

// Each worker's handle, kept so that its end can be awaited; it is never
// closed, the workers being ended only as the process ends.
static HANDLE workerhandle[MAXWORKERS];

static unsigned __stdcall entry(void *arg) {
    runworker(unsigned(uintptr_t(arg)));
    return 0;
}

bool startthread(unsigned k) {
    if (k == 0 || k >= MAXWORKERS) return false;
    uintptr_t made =
        _beginthreadex(nullptr, 0, entry, reinterpret_cast<void *>(uintptr_t(k)), 0, nullptr);
    if (!made) return false;
    workerhandle[k] = HANDLE(made);
    return true;
}

void awaitthread(unsigned k) {
    if (k < MAXWORKERS && workerhandle[k]) WaitForSingleObject(workerhandle[k], INFINITE);
}
