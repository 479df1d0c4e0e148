// The harness's own rules, where a fault of its would hide the program's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

struct winecase {
    std::string name;
    std::string err1, err2;  // standard error of the first and the second run
    int runs;                // how many runs the harness makes
    std::string err;         // standard error as the test sees it
};

// A stand-in for a Windows program under Wine: a script dir/fake.exe
// that counts its runs in dir/runs, outside the run's directory (n is the
// run's number), then runs body.
void fakewine(const std::string &dir, const std::string &body) {
    if (dir.empty()) ADD_FAILURE() << "mkdtemp failed";
    std::ofstream(dir + "/fake.exe") << "#!/bin/sh\n"
                                        "n=$(($(cat \"$COUNTER\" 2>/dev/null || echo 0) + 1))\n"
                                        "echo $n >\"$COUNTER\"\n" +
                                            body;
    if (chmod((dir + "/fake.exe").c_str(), 0755) != 0) ADD_FAILURE() << "chmod failed";
}

// Run n writes ERRn on standard error.
TEST(HarnessUnit, WineFailureRunOnceMore) {
    tempdir made("harness");
    const std::string &dir = made.path;
    fakewine(dir, "printf 'run %s\\r\\n' $n\n"
                  "eval \"printf '%s' \\\"\\$ERR$n\\\"\" >&2\n"
                  "exit 4\n");
    const std::string exe = dir + "/fake.exe", counter = dir + "/runs";
    const std::string oops = "ZEPHRA: oops\r\n";
    const std::string failure = "wine client error:440: sendmsg: Socket operation on non-socket";
    const std::vector<winecase> cases = {
        {"Wine's failure, then a good run", oops + failure + "\n", oops, 2, "ZEPHRA: oops\n"},
        {"Wine's failure first", failure + "\n", "", 2, ""},
        {"Wine's failure twice: no third run", oops + failure + "\n",
         oops + "wine client error:9: write: Bad file descriptor\r\n", 2,
         "ZEPHRA: oops\nwine client error:9: write: Bad file descriptor\n"},
        {"not at a line's start", "ZEPHRA: " + failure + "\r\n", "", 1,
         "ZEPHRA: " + failure + "\n"},
        {"other words", oops + "wine: client error\r\n", "", 1,
         "ZEPHRA: oops\nwine: client error\n"},
        {"other case", "Wine client error:1\r\n", "", 1, "Wine client error:1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(counter.c_str());
        runsetup setup;
        setup.exe = exe;
        setup.env = {{"COUNTER", counter}, {"ERR1", c.err1}, {"ERR2", c.err2}};
        testing::internal::CaptureStdout();
        runresult r = runzephra(setup);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(slurp(counter), std::to_string(c.runs) + "\n");
        EXPECT_EQ(r.out, "run " + std::to_string(c.runs) + "\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(log, c.runs == 1 ? "" : "harness: Wine failed (\"" + failure +
                                              "\"), exit code 4: the run is made once more\n");
    }
}

// Exit code 1 with nothing on either stream is Wine's failure to start
// the program: run once more. Any output, or another code, is the
// program's own.
TEST(HarnessUnit, WineSilentExitRunOnceMore) {
    // Run n prints OUTn on standard output and ends with CODEn.
    tempdir made("harness");
    const std::string &dir = made.path;
    fakewine(dir, "eval \"printf '%s' \\\"\\$OUT$n\\\"\"\n"
                  "eval \"exit \\$CODE$n\"\n");
    const std::string exe = dir + "/fake.exe", counter = dir + "/runs";
    struct silentcase {
        std::string name, out1;
        int code1, runs, code;
    };
    const std::vector<silentcase> cases = {
        {"silent exit 1, then a good run", "", 1, 2, 0},
        {"exit 1 with output", "Zephyrine\r\n", 1, 1, 1},
        {"silent exit 4", "", 4, 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(counter.c_str());
        runsetup setup;
        setup.exe = exe;
        setup.env = {{"COUNTER", counter}, {"OUT1", c.out1}, {"CODE1", std::to_string(c.code1)},
                     {"OUT2", "run 2\r\n"}, {"CODE2", "0"}};
        testing::internal::CaptureStdout();
        runresult r = runzephra(setup);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(slurp(counter), std::to_string(c.runs) + "\n");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(log, c.runs == 1 ? "" : "harness: Wine ended the run with exit code 1 and no "
                                          "output: the run is made once more\n");
    }
}

}  // namespace
