// The whole program run again and again in this process (zephrarun): each
// run, after whatever the one before it did, as the program run as a
// process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "driver/wayout.h"
#include "platform/stream.h"
#include "tests/harness.h"

namespace {

// Work-file names hold the process id.
std::string samepid(const std::string &text) {
    static const std::regex pid("SRT[0-9]{5}");
    return std::regex_replace(text, pid, "SRT#####");
}

fileset samepid(const fileset &files) {
    fileset named;
    for (auto &[name, data] : files) named[samepid(name)] = samepid(data);
    return named;
}

size_t openfds() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

std::string lines(unsigned n, unsigned step) {
    std::string text;
    for (unsigned i = 0; i < n; i++) text += std::to_string(i * step % 30011) + " line\n";
    return text;
}

struct row {
    const char *what;
    runsetup setup;
};

runsetup setup(std::vector<std::string> args, fileset files = {}, envmap env = {},
               std::vector<std::string> dirs = {}) {
    runsetup s;
    s.args = std::move(args);
    s.files = std::move(files);
    s.env = std::move(env);
    s.dirs = std::move(dirs);
    return s;
}

// Runs that leave each kind of state behind them (a sort of one batch,
// runs spilled and merged on several threads, binary records passed
// through, an error in the middle of the spill with its work files open,
// errors before any file is opened), then the first sort again.
TEST(EntryUnit, RunsOneAfterAnotherAsApart) {
    const std::string longline = std::string(3000, 'x') + "\n";
    const std::vector<row> rows = {
        {"one batch, reversed", setup({"in.txt", "out.txt", "/R"}, {{"in.txt", "pear\napple\nfig\n"}})},
        {"runs merged, column key",
         setup({"big.txt", "big.out", "/N", "/F2"}, {{"big.txt", lines(30000, 7919)}},
               {{"ZEPTEMP", "W.D/"}}, {"W.D"})},
        {"binary, passed through, duplicates",
         setup({"rec", "rec.out", "/W4", "/O1", "/D"}, {{"rec", "zzzzbbbbaaaabbbbcccc"}})},
        {"long line after two runs",
         setup({"bad.txt", "bad.out"}, {{"bad.txt", lines(25000, 13) + longline}},
               {{"ZEPTEMP", "W.D/"}}, {"W.D"})},
        {"no input", setup({"missing.txt", "out.txt"})},
        {"unknown option", setup({"in.txt", "/Z"}, {{"in.txt", "b\na\n"}})},
        {"one batch again", setup({"in.txt", "out.txt", "/R"}, {{"in.txt", "kiwi\nbanana\n"}})},
    };
    // The first run closes standard input for good: the count of open
    // descriptors is taken after it.
    size_t fds = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        runresult apart = runzephra(r.setup);
        runresult here = runinprocess(r.setup);
        EXPECT_EQ(here.code, apart.code);
        EXPECT_EQ(samepid(here.out), samepid(apart.out));
        EXPECT_EQ(samepid(here.err), samepid(apart.err));
        EXPECT_EQ(samepid(here.files), samepid(apart.files));
        if (fds == 0) fds = openfds();
        EXPECT_EQ(openfds(), fds) << "descriptors left open";
    }
}

// The end closes what is still open. After an error the first error
// stands: what a stream holds reaches its file, and a file that got
// nothing keeps its bytes. At code 0 each closes as in its phase: a file
// that got nothing is emptied, and a write that fails is the run's error.
TEST(EntryUnit, EndClosesWhatIsOpen) {
    struct endcase {
        const char *what;
        int code;
        const char *written;  // put through the stream before the end
        int want;
        const char *left;     // the file afterwards
    };
    const endcase cases[] = {
        {"error, held line written", 4, "a\n", 4, "a\n"},
        {"error, nothing written: earlier bytes kept", 4, "", 4, "earlier\n"},
        {"sorted, nothing written: emptied", 0, "", 0, ""},
        {"sorted, held line written", 0, "a\n", 0, "a\n"},
    };
    for (const endcase &c : cases) {
        SCOPED_TRACE(c.what);
        tempdir made("end");
        std::string path = made.path + "/out";
        std::ofstream(path) << "earlier\n";
        zstream *s = sopen(path.c_str(), "w", "OUT");
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(sputs(s, c.written, std::strlen(c.written), 0));
        EXPECT_EQ(closeprogram(c.code, true), c.want);
        EXPECT_EQ(sanyopen(), nullptr);
        EXPECT_EQ(slurp(path), c.left);
    }
}

// At code 0 a write that fails as the end closes its stream is a failed
// write, with its message and code.
TEST(EntryUnit, FailedWriteAtTheEnd) {
#ifdef ZEPHRA_EMULATED
    GTEST_SKIP() << "the death test starts this program afresh, which qemu-user cannot without binfmt_misc";
#endif
    auto end = [] {
        sortopts.recwidth = 0;
        zstream *s = sopen("/dev/full", "w", "FULL");
        if (!s || !sputs(s, "a\n", 2, 0)) std::_Exit(9);
        closeprogram(0, false);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end(), testing::ExitedWithCode(5), "^ZEPHRA: Can't write line 1 in file FULL\n$");
}

} // namespace
