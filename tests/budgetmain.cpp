// The program with a heap budget, for tests that make memory run out.
#include <cstdlib>

#include "driver/driver.h"
#include "platform/heap.h"

int main(int argc, char **argv) {
    if (const char *budget = std::getenv("ZEPHRA_HEAP_BUDGET"))
        heapbudget = std::strtoull(budget, nullptr, 10);
    zephramain(argc, argv);
}
