// The one way out of the program.
#pragma once

// End the program with the exit code: every stream still open is flushed
// and closed, each result checked, the worker threads are ended (left
// asleep for the next run when zephrarun returns) and every block of
// memory is released. At code 0 a stream that cannot be written
// to the end is a failed write, with its message and exit code 5; after
// an error, whose message has shown, its first failure stands and the
// files are left as far as they were written, work files included. The
// process then ends, or, for a run started by zephrarun
// (driver/driver.h), that call returns the code. Defined by the driver,
// the one room that sees all that may be open; declared here so that die
// reaches it.
[[noreturn]] void endprogram(int code);
