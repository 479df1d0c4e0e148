// The command line: options into sortopts, file names into the name buffers.
#pragma once
#include <cstdint>

// Read the arguments after the program's name, validate them and derive
// the key widths. Ends the program on any error.
void parseargs(int16_t argc, char **argv);
// The usage text on standard error, exit code 2.
[[noreturn]] void usage();
// Key widths from the marked positions (keys and record width).
void derivewidths();
