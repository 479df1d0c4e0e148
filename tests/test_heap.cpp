// The record heap's blocks and their padding.
#include <gtest/gtest.h>

#include "platform/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESSCHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESSCHECKED 1
#endif
#endif

namespace {

// A block's padding is readable and zeroed (the block itself is the
// caller's to fill), and in the sanitizer build the
// byte after it is reported, for small blocks (carved from a chunk) as for
// large ones, with a neighbour allocated after it: so a comparison that
// reads past the padding of a record is seen. So is a read of a freed
// block that shares its chunk with a live one. Kept blocks (a run's
// record buffer) lie side by side in their own room, and are checked the
// same way.
TEST(HeapUnit, ReadPastPaddingIsReported) {
#ifndef ADDRESSCHECKED
    GTEST_SKIP() << "needs the address sanitizer";
#else
    for (auto *alloc : {blockalloc, keptalloc})
    for (size_t size : {0, 1, 7, 8, 31, 32, 33, 64, 1023, 1024, 2047}) {
        SCOPED_TRACE(size);
        char *block = alloc(size);
        ASSERT_NE(block, nullptr);
        for (size_t i = size; i < size + BLOCKPAD; i++)
            ASSERT_EQ(block[i], 0) << i;
        char *next = alloc(size);
        EXPECT_DEATH(
            {
                volatile char c = block[size + BLOCKPAD];
                (void)c;
            },
            "heap-buffer-overflow|use-after-poison");
        blockfree(next);
        blockfree(block);
    }
    for (auto *alloc : {blockalloc, keptalloc}) {
        char *kept = alloc(8), *freed = alloc(8);
        blockfree(freed);
        EXPECT_DEATH(
            {
                volatile char c = freed[0];
                (void)c;
            },
            "use-after-poison");
        blockfree(kept);
    }
#endif
}

} // namespace
