// Worker threads that run one job split into parts, all parts at once.
// The workers are started once and wait between jobs; they take no
// signals, so signal handlers run on the thread that started them.
#pragma once
#include <atomic>
#include <cstdint>

// The bytes of a cache line: threads that write the same line at once
// slow each other down, so what they write apart is kept on lines apart.
constexpr unsigned CACHELINE = 64;

// A part of a job: part is 0 to parts - 1, arg is the job's own.
using partfn = void (*)(unsigned part, void *arg);

// The number of CPUs the process may run on, at least 1.
unsigned cpucount();
// Start workers, once until endworkers or parkworkers, so that a job can
// run on up to n threads, the calling thread being one of them. No thread
// is bound to a CPU: the scheduler puts each where there is room, and
// moves it when another program wants that CPU. The number of threads a job may use from now
// on: n, or 1 when no worker could be started. (Should some of the later
// ones fail to start, the jobs are shared among those that did.)
unsigned startworkers(unsigned n);
// Run job(part, arg) once for each part from 0 to parts - 1, at the same
// time on the calling thread and on the workers that are free: each part
// is taken by the first thread to reach it, in order of the parts. Return
// when all are done, with the number of parts the calling thread ran
// itself: all of them when no worker came in time.
unsigned runparts(partfn job, void *arg, unsigned parts);
// Hand the parts of job(part, arg), 0 to parts - 1, to the workers and
// return at once, so that the calling thread does work of its own
// meanwhile; false, with nothing handed out, where no worker runs. No
// other job may run until finishparts has returned.
bool handparts(partfn job, void *arg, unsigned parts);
// Run the parts handed out that no worker has taken yet on the calling
// thread, and wait until every part is done.
void finishparts();
// The nanoseconds the calling thread has spent ready to run but waiting for
// a CPU, since it started; -1 where the platform does not tell.
int64_t cpuwaitns();
// The same figure from a file laid out as Linux's schedstat; -1 unless
// it is a regular file that gives it. A FIFO or a device is never waited
// on (cpuwaitns reads /proc/thread-self/schedstat).
int64_t schedstatwaitns(const char *path);
// The nanoseconds of CPU time the calling thread has used since it
// started; -1 where the platform does not tell.
int64_t threadcpuns();
// The threads of the whole machine that run or wait for a CPU now, the
// caller among them; false where the platform does not tell.
bool machineload(unsigned *running);
// Tell the workers that a job follows soon, so that they are awake for it.
void alertworkers();
// Tell the workers that no job follows soon, so that they sleep at once
// instead of waiting for one busily.
void restworkers();
// A second thread for work of the program's own beside the jobs: it runs
// one task at a time, handed to it by the thread that started it, which
// is the only one to hand it tasks and to wait for them. Started once a
// run; false when it cannot be.
bool startside();
// Hand the side thread task(arg) and return at once; it must be idle.
void runside(void (*task)(void *), void *arg);
// Wait until the side thread has done the task it was handed.
void awaitside();
// End the workers and the side thread and wait until they are gone, so
// that the process ends with the thread that started them alone; jobs run
// on that thread from then on, and startworkers may start workers anew.
// The program's way out calls it (closeprogram, driver/wayout.h); on a
// worker it does nothing.
void endworkers();
// Leave the workers asleep, to be taken up by the next startworkers for as
// many threads, or ended by it for another number: between runs of the
// program in one process that goes on, where starting and ending the
// threads for every run would cost more than the sorts of small inputs.
// Jobs run on the calling thread alone until then.
void parkworkers();

// How far a part has come, for a part that must stay behind the one before
// it: its owner raises it, the next part waits for it. On a cache line of
// its own.
struct alignas(CACHELINE) partmark {
    std::atomic<uint32_t> at;
};
// Wait until mark has reached least: busily at first, then giving the CPU
// up between looks.
void awaitmark(const partmark &mark, uint32_t least);
