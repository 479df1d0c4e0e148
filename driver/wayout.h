// What the program's end does, whichever way it came (common/endprogram.h).
#pragma once

// Close every stream still open and check each result, end the worker
// threads (leave them asleep for the next run when again is set) and
// release every block of memory; flush standard output and error. The
// exit code: at code 0 a stream that cannot be written to the end is a
// failed write, with its message and exit code 5 (through die, which
// comes back here); after an error, whose message has shown, its first
// failure stands and the files are left as far as they were written,
// work files included.
int closeprogram(int code, bool again);
