// The platform's side of the worker threads: the process's CPUs, the
// start of a thread, and sleeping until a word changes. platform/threads.cpp
// keeps the jobs, their parts and the waits, the same on every platform,
// and calls these; each platform's threads file defines them (and
// cpucount of platform/threads.h).
#pragma once
#include <atomic>
#include <cstdint>

// Sleep until word no longer holds old. It may return early: the caller
// looks again.
void sleepon(std::atomic<uint32_t> &word, uint32_t old);
// Wake the threads sleeping on word (one at least).
void wake(std::atomic<uint32_t> &word);
// Workers are numbered from 1 to MAXWORKERS - 1; the last number is the
// side thread's.
constexpr unsigned MAXWORKERS = 64;
constexpr unsigned SIDEWORKER = MAXWORKERS - 1;
// Start worker k, taking no signals, on any CPU of the process's set; it
// runs runworker(k). False when it cannot be started.
bool startthread(unsigned k);
// Wait until worker k has ended; at once when it was never started. Only
// the thread that started worker 1 calls it, and for a worker above 1
// (which worker 1 starts) only once worker 1 has ended.
void awaitthread(unsigned k);
// A worker's whole life, on its own thread, until the workers are ended;
// defined by threads.cpp.
void runworker(unsigned k);
