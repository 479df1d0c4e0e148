// The one way an error ends the program: one message on standard error,
// then the exit code.
#pragma once

// Flush standard output, print the message on standard error, exit.
[[noreturn]] void die(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
