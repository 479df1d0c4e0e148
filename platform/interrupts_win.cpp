// Interrupts on Windows: the console's Ctrl-C, Ctrl-Break and close. The
// system calls the handler on a thread of its own while the program goes
// on, so the handler first stops the program where it is, as a signal
// would, and then removes the work files and ends the process.
#include "platform/interrupts.h"

#include <windows.h>

#include "platform/files_win.h"

static void (*interruptcleanup)();
static HANDLE mainthread;

// The cleanup deletes through handles already open and the end is
// TerminateProcess, so nothing here waits for a lock the stopped thread
// may hold. The exit code is a console program's on Ctrl-C.
static BOOL WINAPI consoleevent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    holdworkfiles();
    if (mainthread) SuspendThread(mainthread);
    interruptcleanup();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// A program started with Ctrl-C ignored is never called for it: the
// handler leaves that as it is. Writes that fail (a closed pipe, a full
// disk) are errors of the write on Windows anyway. A run after the first
// in one process finds the handler and the thread's handle there.
void oninterrupt(void (*cleanup)()) {
    interruptcleanup = cleanup;
    if (mainthread) return;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainthread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    SetConsoleCtrlHandler(consoleevent, TRUE);
}
