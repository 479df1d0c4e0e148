// Faults from outside, through the real binary: full devices, a work
// directory that is missing, not a directory or runs out of room, a
// directory as input, a closed or broken standard output, and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/progress.h"
#include "common/settings.h"
#include "platform/heap.h"
#include "platform/stream.h"
#include "records/input.h"
#include "runs/output.h"
#include "runs/spill.h"
#include "tests/harness.h"

namespace {

// n distinct 8-byte lines "%07u\n" in a scrambled order, and their sorted text.
struct numbered {
    std::string text, sortedtext;
};

numbered numberedlines(unsigned n) {
    std::vector<std::string> v;
    for (unsigned i = 0; i < n; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%07u\n", (i * 7919u) % 10000000u);
        v.push_back(line);
    }
    numbered r;
    for (auto &l : v) r.text += l;
    std::sort(v.begin(), v.end());
    for (auto &l : v) r.sortedtext += l;
    return r;
}

std::vector<std::string> workfiles(const fileset &files) {
    std::vector<std::string> found;
    for (auto &[name, data] : files)
        if (name.find("SRT") != std::string::npos) found.push_back(name);
    return found;
}

// text matches pattern, in which each '#' stands for one or more digits.
bool matches(const char *text, const char *pattern) {
    if (*pattern == 0) return *text == 0;
    if (*pattern != '#') return *text == *pattern && matches(text + 1, pattern + 1);
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    while (std::isdigit(static_cast<unsigned char>(*text)))
        if (matches(++text, pattern + 1)) return true;
    return false;
}

bool matches(const std::string &text, const std::string &pattern) { return matches(text.c_str(), pattern.c_str()); }

struct faultcase {
    std::string name;
    runsetup setup;
    int code;
    std::string err;          // the whole of standard error, '#' for a number
    bool wholeoutput = false; // out.txt must hold the sorted input
    std::optional<fileset> left = {};  // every file left, when given
};

const numbered two = numberedlines(MAXRECS + 1);       // one run and a last batch
const numbered three = numberedlines(2 * MAXRECS + 1);  // two runs and a last batch
constexpr rlim_t RUNBYTES = 8 * MAXRECS;                // bytes of one text run of these lines

runsetup given(std::vector<std::string> args, fileset files, envmap env = {}) {
    runsetup s;
    s.args = std::move(args);
    s.files = std::move(files);
    s.env = std::move(env);
    return s;
}

runsetup limited(runsetup s, rlim_t limit) {
    s.filesizelimit = limit;
    return s;
}

runsetup withdir(runsetup s, std::string dir) {
    s.dirs.push_back(std::move(dir));
    return s;
}

runsetup quiet(runsetup s) {
    s.closestdout = true;
    return s;
}

const std::string WORKNAME = "SRT#.000";

std::vector<faultcase> faultcases() {
    fileset small = {{"in.txt", "b\nc\na\n"}};
    fileset binary = {{"in.bin", "ccbbaa"}};
    return {
        // Full devices: text fails when the buffer is flushed at the close
        // (the last record's number), binary at the first record.
        {"TextOutputOnFullDevice", given({"in.txt", "--", "/dev/full"}, small), 5,
         "ZEPHRA: Can't write line 3 in file /DEV/FULL\n"},
        {"BinaryOutputOnFullDevice", given({"/W2", "in.bin", "--", "/dev/full"}, binary), 5,
         "ZEPHRA: Can't write record 1 in file /DEV/FULL\n"},
        // After a pass-through: the text buffer still holds every record
        // at the close (the batch's last, number 2); the binary write
        // fails at the passed-through record, number 1.
        {"TextOutputOnFullDeviceAfterPassThrough", given({"/O1", "in.txt", "--", "/dev/full"}, small), 5,
         "ZEPHRA: Can't write line 2 in file /DEV/FULL\n"},
        {"BinaryOutputOnFullDeviceAfterPassThrough", given({"/W2", "/O1", "in.bin", "--", "/dev/full"}, binary),
         5, "ZEPHRA: Can't write record 1 in file /DEV/FULL\n"},
        // The work directory.
        {"WorkDirectoryMissing", given({"in.txt", "out.txt"}, {{"in.txt", two.text}}, {{"ZEPTEMP", "nodir/"}}),
         5, "\nCouldn't open file \"nodir/" + WORKNAME + "\" for temporary use.\n"},
        {"WorkDirectoryIsAFile",
         given({"in.txt", "out.txt"}, {{"in.txt", two.text}, {"afile", "x\n"}}, {{"ZEPTEMP", "afile/"}}), 5,
         "\nCouldn't open file \"afile/" + WORKNAME + "\" for temporary use.\n"},
        // A file-size limit that the runs fit but the merged output does not.
        {"OutputOverFileSizeLimit",
         limited(withdir(given({"in.txt", "out.txt"}, {{"in.txt", three.text}}, {{"ZEPTEMP", "tmp/"}}), "tmp"),
                 RUNBYTES + RUNBYTES / 2),
         5, "ZEPHRA: Can't write line # in file OUT.TXT\n"},
        {"BinaryOutputOverFileSizeLimit",
         limited(given({"/W8", "in.bin", "out.bin"}, {{"in.bin", three.text}}), RUNBYTES + RUNBYTES / 2), 5,
         "ZEPHRA: Can't write record # in file OUT.BIN\n"},
        // The input a directory: refused at the open, before the output
        // is created or emptied.
        {"InputIsADirectory", withdir(given({"adir", "out.txt"}, {{"out.txt", "kept\n"}}), "adir"), 4,
         "ZEPHRA: Can't open file \"ADIR\" for input.\n", false, fileset{{"out.txt", "kept\n"}}},
        {"InputIsADirectoryNoDefaultOutput", withdir(given({"adir/"}, {}), "adir"), 4,
         "ZEPHRA: Can't open file \"ADIR/\" for input.\n", false, fileset{}},
        // A closed standard output never stops a sort through runs.
        {"ClosedStandardOutputThroughRuns", quiet(given({"/V", "in.txt", "out.txt"}, {{"in.txt", three.text}})),
         0, "", true},
    };
}

TEST(Faults, FailuresFromOutside) {
    for (auto &c : faultcases()) {
        SCOPED_TRACE(c.name);
        auto r = runzephra(c.setup);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(matches(r.err, c.err)) << r.err;
        if (c.left) {
            EXPECT_EQ(r.files, *c.left);
        }
        if (c.wholeoutput) {
            EXPECT_TRUE(r.files[created("out.txt")] == textfile(three.sortedtext));
            EXPECT_EQ(workfiles(r.files), std::vector<std::string>{});
        }
    }
}

// A file-size limit in mid-run: the second batch has longer lines, so its
// run cannot be written in full. The first run stays whole and the second
// is cut at the limit (the error exits leave their work files).
TEST(Faults, SecondRunOverFileSizeLimit) {
    const numbered first = numberedlines(MAXRECS);
    std::string text = first.text;
    for (unsigned i = 0; i <= MAXRECS; i++) text += "longer line " + std::to_string(100 + i % 900) + "\n";
    runsetup s = limited(withdir(given({"in.txt", "out.txt"}, {{"in.txt", text}}, {{"ZEPTEMP", "tmp/"}}), "tmp"),
                        RUNBYTES + RUNBYTES / 2);
    auto r = runzephra(s);
    ASSERT_EQ(r.code, 5) << r.err;
    EXPECT_TRUE(matches(r.err, "ZEPHRA: Can't write line # in file tmp/SRT#.001\n")) << r.err;
    auto runs = workfiles(r.files);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(r.files[runs[0]] == textfile(first.sortedtext));
    EXPECT_EQ(r.files[runs[1]].size(), RUNBYTES + RUNBYTES / 2);
    EXPECT_EQ(r.files[created("out.txt")], "");
}

// A scratch directory for the tests that run the binary themselves.
struct scratch {
    tempdir made{"faults"};
    const std::string &dir = made.path;
    void put(const std::string &name, const std::string &data) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
    }
    std::vector<std::string> names() const { return dirnames(dir); }
};

