// A Windows program for the tests that appends its second argument to the
// file named by its first, sharing the file with every other opener, as a
// program that holds no lock of its own does. Exit 0 once the bytes are
// written, 1 when the file cannot be opened or written, 2 on a wrong call.
#include <windows.h>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    HANDLE h = CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD size = DWORD(std::strlen(argv[2])), done = 0;
    bool written = WriteFile(h, argv[2], size, &done, nullptr) && done == size;
    return CloseHandle(h) && written ? 0 : 1;
}
