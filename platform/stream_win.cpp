// Streams on Windows: raw reads and writes on file handles. The text rules
// are in platform/streamtext_win.cpp, which needs nothing of Windows, so
// that the fuzz build can try them on any host.
#include "platform/streamraw.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "common/settings.h"
#include "platform/files_win.h"

// An output that is there already is opened as it is (rawempty cuts it
// later), but refused where the system refuses to replace it: a hidden or
// system file.
static bool replaceable(HANDLE h, bool existed) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!existed || GetFileType(h) != FILE_TYPE_DISK) return true;
    return GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// The descriptor only carries the handle, for samefile and filesize; every
// read and write goes to the handle itself, past the C library's text mode.
int rawopen(const char *path, bool writing) {
    wchar_t wide[PATHMAX];
    if (!widename(path, wide, PATHMAX)) return -1;
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = writing ? CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (writing && !replaceable(h, existed)) {
        CloseHandle(h);
        return -1;
    }
    int fd = _open_osfhandle(intptr_t(h), (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

static HANDLE handleof(int fd) { return HANDLE(_get_osfhandle(fd)); }

// Only a file on disk is cut, from its start: a device or a pipe is left
// as it is.
bool rawempty(int fd) {
    HANDLE h = handleof(fd);
    if (GetFileType(h) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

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
