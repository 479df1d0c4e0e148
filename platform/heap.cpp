#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/limits.h"
#include "common/settings.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAPPOISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAPPOISON 1
#endif
#endif
#ifdef HEAPPOISON
#include <sanitizer/asan_interface.h>
#endif

size_t heapbudget = SIZE_MAX;
size_t heapkeep = 0;
static size_t heapused = 0;  // bytes held by live blocks
bool exactblocks;
bool heapclearreused = false;

// Small blocks are carved one after another out of chunks, so that the
// records of a batch lie close together in load order and take little
// more than their own size; a chunk is reused once all its blocks are
// free. Large blocks (line buffers), and every block when exactblocks is
// set, come from malloc (each with its header, platform/heap.h).
// The chunk size is CHUNK (common/limits.h).
static constexpr uint32_t LARGE = 1024;
static constexpr uint32_t FROMMALLOC = BLOCKFROMMALLOC;
static constexpr uint32_t KEPT = BLOCKKEPT;
static constexpr size_t HEADER = BLOCKHEADER;

struct chunk {
    size_t live;       // blocks not yet freed
    size_t used;       // bytes handed out, header included
    chunk *nextfree;   // on the list of empty chunks
    chunk *nextmade;   // on the list of every chunk, for releaseheap
};
static constexpr size_t CHUNKDATA = (sizeof(chunk) + 15) & ~size_t(15);

