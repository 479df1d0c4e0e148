// The build-size knobs: each a constant with its default, which a build
// may set otherwise with -D and the ZEPHRA_ name. The fuzz build lowers
// them all (fuzz/CMakeLists.txt), so that a few KB of input fill batches,
// spill many runs, refill the stream buffers in the middle of records,
// fill several heap chunks and share the sort's passes out to threads.
#pragma once
#include <cstddef>
#include <cstdint>

// Slots of the record table: records in one batch (-DZEPHRA_MAXRECS).
#ifndef ZEPHRA_MAXRECS
#define ZEPHRA_MAXRECS 12288
#endif
constexpr uint16_t MAXRECS = ZEPHRA_MAXRECS;

// Bytes of an input stream's buffer (-DZEPHRA_INPUTBUF) and of every
// other stream's, the output and the work files (-DZEPHRA_OTHERBUF); each
// must hold a whole record (2048 bytes).
#ifndef ZEPHRA_INPUTBUF
#define ZEPHRA_INPUTBUF (256 * 1024)
#endif
#ifndef ZEPHRA_OTHERBUF
#define ZEPHRA_OTHERBUF (64 * 1024)
#endif
constexpr size_t INPUTBUF = ZEPHRA_INPUTBUF;
constexpr size_t OTHERBUF = ZEPHRA_OTHERBUF;
static_assert(INPUTBUF >= 2048 && OTHERBUF >= 2048);

// Numbers of binary records a write buffer tracks before it is written
// out (-DZEPHRA_TRACKMAX).
#ifndef ZEPHRA_TRACKMAX
#define ZEPHRA_TRACKMAX 4096
#endif
constexpr size_t TRACKMAX = ZEPHRA_TRACKMAX;

// Bytes of a record heap chunk, a power of two (-DZEPHRA_CHUNK).
#ifndef ZEPHRA_CHUNK
#define ZEPHRA_CHUNK (256 * 1024)
#endif
constexpr size_t CHUNK = ZEPHRA_CHUNK;
static_assert((CHUNK & (CHUNK - 1)) == 0);

// When the batch sort shares a pass out to threads: the chains a pass
// needs (-DZEPHRA_MINCHAINS; by default two cache lines of 16-byte table
// slots),
// the steps each thread's part needs (-DZEPHRA_MINSTEPS), and how many
// slots each staggered block runs behind the one before
// (-DZEPHRA_STAGGER).
#ifndef ZEPHRA_MINCHAINS
#define ZEPHRA_MINCHAINS 8
#endif
#ifndef ZEPHRA_MINSTEPS
#define ZEPHRA_MINSTEPS 512
#endif
#ifndef ZEPHRA_STAGGER
#define ZEPHRA_STAGGER 256
#endif
constexpr unsigned MINCHAINS = ZEPHRA_MINCHAINS;
constexpr unsigned MINSTEPS = ZEPHRA_MINSTEPS;
constexpr unsigned STAGGER = ZEPHRA_STAGGER;

// Bits of a digit of the radix path's passes over the key prefixes
// (-DZEPHRA_RADIXBITS): eleven take six passes, whose counts (48 KiB)
// stay in the nearest caches. Fewer suit small batches, where clearing
// and summing the counts would cost more than the passes.
#ifndef ZEPHRA_RADIXBITS
#define ZEPHRA_RADIXBITS 11
#endif
constexpr unsigned RADIXBITS = ZEPHRA_RADIXBITS;
static_assert(RADIXBITS >= 1 && RADIXBITS <= 16);

// The least records (runs and last batch together) for which the merge
// makes its picks ahead on worker threads (-DZEPHRA_MINSPLIT): below it
// starting and ending the workers and handing the parts out cost more
// than they save (measured: even at about 14 batches of whole lines; the
// costlier keys gain from about 10).
#ifndef ZEPHRA_MINSPLIT
#define ZEPHRA_MINSPLIT (14 * ZEPHRA_MAXRECS)
#endif
constexpr uint32_t MINSPLIT = ZEPHRA_MINSPLIT;
