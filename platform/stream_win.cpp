// Streams on Windows: raw reads and writes on file handles. The text rules
// are in platform/streamtext_win.cpp, which needs nothing of Windows, so
// that the fuzz build can try them on any host.
#include "platform/streamraw.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "common/settings.h"
#include "platform/files_win.h"

// The descriptor only carries the handle, for samefile and filesize; every
// read and write goes to the handle itself, past the C library's text mode.
int rawopen(const char *path, bool writing) {
    wchar_t wide[PATHMAX];
    if (!widename(path, wide, PATHMAX)) return -1;
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = writing ? CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle(intptr_t(h), (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

static HANDLE handleof(int fd) { return HANDLE(_get_osfhandle(fd)); }

// A pipe whose writer has gone has ended, as a file ends.
long rawread(int fd, void *buf, size_t n) {
    DWORD got = 0;
    if (ReadFile(handleof(fd), buf, DWORD(n), &got, nullptr)) return long(got);
    DWORD e = GetLastError();
    return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF ? 0 : -1;
}

long rawwrite(int fd, const void *buf, size_t n) {
    DWORD put = 0;
    return WriteFile(handleof(fd), buf, DWORD(n), &put, nullptr) ? long(put) : -1;
}

bool rawclose(int fd) { return _close(fd) == 0; }
