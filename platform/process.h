// The process: its clock, its identifier and its standard streams.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic clock, from an arbitrary origin.
int64_t monotonicms();
// The process identifier.
long processid();
// Make sure the standard input, output and error are open, so that no file
// the program opens takes their place: a closed one gets the root
// directory, read-only, on POSIX (it is there even in a bare chroot) and
// the null device on Windows; the program ends (exit 5) where that fails.
void guardstdfds();
// Close standard input: the program reads only the files it names. A
// second call does nothing.
void closestdin();
// Whether the system holds the process's memory to a limit (an address
// space or data limit on POSIX); Windows sets none.
bool memorycapped();
