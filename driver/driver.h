// The program's entry and the order of its phases.
#pragma once

// Run the whole program; never returns: the process ends with its exit
// code.
[[noreturn]] int zephramain(int argc, char **argv);
// Run the whole program in this process, which goes on: the exit code.
// Every global of the program is set afresh when it starts, and its end
// (common/endprogram.h) leaves no stream or memory of it behind and its
// worker threads asleep, so it may be called again and again, one run at
// a time, on the thread that calls it; the work files an error leaves
// stay, as they would. Where its output goes is the caller's: standard
// output and error as they are; so are the process's signals, which such
// a run leaves alone (no interrupt cleanup, SIGPIPE and SIGXFSZ as they
// are). For the tests and the fuzz targets.
int zephrarun(int argc, char **argv);
