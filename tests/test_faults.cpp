// Faults from outside, through the real binary: full devices, a work
// directory that is missing, not a directory or runs out of room, a
// directory as input, a closed or broken standard output, and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

// Each run is held open until the merge: where the descriptor limit
// refuses the third run its second descriptor, that run's creation fails
// with the work-file message and leaves nothing at its name; the runs
// written before stay, as after every failure.
TEST(Faults, DescriptorLimitRefusesARun) {
    if (std::getenv("ZEPHRA_TEST_WRAPPER") && *std::getenv("ZEPHRA_TEST_WRAPPER"))
        GTEST_SKIP() << "the wrapper (Wine, Valgrind) needs descriptors of its own";
    const numbered four = numberedlines(3 * MAXRECS + 1);
    runsetup s = given({"in.txt", "out.txt"}, {{"in.txt", four.text}});
    // Input, output, standard output and error, and two runs' descriptors
    // kept: the third run's second descriptor would be the eighth. What the
    // test itself was handed below 7 is closed first.
    s.before = {"/bin/sh", "-c", "exec 3>&- 4>&- 5>&- 6>&- /usr/bin/prlimit --nofile=7 \"$@\"", "sh"};
    auto r = runzephra(s);
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_TRUE(matches(r.err, "\nCouldn't open file \"SRT#.002\" for temporary use.\n")) << r.err;
    std::vector<std::string> runs = workfiles(r.files);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(matches(runs[0], "SRT#.000") && matches(runs[1], "SRT#.001"));
    EXPECT_EQ(r.files.size(), 4u);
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
TEST(FaultsUnit, CutBinaryRunWhileHeldOutputFails) {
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
        zstream *run = sreadwork(open((s.dir + "/run").c_str(), O_RDONLY), "rb", "run");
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
TEST(FaultsUnit, NoRecordBufferForARun) {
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
        runname[0] = strdup(run.c_str());  // the program's own, left as the child ends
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
    const char *notwrapped = nullptr;    // why a wrapper has no such case
};

// Replace this process by the program under test (or exe), started as the
// harness starts it (after the words of before), with the given arguments
// and nothing else in its environment but env.
[[noreturn]] void execprogram(std::vector<std::string> args, const envmap &env = {},
                              std::vector<std::string> before = {}, const std::string &exe = "") {
    std::vector<std::string> words = command(exe.empty() ? programpath() : exe);
    words.insert(words.begin(), before.begin(), before.end());
    words.insert(words.end(), args.begin(), args.end());
    execwithpath(words, env);
}

bool hasworkfile(const scratch &s, const std::string &ext) {
    for (auto &n : s.names())
        if (n.size() > 4 && n.compare(0, 3, "SRT") == 0 && n.compare(n.size() - 4, 4, ext) == 0) return true;
    return false;
}

// Started by hand, not through the harness, so that the signal can be
// sent while the sort runs. Every signal that ends a process from outside
// removes the work files and then ends it as the signal does (a core dump
// where its default action makes one; none is written here).
TEST(Faults, InterruptRemovesWorkFiles) {
    const numbered big = numberedlines(16 * MAXRECS + 5);  // sixteen runs and a last batch
    const char *posix = "a POSIX signal (Wine ends at once)";
    const std::vector<interruptcase> cases = {
        {"SigintWhileSpilling", SIGINT, ".001"},
        {"SigtermWhileSpilling", SIGTERM, ".003", false, "a console gets no SIGTERM (Wine ends at once)"},
        {"SighupWhileSpilling", SIGHUP, ".000", false, "a console gets no SIGHUP (Wine ends at once)"},
        {"SigintWhileMerging", SIGINT, "Merging"},
        {"SighupIgnoredAtStart", SIGHUP, ".000", true, "no signal to ignore at start"},
        {"SigquitWhileSpilling", SIGQUIT, ".001", false, posix},
        {"SigxcpuWhileSpilling", SIGXCPU, ".002", false, posix},
        {"SigalrmWhileSpilling", SIGALRM, ".000", false, posix},
        {"Sigusr1WhileSpilling", SIGUSR1, ".000", false, posix},
        {"Sigusr2WhileMerging", SIGUSR2, "Merging", false, posix},
        {"SigvtalrmWhileSpilling", SIGVTALRM, ".000", false, posix},
        {"SigprofWhileSpilling", SIGPROF, ".001", false, posix},
        {"SigpollWhileSpilling", SIGPOLL, ".000", false, posix},
        {"SigstkfltWhileSpilling", SIGSTKFLT, ".000", false, posix,
         "Valgrind does not end a program by SIGSTKFLT's default action"},
        {"SigpwrWhileSpilling", SIGPWR, ".000", false, posix},
        {"SigrtminWhileSpilling", SIGRTMIN, ".000", false, posix},
        {"SigrtmaxWhileMerging", SIGRTMAX, "Merging", false, posix, "Valgrind keeps SIGRTMAX for itself"},
        {"Sigusr1IgnoredAtStart", SIGUSR1, ".000", true, posix},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (onwindows() && c.notonwindows) continue;
        if (c.notwrapped && std::getenv("ZEPHRA_TEST_WRAPPER")) continue;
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
            rlimit nocore = {0, 0};
            setrlimit(RLIMIT_CORE, &nocore);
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

// A sort started by hand whose input is a FIFO that the test feeds: it
// waits, after its first run, for the rest of its input while the test
// acts on its work files.
struct fedsort {
    pid_t pid = -1;
    int in = -1;  // the FIFO, held open for reading and writing from the start
    int status = -1;  // its wait status once it has ended
    std::string outpath, errpath;
    // Start it in s's directory, its input the FIFO tag.txt, its standard
    // streams written to tag.stdout and tag.stderr, and feed it first.
    // True once its first run is written and its next load waits.
    bool start(const scratch &s, const std::string &tag, const std::vector<std::string> &args,
               const envmap &env, const std::string &first, const std::vector<std::string> &before = {}) {
        if (!launch(s, tag, args, env, first, before)) return false;
        for (int i = 0; i < 20000; i++) {
            if (streamtext(slurp(outpath)).find("Writing... \nReading... ") != std::string::npos) return true;
            if (ended()) return false;
            usleep(1000);
        }
        return false;
    }
    // The same, but true as soon as it has been fed first.
    bool launch(const scratch &s, const std::string &tag, const std::vector<std::string> &args,
                const envmap &env, const std::string &first, const std::vector<std::string> &before = {},
                const std::string &exe = "") {
        std::string fifo = s.dir + "/" + tag + ".txt";
        outpath = s.dir + "/" + tag + ".stdout";
        errpath = s.dir + "/" + tag + ".stderr";
        // A writer is there before the sort opens it: a read never finds
        // the FIFO without one (its end) until the test closes it. No
        // other sort the test starts inherits it.
        if (mkfifo(fifo.c_str(), 0600) != 0) return false;
        in = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return false;
        pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.c_str()) != 0) _exit(127);
            dup2(open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            execprogram(args, env, before, exe);
        }
        return pid > 0 && feed(first);
    }
    // Whether it has read all it was fed, within twenty seconds.
    bool drained() {
        for (int i = 0; i < 20000; i++) {
            int unread = -1;
            if (ioctl(in, FIONREAD, &unread) == 0 && unread == 0) return true;
            if (ended()) return false;
            usleep(1000);
        }
        return false;
    }
    // Write data as the sort takes it; false if it has ended first.
    bool feed(const std::string &data) {
        for (size_t done = 0; done < data.size();) {
            ssize_t n = write(in, data.data() + done, data.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if ((n < 0 && errno != EAGAIN) || ended()) return false;
            usleep(1000);
        }
        return true;
    }
    bool ended() {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) pid = -1;
        return pid < 0;
    }
    // Feed it the rest and end its input.
    void last(const std::string &rest) {
        if (in < 0) return;
        feed(rest);
        close(in);
        in = -1;
    }
    // Feed it the rest and wait for its end: its wait status.
    int finish(const std::string &rest) {
        last(rest);
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~fedsort() { finish(""); }
};

bool exitedwith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The work files in s's directory.
std::vector<std::string> workfilesin(const scratch &s, const std::string &sub = "") {
    std::vector<std::string> found;
    for (const std::string &name : dirnames(s.dir + sub))
        if (name.compare(0, 3, "SRT") == 0) found.push_back(name);
    return found;
}

// A run is read back through the descriptor that wrote it. A change to
// the file itself (cut or lengthened in place, by a whole record or part
// of one, or its last newline gone) is an error, never "Sorted!"; what is
// done to its name (another file, a FIFO, a link put there) changes
// nothing that is merged, and what was put there stays. The merge reads
// nothing of a run whose size changed. Records of eight bytes: lines on
// Linux, CR LF lines in a Windows text run, blocks in binary mode.
TEST(Faults, RunChangedWhileWaiting) {
    enum outcome { refused, refusedmerging, sorted };
    struct changecase {
        std::string name;
        std::function<void(const std::string &run, size_t rec)> change;
        outcome result;
        bool text = true, binary = true;
    };
    auto cutby = [](size_t n) {
        return [n](const std::string &run, size_t) { EXPECT_EQ(truncate(run.c_str(), off_t(slurp(run).size() - n)), 0); };
    };
    auto append = [](std::string text, std::string binary) {
        return [text, binary](const std::string &run, size_t rec) {
            std::ofstream(run, std::ios::app | std::ios::binary) << (rec == 8 ? binary : textfile(text));
        };
    };
    // What is put at the name: eight-byte records of nines, as many as the run has.
    auto nines = [](const std::string &run, size_t rec) {
        std::string data;
        for (size_t i = 0; i < slurp(run).size() / rec; i++) data += textfile("9999999\n");
        return data;
    };
    const std::vector<changecase> cases = {
        {"cut by a whole record", [](const std::string &run, size_t rec) {
             EXPECT_EQ(truncate(run.c_str(), off_t(slurp(run).size() - rec)), 0);
         }, refused},
        {"cut by many records", [](const std::string &run, size_t) { EXPECT_EQ(truncate(run.c_str(), 4000), 0); },
         refused},
        {"cut by part of a record", cutby(3), refused},
        {"lengthened by a whole record", append("9999999\n", "99999999"), refused},
        {"lengthened by part of a record", append("99", "9999"), refused},
        {"last newline replaced",
         [](const std::string &run, size_t) {
             std::string data = slurp(run);
             data.back() = 'x';
             std::fstream(run, std::ios::in | std::ios::out | std::ios::binary) << data;
         },
         refusedmerging, true, false},
        {"replaced by a file of the same size",
         [nines](const std::string &run, size_t rec) {
             std::string copy = run + ".copy";
             std::ofstream(copy, std::ios::binary) << nines(run, rec);
             EXPECT_EQ(rename(copy.c_str(), run.c_str()), 0);
         },
         sorted},
        {"replaced by a FIFO",
         [](const std::string &run, size_t) {
             EXPECT_EQ(unlink(run.c_str()), 0);
             EXPECT_EQ(mkfifo(run.c_str(), 0600), 0);
         },
         sorted},
        {"replaced by a link to a file of the same size",
         [nines](const std::string &run, size_t rec) {
             std::ofstream(run + ".other", std::ios::binary) << nines(run, rec);
             EXPECT_EQ(unlink(run.c_str()), 0);
             EXPECT_EQ(symlink((run + ".other").c_str(), run.c_str()), 0);
         },
         sorted},
        {"removed", [](const std::string &run, size_t) { EXPECT_EQ(unlink(run.c_str()), 0); }, sorted},
    };
    const numbered first = numberedlines(MAXRECS);
    numbered whole = numberedlines(MAXRECS);
    whole.sortedtext += "lastone\n";
    for (bool binary : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (binary ? ", binary" : ", text"));
            if (!(binary ? c.binary : c.text)) continue;
            scratch s;
            fedsort sort;
            std::vector<std::string> args = {"in.txt", "out.txt"};
            if (binary) args.insert(args.begin(), "/W8");
            ASSERT_TRUE(sort.start(s, "in", args, {}, first.text));
            std::vector<std::string> runs = workfilesin(s);
            ASSERT_EQ(runs.size(), 1u);
            const std::string run = s.dir + "/" + runs[0];
            struct stat before;
            c.change(run, binary ? 8 : textfile("\n").size() + 7);
            bool present = lstat(run.c_str(), &before) == 0;
            int status = sort.finish("lastone\n");
            std::string err = streamtext(slurp(sort.errpath)), out = slurp(sort.outpath);
            std::string output = slurp(s.dir + "/" + created("out.txt"));
            EXPECT_EQ(output.find("9999999"), std::string::npos);
            if (c.result == sorted) {
                EXPECT_TRUE(exitedwith(status, 0)) << "status " << status << " " << err;
                EXPECT_EQ(err, "");
                EXPECT_TRUE(output == (binary ? whole.sortedtext : textfile(whole.sortedtext)));
                // What was put at the name is left as it was.
                struct stat after;
                EXPECT_EQ(lstat(run.c_str(), &after) == 0, present);
                if (present) {
                    EXPECT_TRUE(after.st_ino == before.st_ino && after.st_mode == before.st_mode);
                }
                continue;
            }
            EXPECT_TRUE(exitedwith(status, 4)) << "status " << status;
            EXPECT_TRUE(matches(err, "ZEPHRA: Can't read file \"SRT#.000\".\n")) << err;
            EXPECT_EQ(out.find("Sorted!"), std::string::npos);
            if (c.result == refused) {
                EXPECT_EQ(output, "");
                EXPECT_EQ(streamtext(out).find("\nMerging..."), std::string::npos);
            }
        }
}

// A run changed in place while the merge reads it, after the size check
// at the merge's start: a record appended never reaches the output (the
// run holds one more record than was written), a last line cut short
// but still whole, in a run of as many records, is found by the size
// check at the run's end, and two lines joined into one, the size kept,
// by the count of records at its end; never "Sorted!". The output is a
// FIFO that the test leaves unread, so the merge stalls early in a run of
// 12288 lines of 100 bytes; the record appended sorts after all.
TEST(Faults, RunChangedWhileMerging) {
    if (onwindows()) GTEST_SKIP() << "a FIFO is no file a Windows program writes to";
    std::string text;
    for (unsigned i = 0; i <= MAXRECS; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%07u", (i * 7919u) % 10000000u);
        text += std::string(line) + std::string(92, '-') + "\n";
    }
    struct changecase {
        std::string name;
        void (*change)(const std::string &run);
        bool binary;
    };
    auto append = [](const std::string &run) {
        std::ofstream(run, std::ios::app | std::ios::binary) << std::string(99, 'z') + "\n";
    };
    auto shorten = [](const std::string &run) {
        EXPECT_EQ(truncate(run.c_str(), off_t(slurp(run).size() - 2)), 0);
        std::ofstream(run, std::ios::app | std::ios::binary) << "\n";
    };
    auto join = [](const std::string &run) {
        // The newline of the line before the last, 100 bytes from the end.
        int fd = open(run.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, "-", 1, off_t(slurp(run).size() - 101)), 1);
        close(fd);
    };
    const std::vector<changecase> cases = {
        {"a record appended, text", append, false},
        {"a record appended, binary", append, true},
        {"the last line cut short, still whole", shorten, false},
        {"two lines joined, the size kept", join, false},
    };
    for (const auto &[name, change, binary] : cases) {
        SCOPED_TRACE(name);
        scratch s;
        s.put("in.txt", text);
        const std::string out = s.dir + "/out.txt";
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.c_str()) != 0) _exit(127);
            dup2(open((s.dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open((s.dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (binary)
                execprogram({"/W100", "in.txt", "out.txt"});
            else
                execprogram({"in.txt", "out.txt"});
        }
        ASSERT_GT(pid, 0);
        int fd = open(out.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        bool merging = false;
        for (int i = 0; i < 20000 && !merging; i++) {
            merging = slurp(s.dir + "/stdout").find("\nMerging...") != std::string::npos;
            if (!merging) usleep(1000);
        }
        EXPECT_TRUE(merging);
        std::vector<std::string> runs = workfilesin(s);
        ASSERT_EQ(runs.size(), 1u);
        change(s.dir + "/" + runs[0]);
        std::string output;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(exitedwith(status, 4)) << "status " << status;
        EXPECT_TRUE(matches(slurp(s.dir + "/stderr"), "ZEPHRA: Can't read file \"SRT#.000\".\n"))
            << slurp(s.dir + "/stderr");
        EXPECT_EQ(slurp(s.dir + "/stdout").find("Sorted!"), std::string::npos);
        EXPECT_EQ(output.find("zzz"), std::string::npos);
        EXPECT_GT(output.size(), 0u);
    }
}

// On Windows a live run cannot be changed by another process: the sort
// holds it open without write or delete sharing, so a program cannot
// append to it even where it shares the file with every other opener, and
// cmd cannot rename it away (a delete would only mark it, to be removed
// once the sort closes it). The sort ends well and removes it.
TEST(Faults, LiveRunKept) {
    if (!onwindows()) GTEST_SKIP() << "POSIX names can be cleared (see TwoSortsOfOneProcessId)";
    const std::string dir = programpath().substr(0, programpath().rfind('/') + 1);
    struct keptcase {
        std::string name;
        std::string exe;
        std::vector<std::string> before, after;  // its arguments around the run's name
    };
    const std::vector<keptcase> cases = {
        {"renamed by cmd", "cmd.exe", {"/c", "ren"}, {"MOVED.000"}},
        {"appended to by a program that shares it", dir + "zephra-append.exe", {}, {"more\r\n"}},
    };
    const numbered first = numberedlines(MAXRECS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch s;
        fedsort sort;
        ASSERT_TRUE(sort.start(s, "in", {"in.txt", "out.txt"}, {}, first.text));
        std::vector<std::string> runs = workfilesin(s);
        ASSERT_EQ(runs.size(), 1u);
        const std::string run = slurp(s.dir + "/" + runs[0]);
        std::vector<std::string> words = command(c.exe);
        words.insert(words.end(), c.before.begin(), c.before.end());
        words.push_back(runs[0]);
        words.insert(words.end(), c.after.begin(), c.after.end());
        std::string change = "cd '" + s.dir + "' &&";
        for (const auto &word : words) change += " '" + word + "'";
        EXPECT_NE(std::system((change + " >/dev/null 2>&1").c_str()), -1);
        EXPECT_EQ(workfilesin(s), runs);
        EXPECT_TRUE(slurp(s.dir + "/" + runs[0]) == run);
        int status = sort.finish("lastone\n");
        EXPECT_TRUE(exitedwith(status, 0)) << "status " << status << " " << slurp(sort.errpath);
        EXPECT_TRUE(slurp(s.dir + "/" + created("out.txt")) == textfile(first.sortedtext + "lastone\n"));
        std::vector<std::string> left = workfilesin(s);
        for (int i = 0; i < 100 && !left.empty(); i++) {
            usleep(20000);  // Wine removes a deleted file once its process has gone
            left = workfilesin(s);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// n distinct eight-byte lines "<lead>%06u\n" in a scrambled order, and their sorted text.
numbered leadlines(char lead, unsigned n) {
    std::vector<std::string> v;
    for (unsigned i = 0; i < n; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%c%06u\n", lead, (i * 7919u) % 1000000u);
        v.push_back(line);
    }
    numbered r;
    for (auto &l : v) r.text += l;
    std::sort(v.begin(), v.end());
    for (auto &l : v) r.sortedtext += l;
    return r;
}

// Whether the program runs under a wrapper (Wine, Valgrind).
bool wrapped() {
    const char *wrapper = std::getenv("ZEPHRA_TEST_WRAPPER");
    return wrapper && *wrapper;
}

// The program's own lines of its standard error: a wrapper's (Valgrind's,
// "==1== ...", which as process 1 shares its own pipes' names with the
// other sort's) are dropped.
std::string ownlines(const std::string &err) {
    std::string own;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 2, "==") != 0) own += err.substr(at, end - at);
        at = end;
    }
    return own;
}

// The process that unshare started: the sort, process 1 of its namespace.
pid_t onlychild(pid_t parent) {
    std::string children = slurp("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    return children.empty() ? -1 : pid_t(std::stol(children));
}

// Two sorts in PID namespaces of their own, both process 1, with one
// work directory: they share every work-file name. The first waits after
// its first run; the second clears that run's name (a file of the same
// user) and makes its own run there. Each merges its own records, and
// neither deletes the other's run: when the first ends while the second
// waits, by its merge or by the interrupt's cleanup, the second's run is
// still at the name.
TEST(Faults, TwoSortsOfOneProcessId) {
    if (onwindows()) GTEST_SKIP() << "a Windows process id cannot be chosen (see LiveRunKept)";
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no new PID namespace can be made here";
    const std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    const numbered a = leadlines('a', MAXRECS), b = leadlines('b', MAXRECS);
    enum ending { secondfirst, firstfirst, firstinterrupted };
    for (bool binary : {false, true})
        for (ending end : {secondfirst, firstfirst, firstinterrupted}) {
            static const char *endings[] = {", second ends first", ", first ends first", ", first interrupted"};
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + endings[end]);
            // Valgrind, as process 1, fails when a signal does not end it.
            if (end == firstinterrupted && wrapped()) continue;
            bool firstends = end != secondfirst;
            scratch s;
            ASSERT_EQ(mkdir((s.dir + "/tmp").c_str(), 0700), 0);
            fedsort one, two;
            auto args = [binary](const std::string &tag) {
                std::vector<std::string> v = {tag + ".txt", tag + ".out"};
                if (binary) v.insert(v.begin(), "/W8");
                return v;
            };
            const envmap env = {{"ZEPTEMP", "tmp/"}};
            ASSERT_TRUE(one.start(s, "one", args("one"), env, a.text, unshare));
            ASSERT_TRUE(two.start(s, "two", args("two"), env, b.text, unshare));
            ASSERT_EQ(workfilesin(s, "/tmp"), std::vector<std::string>{"SRT00001.000"});
            EXPECT_TRUE(slurp(s.dir + "/tmp/SRT00001.000") == b.sortedtext);
            fedsort &early = firstends ? one : two, &late = firstends ? two : one;
            if (end == firstinterrupted) {
                // Its cleanup has run once the handler is back in the read.
                pid_t sort = onlychild(one.pid);
                ASSERT_GT(sort, 0);
                EXPECT_EQ(kill(sort, SIGINT), 0);
                usleep(300000);
                EXPECT_TRUE(slurp(s.dir + "/tmp/SRT00001.000") == b.sortedtext);
            }
            int status = early.finish("zzzzzzz\n");
            if (end != firstinterrupted) {
                EXPECT_TRUE(exitedwith(status, 0)) << "status " << status << " " << slurp(early.errpath);
            }
            if (firstends) {
                EXPECT_TRUE(slurp(s.dir + "/tmp/SRT00001.000") == b.sortedtext);
            } else {
                EXPECT_EQ(workfilesin(s, "/tmp"), std::vector<std::string>{});
            }
            status = late.finish("zzzzzzz\n");
            EXPECT_TRUE(exitedwith(status, 0)) << "status " << status << " " << slurp(late.errpath);
            EXPECT_EQ(ownlines(slurp(one.errpath) + slurp(two.errpath)), "");
            if (end != firstinterrupted) {  // how that one ends is the interrupt's
                EXPECT_TRUE(slurp(s.dir + "/one.out") == a.sortedtext + "zzzzzzz\n");
            }
            EXPECT_TRUE(slurp(s.dir + "/two.out") == b.sortedtext + "zzzzzzz\n");
            EXPECT_EQ(workfilesin(s, "/tmp"), std::vector<std::string>{});
        }
}

// Two sorts in PID namespaces of their own, both process 1, with one work
// directory, that come to their first run together: each clears the name
// and, in the test build, waits before it creates the file, so that both
// have cleared the name before either creates it. The later one finds the
// other's file at the name, clears it again and creates its own. Started
// together fifty times, every pair sorts and leaves no work file.
TEST(Faults, TwoSortsOfOneProcessIdCreateTogether) {
    if (onwindows()) GTEST_SKIP() << "a Windows process id cannot be chosen";
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no new PID namespace can be made here";
    const std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    const numbered a = leadlines('a', MAXRECS), b = leadlines('b', MAXRECS);
    const envmap env = {{"ZEPTEMP", "tmp/"}, {"ZEPHRA_CREATE_PAUSE", "50"}};
    // All but the last line of a full batch, then that line and the end.
    const size_t cut = a.text.size() - 8;
    const int pairs = wrapped() ? 2 : 50;  // what a wrapper adds is slow, and it is the same each time
    for (int pair = 0; pair < pairs; pair++) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        scratch s;
        ASSERT_EQ(mkdir((s.dir + "/tmp").c_str(), 0700), 0);
        fedsort one, two;
        ASSERT_TRUE(one.launch(s, "one", {"one.txt", "one.out"}, env, a.text.substr(0, cut), unshare, budgetpath()));
        ASSERT_TRUE(two.launch(s, "two", {"two.txt", "two.out"}, env, b.text.substr(0, cut), unshare, budgetpath()));
        // Each has read what it was given and waits for its batch's last line.
        ASSERT_TRUE(one.drained());
        ASSERT_TRUE(two.drained());
        usleep(10000);
        one.last(a.text.substr(cut));
        two.last(b.text.substr(cut));
        int first = one.finish(""), second = two.finish("");
        EXPECT_TRUE(exitedwith(first, 0)) << "status " << first << " " << slurp(one.errpath);
        EXPECT_TRUE(exitedwith(second, 0)) << "status " << second << " " << slurp(two.errpath);
        EXPECT_EQ(ownlines(slurp(one.errpath) + slurp(two.errpath)), "");
        EXPECT_TRUE(slurp(s.dir + "/one.out") == a.sortedtext);
        EXPECT_TRUE(slurp(s.dir + "/two.out") == b.sortedtext);
        EXPECT_EQ(workfilesin(s, "/tmp"), std::vector<std::string>{});
        if (HasFailure()) break;
    }
}

}  // namespace
