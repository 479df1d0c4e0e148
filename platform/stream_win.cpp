// Streams on Windows: raw reads and writes on file handles, and the text
// rules of the platform's text streams: a CR LF reads as one newline, a
// newline is written as CR LF, and a Ctrl-Z ends text input, in every text
// stream alike, work files included.
#include "platform/streamraw.h"

#include <windows.h>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "common/settings.h"
#include "platform/files_win.h"

static constexpr unsigned char CTRLZ = 0x1A;

// The descriptor only carries the handle, for fileidentity; every read
// and write goes to the handle itself, past the C library's text mode.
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

void textstart(zstream *s) {
    s->ends = s->binary ? lineends::lf : lineends::crlf;
}

// A Ctrl-Z ends the text input where it stands: nothing after it is read.
void textarrived(zstream *s, size_t from, bool) {
    if (!s->writing && !s->binary) {
        const void *mark = std::memchr(s->buf + from, CTRLZ, s->end - from);
        if (mark) {
            s->end = size_t(static_cast<const unsigned char *>(mark) - s->buf);
            s->atend = true;
        }
    }
    s->lim = s->end;
}
