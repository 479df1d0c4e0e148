// Record blocks: allocated and released one by one. A failed allocation is
// an ordinary result (a null pointer), so a load can end its batch early.
#pragma once
#include <cstddef>

// Bytes of live blocks allowed at once; SIZE_MAX means no limit. A test
// build lowers it to make memory run out on purpose.
extern size_t heapbudget;
// Bytes held by live blocks.
extern size_t heapused;
// Clear a chunk of blocks in one sweep before it is used again: once other
// threads have read its records, that costs less than rewriting it block
// by block.
extern bool heapclearreused;

// Readable (zeroed) bytes after the end of every block, so that the
// comparisons may read up to thirty-two bytes at a time.
constexpr size_t BLOCKPAD = 32;

// A zeroed block of size bytes, or null when memory (or the budget) is used up.
char *blockalloc(size_t size);
// Release a block from blockalloc; null is ignored.
void blockfree(char *block);
