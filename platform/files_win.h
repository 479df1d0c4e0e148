// What the Windows file service gives the other Windows files of the
// platform: wide names, and the hold on work files that the console
// interrupt takes.
#pragma once
#include <cstddef>

// The system's wide form of a name held in the process's code page, in
// wide[n]; false when it is no valid text there or does not fit.
bool widename(const char *name, wchar_t *wide, size_t n);
// Stop every other use of work files for good, so that the interrupt's
// cleanup sees a settled table; afterwards deleteworkfile removes only the
// work files this process made, through the handles it keeps on them,
// without a system call that takes a lock of the stopped thread.
void holdworkfiles();
// Set by a test build only: the user-only descriptor of work files is
// taken as one that cannot be made, so that no work file is made.
extern bool privatedenied;
