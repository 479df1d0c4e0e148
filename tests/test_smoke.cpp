/*
 * Runs the program once on three lines, checking exit code, sorted file and printed text.
 */
#include <gtest/gtest.h>

#include "tests/harness.h"

TEST(Smoke, SortsSmallFile) {
    auto r = runzephra({"in.txt", "out.txt"}, {{"in.txt", "b\nc\na\n"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.files[created("out.txt")], textfile("a\nb\nc\n"));
    // The fourth dot is the one pass three records get: gap 1, as 4 exceeds 3.
    EXPECT_EQ(r.out, BANNER + summary("IN.TXT", "OUT.TXT") +
                         "\nReading... Sorting.... Writing... Sorted!\a\n");
}