// Under the address sanitizer the chunks are poisoned but for the blocks
// in use, each with its header and padding, and every block gets a red
// zone after its padding: a read past a block's padding, or of a freed
// block, is reported as for a block of its own.
#ifdef HEAPPOISON
static constexpr size_t REDZONE = 16;
static void hide(void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
static void show(void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
static constexpr size_t REDZONE = 0;
static void hide(void *, size_t) {}
static void show(void *, size_t) {}
#endif

// The bytes a carved block of size bytes takes from its chunk: the red
// zone's blocks start on the sanitizer's granule of 8 bytes, so that the
// first byte past the padding is reported.
static constexpr size_t carvedsize(size_t size) {
    if (!REDZONE) return HEADER + size;
    return ((HEADER + size + BLOCKPAD + 7) & ~size_t(7)) + REDZONE;
}

static chunk *current;
static chunk *emptychunks;
static chunk *madechunks;

// A block from malloc lies behind its links on the list of such blocks,
// so that releaseheap finds those that nobody freed.
struct largelink {
    largelink *prev, *next;
};
static constexpr size_t LINKED = sizeof(largelink) + HEADER;
static largelink largeblocks = {&largeblocks, &largeblocks};

// The places of keptalloc: each holds a block of up to MAXLINE bytes with
// its header, padding and red zone, and is either free or taken.
static constexpr size_t KEPTPLACE = (carvedsize(MAXLINE) + 15) & ~size_t(15);
alignas(16) static char keptroom[KEPTBLOCKS][KEPTPLACE];
static bool kepttaken[KEPTBLOCKS];
static bool keptprepared;

static chunk *chunkof(const char *block) {
    return reinterpret_cast<chunk *>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(CHUNK - 1));
}

// Under the sanitizer the sweep is left out: the chunk is poisoned, and
// each block is cleared as it is carved anyway.
static void clearchunk(chunk *c) {
    if (heapclearreused && !REDZONE)
        std::memset(reinterpret_cast<char *>(c) + CHUNKDATA, 0, CHUNK - CHUNKDATA);
}

static chunk *newchunk() {
    chunk *c = emptychunks;
    if (c) {
        emptychunks = c->nextfree;
        clearchunk(c);
    } else {
        c = static_cast<chunk *>(::operator new(CHUNK, std::align_val_t(CHUNK), std::nothrow));
        if (!c) return nullptr;
        hide(reinterpret_cast<char *>(c) + CHUNKDATA, CHUNK - CHUNKDATA);
        c->nextmade = madechunks;
        madechunks = c;
    }
    c->live = 0;
    c->used = CHUNKDATA;
    c->nextfree = nullptr;
    return c;
}

// The header and the padding of a new block at raw; the block itself is
// left to the caller, as a carved block is.
static char *makeblock(char *raw, size_t size, uint32_t kind) {
    show(raw, HEADER + size + BLOCKPAD);
    uint32_t header = uint32_t(size) | kind;
    std::memcpy(raw, &header, HEADER);
    std::memset(raw + HEADER + size, 0, BLOCKPAD);
    return raw + HEADER;
}

static char *carve(size_t size) {
    size_t need = carvedsize(size);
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
    // The caller fills the block itself; only the padding is cleared.
    return makeblock(raw, size, 0);
}

static char *large(size_t size) {
    auto *link = static_cast<largelink *>(std::malloc(LINKED + size + BLOCKPAD));
    if (!link) return nullptr;
    link->prev = &largeblocks;
    link->next = largeblocks.next;
    link->next->prev = link;
    largeblocks.next = link;
    char *raw = reinterpret_cast<char *>(link) + sizeof(largelink);
    uint32_t header = uint32_t(size) | FROMMALLOC;
    std::memcpy(raw, &header, HEADER);
    std::memset(raw + HEADER, 0, size + BLOCKPAD);
    return raw + HEADER;
}

static void freelarge(char *block) {
    auto *link = reinterpret_cast<largelink *>(block - LINKED);
    link->prev->next = link->next;
    link->next->prev = link->prev;
    std::free(link);
}

char *blockalloc(size_t size) {
    if (size + heapkeep > heapbudget - heapused || size >= FROMMALLOC) return nullptr;
    char *block = size >= LARGE || exactblocks ? large(size) : carve(size);
    if (block) heapused += size;
    return block;
}

// A kept block is zeroed whole, as a block from malloc is: it is reused
// for records of every length, and a scan past a shorter one then reads
// defined bytes.
char *keptalloc(size_t size) {
    if (exactblocks || size > MAXLINE) return blockalloc(size);
    if (size > heapbudget - heapused) return nullptr;
    if (!keptprepared) {
        hide(keptroom, sizeof keptroom);
        keptprepared = true;
    }
    for (int k = 0; k < KEPTBLOCKS; k++)
        if (!kepttaken[k]) {
            kepttaken[k] = true;
            heapused += size;
            char *block = makeblock(keptroom[k], size, KEPT);
            std::memset(block, 0, size);
            return block;
        }
    return blockalloc(size);
}

void blockshrink(char *block, size_t size) {
    uint32_t header;
    std::memcpy(&header, block - HEADER, HEADER);
    heapused -= (header & ~BLOCKKINDS) - size;
    header = uint32_t(size) | (header & BLOCKKINDS);
    std::memcpy(block - HEADER, &header, HEADER);
}

// A chunk left with live blocks goes to the empty list once its last
// block is freed (blockfree).
void startchunk() {
    if (current && current->live > 0) current = nullptr;
}

void blockfree(char *block) {
    if (!block) return;
    uint32_t header;
    std::memcpy(&header, block - HEADER, HEADER);
    heapused -= header & ~BLOCKKINDS;
    if (header & FROMMALLOC) {
        freelarge(block);
        return;
    }
    hide(block - HEADER, HEADER + (header & ~BLOCKKINDS) + BLOCKPAD);
    if (header & KEPT) {
        kepttaken[(block - HEADER - keptroom[0]) / KEPTPLACE] = false;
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

void startheap() {
    releaseheap();
#ifdef ZEPHRA_EXACT_BLOCKS
    exactblocks = true;
#else
    const char *value = std::getenv("ZEPHRA_EXACT_BLOCKS");
    exactblocks = value && std::strcmp(value, "1") == 0;
#endif
    heapclearreused = false;
    heapkeep = 0;
}

void releaseheap() {
    while (largeblocks.next != &largeblocks) freelarge(reinterpret_cast<char *>(largeblocks.next) + LINKED);
    while (chunk *c = madechunks) {
        madechunks = c->nextmade;
        show(c, CHUNK);
        ::operator delete(c, std::align_val_t(CHUNK), std::nothrow);
    }
    current = emptychunks = nullptr;
    for (bool &taken : kepttaken) taken = false;
    keptprepared = false;  // poisoned again as a whole when first taken
    heapused = 0;
}
