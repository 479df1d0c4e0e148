// Record blocks: allocated and released one by one. A failed allocation is
// an ordinary result (a null pointer), so a load can end its batch early.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes of live blocks allowed at once; SIZE_MAX means no limit. A test
// build lowers it to make memory run out on purpose.
extern size_t heapbudget;
// Bytes of the budget that an allocation must leave free: a stage that
// runs ahead of its turn keeps room for what the stage before it will
// still take.
extern size_t heapkeep;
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
// ZEPHRA_EXACT_BLOCKS=1 (the Valgrind run; read by startheap), or always
// when the build defines ZEPHRA_EXACT_BLOCKS. Off, small blocks are carved from shared
// chunks; under the address sanitizer those are poisoned past each
// block's padding.
extern bool exactblocks;

// A block of size bytes, or null when memory (or the budget) is used up.
// Its padding is zeroed. A small block carved from a chunk leaves its own
// bytes to the caller to fill (a record is copied in whole); a block from
// malloc (a line buffer, or any block under exactblocks) is zeroed whole,
// so that a scan past a shorter record in it reads defined bytes.
char *blockalloc(size_t size);
// A block that outlives the batches (a run's record buffer): of at most
// MAXLINE bytes, in one of KEPTBLOCKS places set aside in the program's
// image, never in a chunk of records, so that it pins none and needs no
// memory that the records may have taken. Zeroed whole and counted
// against the budget as any block; null only when the budget has no
// room. When every place is taken it is an ordinary block.
constexpr int KEPTBLOCKS = 17;
char *keptalloc(size_t size);
// Every block follows a four-byte header: its size, and in the top bits
// whether it came from malloc or from the places of keptalloc.
constexpr size_t BLOCKHEADER = 4;
constexpr uint32_t BLOCKFROMMALLOC = 0x80000000u;
constexpr uint32_t BLOCKKEPT = 0x40000000u;
constexpr uint32_t BLOCKKINDS = BLOCKFROMMALLOC | BLOCKKEPT;
// The size a block was made with, or shrunk to.
inline size_t blocksize(const char *block) {
    uint32_t header;
    std::memcpy(&header, block - BLOCKHEADER, BLOCKHEADER);
    return header & ~BLOCKKINDS;
}
// Count only the first size bytes of a block from now on (size at most its
// size): blocksize gives size, and the budget gets the rest back.
void blockshrink(char *block, size_t size);
// The blocks carved from now on share no chunk with a block carved
// before: a thread may then read the padding of those, which the next
// block carved could take for its header, while another carves these.
void startchunk();
// Release a block from blockalloc or keptalloc; null is ignored.
void blockfree(char *block);
// The heap of a new run: nothing held, exactblocks from the environment,
// heapclearreused off. The budget is the caller's and stays.
void startheap();
// Release every block and chunk, freed or not: the program's way out, so
// that a run leaves nothing of its memory to the next.
void releaseheap();
