// The program with a heap budget, for tests that make memory run out; on
// Windows it can also be kept from making private work files, and on POSIX
// made to wait between clearing a work file's name and creating the file.
#include <cstdlib>

#include "driver/driver.h"
#include "platform/heap.h"
#ifdef _WIN32
#include "platform/files_win.h"
#else
#include "platform/files_posix.h"
#endif

int main(int argc, char **argv) {
    if (const char *budget = std::getenv("ZEPHRA_HEAP_BUDGET"))
        heapbudget = std::strtoull(budget, nullptr, 10);
#ifdef _WIN32
    if (std::getenv("ZEPHRA_DENY_PRIVATE")) privatedenied = true;
#else
    if (const char *pause = std::getenv("ZEPHRA_CREATE_PAUSE"))
        createpause = unsigned(std::strtoul(pause, nullptr, 10));
#endif
    zephramain(argc, argv);
}