// Two faults at once in the merge: a binary run cut inside a record while
// the output holds a record back that its device cannot take. The write
// came first, so its failure is the one reported, alone.
TEST(Faults, CutBinaryRunWhileHeldOutputFails) {
    if (onwindows()) GTEST_SKIP() << "runs in this process";
#ifdef ZEPHRA_EMULATED
    GTEST_SKIP() << "the death test starts this program afresh, which qemu-user cannot without binfmt_misc";
#endif
    scratch s;
    s.put("run", "12345");
    auto merge = [&s] {
        setoptions({"/W8"});
        std::strcpy(outname, "OUT.BIN");
        outstream = sopen("/dev/full", "wb", outname);
        writerecord(outstream, outname, "abcdefgh", 8, 0);
        zstream *run = sopenown((s.dir + "/run").c_str(), "rb");
        char buf[8];
        if (run) readrecord(buf, run);
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(merge(), testing::ExitedWithCode(5), "^ZEPHRA: Can't write record 1 in file OUT.BIN\n$");
}

// No memory for a run's record buffer, which only a full address space
// brings about end to end (every block of the batch is free again by
// then, so a heap budget cannot): the sort ends with the run's number.
TEST(Faults, NoRecordBufferForARun) {
    if (onwindows()) GTEST_SKIP() << "runs in this process";
#ifdef ZEPHRA_EMULATED
    GTEST_SKIP() << "the death test starts this program afresh, which qemu-user cannot without binfmt_misc";
#endif
    scratch s;
    s.put("in.txt", "");
    auto spill = [&s] {
        const std::string run = s.dir + "/SRT00001.000";
        setoptions({});
        instream = sopen((s.dir + "/in.txt").c_str(), "r", "IN.TXT");
        outstream = sopen((s.dir + "/out.txt").c_str(), "w", "OUT.TXT");
        runname[0] = const_cast<char *>(run.c_str());
        char *rec = blockalloc(3);
        std::memcpy(rec, "a\n", 3);
        tablerecord(rec);
        heapbudget = 0;
        spillruns();
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(spill(), testing::ExitedWithCode(5), "^ZEPHRA: Couldn't setup temporary buffer #0\n$");
}

// zephra in out | head -c1: head leaves at once, the sort goes on.
TEST(Faults, BrokenPipeOnStandardOutput) {
    scratch s;
    s.put("in.txt", three.text);
    std::string program;
    for (const auto &word : command(programpath())) program += "'" + word + "' ";
    std::string cmd = "cd '" + s.dir + "' && { " + program + "/V in.txt out.txt; echo $? >rc; } | head -c1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char c;
    EXPECT_EQ(std::fread(&c, 1, 1, p), 1u);
    pclose(p);
    EXPECT_EQ(slurp(s.dir + "/rc"), "0\n");
    EXPECT_TRUE(slurp(s.dir + "/" + created("out.txt")) == textfile(three.sortedtext));
    std::vector<std::string> want = {"in.txt", created("out.txt"), "rc"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.names(), want);
}

struct interruptcase {
    std::string name;
    int sig;
    std::string when;      // a work file's extension, or "Merging" on standard output
    bool ignored = false;  // the signal is ignored when the program starts (nohup)
    const char *notonwindows = nullptr;  // why Windows has no such case
};

// Replace this process by the program under test, started as the harness
// starts it, with the given arguments and nothing else in its environment.
[[noreturn]] void execprogram(std::vector<std::string> args) {
    std::vector<std::string> words = command(programpath());
    words.insert(words.end(), args.begin(), args.end());
    execwithpath(words);
}

bool hasworkfile(const scratch &s, const std::string &ext) {
    for (auto &n : s.names())
        if (n.size() > 4 && n.compare(0, 3, "SRT") == 0 && n.compare(n.size() - 4, 4, ext) == 0) return true;
    return false;
}

// Started by hand, not through the harness, so that the signal can be
// sent while the sort runs.
TEST(Faults, InterruptRemovesWorkFiles) {
    const numbered big = numberedlines(16 * MAXRECS + 5);  // sixteen runs and a last batch
    const std::vector<interruptcase> cases = {
        {"SigintWhileSpilling", SIGINT, ".001"},
        {"SigtermWhileSpilling", SIGTERM, ".003", false, "a console gets no SIGTERM (Wine ends at once)"},
        {"SighupWhileSpilling", SIGHUP, ".000", false, "a console gets no SIGHUP (Wine ends at once)"},
        {"SigintWhileMerging", SIGINT, "Merging"},
        {"SighupIgnoredAtStart", SIGHUP, ".000", true, "no signal to ignore at start"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (onwindows() && c.notonwindows) continue;
        scratch s;
        s.put("in.txt", big.text);
        std::string outpath = s.dir + "/stdout";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.c_str()) != 0) _exit(127);
            int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_WRONLY);
            dup2(out, 1);
            dup2(null, 2);
            if (c.ignored) signal(c.sig, SIG_IGN);
            execprogram({"in.txt", "out.txt"});
        }
        ASSERT_GT(pid, 0);
        // Wait (bounded) for the moment to interrupt; the sort must still run.
        bool ready = false, ended = false;
        int status = 0;
        for (int i = 0; i < 60000 && !ready && !ended; i++) {
            ready = c.when[0] == '.' ? hasworkfile(s, c.when)
                                     : slurp(outpath).find(c.when) != std::string::npos;
            ended = !ready && waitpid(pid, &status, WNOHANG) == pid;
            if (!ready && !ended) usleep(1000);
        }
        if (!ended) {
            kill(pid, c.sig);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ready) << "the sort ended before the moment came";
        // Wine hands on the low byte of the exit code of a console program
        // ended by Ctrl-C, STATUS_CONTROL_C_EXIT (0xC000013A).
        if (onwindows())
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << "status " << status;
        else if (c.ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        // Wine's server removes a file marked for deletion only after the
        // process has gone; Windows does so before the process has ended.
        std::vector<std::string> left = s.names();
        for (int i = 0; i < 100 && onwindows() && left.size() > 3; i++) {
            usleep(20000);
            left = s.names();
        }
        std::vector<std::string> want = {"in.txt", created("out.txt"), "stdout"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
    }
}

// Binary records cost one write each, even through the buffer: a write
// that fails in the merge shows before any later dot, deleted work file or
// " Merged!". Records of four bytes: a lead byte, then the numbers
// step * i for i below n, in a scrambled order.
std::string fourbytes(char lead, unsigned n, unsigned step) {
    std::string recs;
    for (unsigned i = 0; i < n; i++) {
        unsigned v = (i * 7919u) % n * step;
        recs += {lead, char(v >> 16), char(v >> 8), char(v)};
    }
    return recs;
}

TEST(Faults, BinaryWriteFailsWhereItHappens) {
    struct limitcase {
        std::string name, input;
        rlim_t limit;
        std::string err, outend;
        size_t workfiles;
    };
    const rlim_t runsbytes = 4 * 2 * MAXRECS;
    const std::vector<limitcase> cases = {
        // The eleventh record of the last batch: both runs are retired.
        {"InLastBatch", fourbytes('a', 2 * MAXRECS, 1) + fourbytes('z', 100, 1), runsbytes + 40,
         "ZEPHRA: Can't write record 11 in file OUT.BIN\n", "\nMerging.....", 0},
        // The second run (0, 1, 2, ...) is used up at the 15360th record
        // written, while the first (0, 4, 8, ...) is live; the output's
        // limit lies before that, in what the buffer still holds. The
        // second run stays on disk, and no dot is shown for it.
        {"InLiveRun", fourbytes('a', MAXRECS, 4) + fourbytes('a', MAXRECS, 1), 4 * MAXRECS + 400,
         "ZEPHRA: Can't write record 1 in file OUT.BIN\n", "\nMerging...", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runsetup s = limited(given({"/W4", "in.bin", "out.bin"}, {{"in.bin", c.input}}), c.limit);
        auto r = runzephra(s);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, c.err);
        ASSERT_GE(r.out.size(), c.outend.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.outend.size()), c.outend);
        EXPECT_EQ(workfiles(r.files).size(), c.workfiles);
        EXPECT_EQ(r.files[created("out.bin")].size(), c.limit);
    }
    // Passed through (/O3): the second record does not fit, and the third
    // is cut short. The write of the second fails first, so its message is
    // the one shown, as if each record had been written at once.
    runsetup s = limited(given({"/W400", "/O3", "in.bin", "out.bin"},
                               {{"in.bin", std::string(800, 'r') + "cut"}}), 600);
    auto r = runzephra(s);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "ZEPHRA: Can't write record 2 in file OUT.BIN\n");
    EXPECT_EQ(r.files[created("out.bin")].size(), 600u);
}

