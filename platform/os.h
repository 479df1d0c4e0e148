// Operating-system services the program needs beyond its streams.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic clock, from an arbitrary origin.
int64_t monotonicms();
// The process identifier.
long processid();
// Delete a file by name; the result is not reported.
void deletefile(const char *name);
// Make sure descriptors 0, 1 and 2 are open (on /dev/null if need be), so
// that no file the program opens can land on standard output or error.
void guardstdfds();
// Close standard input: the program reads only the files it names.
void closestdin();
