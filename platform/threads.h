// Worker threads that run one job split into parts, all parts at once.
// The workers are started once and wait between jobs; they take no
// signals, so signal handlers run on the thread that started them.
#pragma once

// A part of a job: part is 0 to parts - 1, arg is the job's own.
using partfn = void (*)(unsigned part, void *arg);

// The number of CPUs the process may run on, at least 1.
unsigned cpucount();
// Bind the calling thread to the k-th CPU (from 0) of the set the process
// was given when it started, counted modulo the set's size.
void pincpu(unsigned k);
// The place in that set of the CPU the calling thread runs on.
unsigned currentcpu();
// Start workers, once, so that a job can run on up to n threads, the
// calling thread being one of them. Each is bound to a CPU of its own:
// the caller to the one it runs on, worker k to the k-th after that one in
// the process's set. The number of threads a job may use from now on: n,
// or 1 when no worker could be started. (Should some of the later ones
// fail to start, the jobs are shared among those that did.)
unsigned startworkers(unsigned n);
// Run job(part, arg) once for each part from 0 to parts - 1, at the same
// time on the calling thread and on the workers that are free: each part
// is taken by the first thread to reach it. Return when all are done.
void runparts(partfn job, void *arg, unsigned parts);
// Tell the workers that a job follows soon, so that they are awake for it.
void alertworkers();
// Tell the workers that no job follows soon, so that they sleep at once
// instead of waiting for one busily.
void restworkers();
// End the workers and wait until they are gone, so that the process ends
// with the thread that started them alone; jobs run on that thread from
// then on. Once workers have started, every exit of the process does this
// (an exit called on a worker, which no job does, leaves them running).
void endworkers();
