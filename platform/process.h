// The process: its clock, its identifier and its standard streams.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic clock, from an arbitrary origin.
int64_t monotonicms();
// The process identifier.
long processid();
// Make sure the standard input, output and error are open (on the null
// device if need be), so that no file the program opens takes their place.
void guardstdfds();
// Close standard input: the program reads only the files it names.
void closestdin();
