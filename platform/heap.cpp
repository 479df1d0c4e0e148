#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

size_t heapbudget = SIZE_MAX;
static size_t heapused = 0;  // bytes held by live blocks

#ifdef ZEPHRA_EXACT_BLOCKS
bool exactblocks = true;
#else
static bool exactfromenvironment() {
    const char *value = std::getenv("ZEPHRA_EXACT_BLOCKS");
    return value && std::strcmp(value, "1") == 0;
}
bool exactblocks = exactfromenvironment();
#endif
bool heapclearreused = false;

// Small blocks are carved one after another out of chunks, so that the
// records of a batch lie close together in load order and take little
// more than their own size; a chunk is reused once all its blocks are
// free. Large blocks (line buffers), and every block when exactblocks is
// set, come from malloc (each with its header, platform/heap.h).
static constexpr size_t CHUNK = 256 * 1024;
static constexpr uint32_t LARGE = 1024;
static constexpr uint32_t FROMMALLOC = BLOCKFROMMALLOC;
static constexpr size_t HEADER = BLOCKHEADER;

struct chunk {
    size_t live;       // blocks not yet freed
    size_t used;       // bytes handed out, header included
    chunk *nextfree;   // on the list of empty chunks
};
static constexpr size_t CHUNKDATA = (sizeof(chunk) + 15) & ~size_t(15);

static chunk *current;
static chunk *emptychunks;

static chunk *chunkof(const char *block) {
    return reinterpret_cast<chunk *>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(CHUNK - 1));
}

static void clearchunk(chunk *c) {
    if (heapclearreused) std::memset(reinterpret_cast<char *>(c) + CHUNKDATA, 0, CHUNK - CHUNKDATA);
}

static chunk *newchunk() {
    chunk *c = emptychunks;
    if (c) {
        emptychunks = c->nextfree;
        clearchunk(c);
    } else {
        c = static_cast<chunk *>(::operator new(CHUNK, std::align_val_t(CHUNK), std::nothrow));
        if (!c) return nullptr;
    }
    c->live = 0;
    c->used = CHUNKDATA;
    c->nextfree = nullptr;
    return c;
}

static char *carve(size_t size) {
    size_t need = HEADER + size;
    if (!current || current->used + need + BLOCKPAD > CHUNK) {
        if (current && current->live == 0) {
            current->nextfree = emptychunks;
            emptychunks = current;
        }
        current = newchunk();
        if (!current) return nullptr;
    }
    char *raw = reinterpret_cast<char *>(current) + current->used;
    current->used += need;
    current->live++;
    uint32_t header = uint32_t(size);
    std::memcpy(raw, &header, HEADER);
    // The caller fills the block itself; only the padding is cleared.
    std::memset(raw + HEADER + size, 0, BLOCKPAD);
    return raw + HEADER;
}

static char *large(size_t size) {
    char *raw = static_cast<char *>(std::malloc(HEADER + size + BLOCKPAD));
    if (!raw) return nullptr;
    uint32_t header = uint32_t(size) | FROMMALLOC;
    std::memcpy(raw, &header, HEADER);
    std::memset(raw + HEADER, 0, size + BLOCKPAD);
    return raw + HEADER;
}

char *blockalloc(size_t size) {
    if (size > heapbudget - heapused || size >= FROMMALLOC) return nullptr;
    char *block = size >= LARGE || exactblocks ? large(size) : carve(size);
    if (block) heapused += size;
    return block;
}

void blockshrink(char *block, size_t size) {
    uint32_t header;
    std::memcpy(&header, block - HEADER, HEADER);
    heapused -= (header & ~FROMMALLOC) - size;
    header = uint32_t(size) | (header & FROMMALLOC);
    std::memcpy(block - HEADER, &header, HEADER);
}

void blockfree(char *block) {
    if (!block) return;
    uint32_t header;
    std::memcpy(&header, block - HEADER, HEADER);
    heapused -= header & ~FROMMALLOC;
    if (header & FROMMALLOC) {
        std::free(block - HEADER);
        return;
    }
    chunk *c = chunkof(block);
    if (--c->live > 0) return;
    if (c == current) {
        c->used = CHUNKDATA;  // empty: start carving from its beginning again
        clearchunk(c);
        return;
    }
    c->nextfree = emptychunks;
    emptychunks = c;
}
