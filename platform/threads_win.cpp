// Worker threads on Windows: the CPUs of the process's affinity mask (its
// processor group, at most 64), threads made suspended, bound to their CPU
// and then let go, and sleeps on a condition variable. Windows sends no
// signals to block; the console handler has a thread of its own.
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

// The mask of the k-th CPU of the process's set alone.
static DWORD_PTR onecpu(unsigned k) {
    readcpus();
    k %= processcpucount;
    for (unsigned cpu = 0; cpu < 64; cpu++) {
        DWORD_PTR bit = DWORD_PTR(1) << cpu;
        if ((processcpus & bit) && k-- == 0) return bit;
    }
    return processcpus;
}

void pincpu(unsigned k) { SetThreadAffinityMask(GetCurrentThread(), onecpu(k)); }

unsigned currentcpu() {
    readcpus();
    DWORD cpu = GetCurrentProcessorNumber();
    unsigned k = 0;
    for (DWORD c = 0; c < cpu && c < 64; c++) k += (processcpus >> c & 1) ? 1 : 0;
    return k;
}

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

// Bound before its first instruction: a thread that moves there itself
// may wait long on the CPU of the thread that made it.
bool startthread(unsigned k, unsigned cpu) {
    if (k == 0 || k >= MAXWORKERS) return false;
    uintptr_t made = _beginthreadex(nullptr, 0, entry, reinterpret_cast<void *>(uintptr_t(k)),
                                    CREATE_SUSPENDED, nullptr);
    if (!made) return false;
    HANDLE h = HANDLE(made);
    SetThreadAffinityMask(h, onecpu(cpu));
    workerhandle[k] = h;
    ResumeThread(h);
    return true;
}

void awaitthread(unsigned k) {
    if (k < MAXWORKERS && workerhandle[k]) WaitForSingleObject(workerhandle[k], INFINITE);
}
