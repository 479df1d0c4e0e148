// The platform's side of the worker threads: the process's CPUs, the
// start of a thread, and sleeping until a word changes. platform/threads.cpp
// keeps the jobs, their parts and the waits, the same on every platform,
// and calls these;
// each platform's threads file defines them (and cpucount of
// platform/threads.h).
#pragma once
#include <atomic>
#include <cstdint>

// Sleep until word no longer holds old. It may return early: the caller
// looks again.
void sleepon(std::atomic<uint32_t> &word, uint32_t old);
// Wake the threads sleeping on word (one at least).
void wake(std::atomic<uint32_t> &word);
// Start worker k (from 1), detached, taking no signals, on any CPU of the
// process's set; it runs runworker(k). False when it cannot be started.
bool startthread(unsigned k);
// A worker's whole life, on its own thread; defined by threads.cpp.
[[noreturn]] void runworker(unsigned k);
