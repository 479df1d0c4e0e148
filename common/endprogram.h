// The one way out of the program: every end passes endprogram.
#pragma once
#include <csetjmp>

// The end of the program with the exit code: "Sorted!" (0), die after
// its message, dieheld, the usage text. It jumps back to the program's
// entry (driver/driver.h), which closes what is open, ends the worker
// threads and releases the memory (driver/wayout.h) and then ends the
// process, or returns the code to the caller that runs the program in
// its own process. Without an entry (a test that calls a
// procedure of the program directly) it ends the process at once.
[[noreturn]] void endprogram(int code);
// The entry's return point, set while it runs the program.
extern std::jmp_buf *programend;
