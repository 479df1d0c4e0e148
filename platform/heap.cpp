#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>

size_t heapbudget = SIZE_MAX;
size_t heapused = 0;

// Each block carries its size in front of it, so that release can give the
// bytes back to the budget.
static constexpr size_t HEADER = alignof(std::max_align_t) < 16 ? 16 : alignof(std::max_align_t);

char *blockalloc(size_t size) {
    if (size > heapbudget - heapused) return nullptr;
    char *raw = static_cast<char *>(std::malloc(size + HEADER));
    if (!raw) return nullptr;
    *reinterpret_cast<size_t *>(raw) = size;
    heapused += size;
    return raw + HEADER;
}

void blockfree(char *block) {
    if (!block) return;
    char *raw = block - HEADER;
    heapused -= *reinterpret_cast<size_t *>(raw);
    std::free(raw);
}