// A run that comes back different from what was written is an error, never
// "Sorted!". The input is a pipe, so the run can be changed while the sort
// waits for the rest of its input. A run cut inside its last record, or
// whose last newline is gone, does not pass for one whose last line had
// none; a FIFO in its place does not hang the merge; a foreign record never
// reaches the output.
TEST(Faults, RunChangedWhileWaiting) {
    struct changecase {
        std::string name;
        void (*change)(const std::string &run);
        std::string err;
        bool binary = false;  // the lines read as records of eight bytes
    };
    const std::string cantread = "ZEPHRA: Can't read file \"SRT#.000\".\n";
    const std::string notours = "\nCouldn't open file \"SRT#.000\" for temporary use.\n";
    const std::vector<changecase> cases = {
        {"Truncated", [](const std::string &run) { EXPECT_EQ(truncate(run.c_str(), 4000), 0); }, cantread},
        {"CutInLastRecord",
         [](const std::string &run) { EXPECT_EQ(truncate(run.c_str(), off_t(slurp(run).size() - 7)), 0); },
         cantread},
        {"BinaryCutInLastRecord",
         [](const std::string &run) { EXPECT_EQ(truncate(run.c_str(), off_t(slurp(run).size() - 7)), 0); },
         cantread, true},
        {"LastNewlineReplaced",
         [](const std::string &run) {
             std::string data = slurp(run);
             data.back() = 'x';
             std::fstream(run, std::ios::in | std::ios::out | std::ios::binary) << data;
         },
         cantread},
        {"Lengthened", [](const std::string &run) { std::ofstream(run, std::ios::app) << "9999999\n"; },
         cantread},
        {"Replaced",
         [](const std::string &run) {
             std::string copy = run + ".copy";
             std::ofstream(copy) << slurp(run);
             EXPECT_EQ(rename(copy.c_str(), run.c_str()), 0);
         },
         notours},
        {"ReplacedByFifo",
         [](const std::string &run) {
             EXPECT_EQ(unlink(run.c_str()), 0);
             EXPECT_EQ(mkfifo(run.c_str(), 0600), 0);
         },
         notours},
    };
    const numbered first = numberedlines(MAXRECS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch s;
        ASSERT_EQ(mkfifo((s.dir + "/in.txt").c_str(), 0600), 0);
        std::string outpath = s.dir + "/stdout", errpath = s.dir + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.c_str()) != 0) _exit(127);
            dup2(open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (c.binary)
                execprogram({"/W8", "in.txt", "out.txt"});
            else
                execprogram({"in.txt", "out.txt"});
        }
        ASSERT_GT(pid, 0);
        FILE *in = std::fopen((s.dir + "/in.txt").c_str(), "w");
        ASSERT_NE(in, nullptr);
        std::fputs(first.text.c_str(), in);
        std::fflush(in);
        // The first run is written and closed once the next load begins.
        bool waiting = false;
        for (int i = 0; i < 20000 && !waiting; i++) {
            waiting = streamtext(slurp(outpath)).find("Writing... \nReading... ") != std::string::npos;
            if (!waiting) usleep(1000);
        }
        std::string run;
        for (auto &n : s.names())
            if (n.compare(0, 3, "SRT") == 0) run = s.dir + "/" + n;
        EXPECT_TRUE(waiting && !run.empty());
        if (!run.empty()) c.change(run);
        std::fputs("lastone\n", in);
        std::fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "status " << status;
        EXPECT_TRUE(matches(streamtext(slurp(errpath)), c.err)) << slurp(errpath);
        EXPECT_EQ(slurp(outpath).find("Sorted!"), std::string::npos);
        EXPECT_EQ(slurp(s.dir + "/" + created("out.txt")).find("9999999"), std::string::npos);
    }
}

}  // namespace
