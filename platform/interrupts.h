// Interrupts from outside: the program removes its work files and then
// ends the way the interrupt would have ended it (on POSIX, where the
// signal cannot end it, the first process of a PID namespace, with exit
// status 128 and the signal's number).
#pragma once

// Install the cleanup for every signal from outside that would end the
// program (those not ignored when the program started): on POSIX the
// interrupt, hang-up, termination, quit, timer, user, CPU-limit, poll and
// real-time signals; and let failed writes (a closed pipe, a file-size
// limit) show as errors instead of ending the process. cleanup must be
// safe in a signal handler.
void oninterrupt(void (*cleanup)());
