// Record blocks: allocated and released one by one. A failed allocation is
// an ordinary result (a null pointer), so a load can end its batch early.
#pragma once
#include <cstddef>

// Bytes of live blocks allowed at once; SIZE_MAX means no limit. A test
// build lowers it to make memory run out on purpose.
extern size_t heapbudget;
// Clear a chunk of blocks in one sweep before it is used again: once other
// threads have read its records, that costs less than rewriting it block
// by block.
extern bool heapclearreused;

// Readable bytes after the end of every block, so that the comparisons may
// read up to thirty-two bytes at a time. They are zeroed when the block is
// made, but the next block carved may take them for its header: only
// their being readable counts, never their contents.
constexpr size_t BLOCKPAD = 32;

// Every block its own allocation of exactly its size and padding, so that
// a memory checker sees a read past the padding: when the environment has
// ZEPHRA_EXACT_BLOCKS=1 (the Valgrind run), or always when the build
// defines ZEPHRA_EXACT_BLOCKS. Off, small blocks are carved from shared
// chunks; under the address sanitizer those are poisoned past each
// block's padding.
extern bool exactblocks;

// A zeroed block of size bytes, or null when memory (or the budget) is used up.
char *blockalloc(size_t size);
// Release a block from blockalloc; null is ignored.
void blockfree(char *block);
