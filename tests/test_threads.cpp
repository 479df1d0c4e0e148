// The batch sort on several threads gives what it gives on one, byte for
// byte: the output, the progress line, the counts under /V, the messages
// and the files left. Ended workers are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/settings.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/threadpolicy.h"
#include "tests/harness.h"

namespace {

// xorshift64: the same inputs on every run.
struct rng {
    uint64_t x;
    uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
};

// n lines made by line(g) for each.
template <class Line> std::string lines(size_t n, uint64_t seed, Line line) {
    rng g{seed};
    std::string text;
    for (size_t i = 0; i < n; i++) text += line(g) + "\n";
    return text;
}

std::string word(rng &g, unsigned from, unsigned to, const char *alphabet) {
    std::string w(from + g.below(to - from + 1), ' ');
    size_t size = std::char_traits<char>::length(alphabet);
    for (char &c : w) c = alphabet[g.below(unsigned(size))];
    return w;
}

const char *const MIXED = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";

// Printable lines of 1 to 60 characters.
std::string plain(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) { return word(g, 1, 60, MIXED); });
}

// Few distinct keys: many equal records, whose order the sort's steps decide.
std::string fewkeys(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) { return word(g, 1, 3, "abAB"); });
}

// Five comma-separated fields; a few lines with fewer, or blank.
std::string fields(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) {
        unsigned count = g.below(10) == 0 ? g.below(5) : 5;
        std::string l;
        for (unsigned f = 0; f < count; f++) l += (f ? "," : "") + word(g, 0, 6, "abcXYZ12");
        return l;
    });
}

// Short keys early in short lines: a number, a word, a six-digit number;
// many lines share field 3, so that both the prefixes and the rule decide.
std::string shortfields(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) {
        char third[8];
        std::snprintf(third, sizeof third, "%06u", g.below(3000));
        return std::to_string(g.below(100000)) + "," + word(g, 1, 4, "abcXYZ") + "," + third;
    });
}

// Lines that share their first eight bytes or more, so that the prefixes
// tie and the rule decides.
std::string sharedstart(size_t n, uint64_t seed) {
    return lines(n, seed,
                 [](rng &g) { return "abcdefg" + word(g, 0, 4, "hH ") + word(g, 0, 8, MIXED); });
}

// Leading blanks and tabs before short words.
std::string indented(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) { return word(g, 0, 3, " \t") + word(g, 0, 8, "abcABC "); });
}

// Long lines keyed as fewkeys is: a last batch whose records interleave
// with short runs, so that the output grows far faster than the runs.
std::string longkeys(size_t n, uint64_t seed) {
    return lines(n, seed, [](rng &g) { return word(g, 1, 3, "abAB") + "-" + std::string(1000, 'x'); });
}

// Records of width bytes, any byte values.
std::string blocks(size_t n, unsigned width, uint64_t seed) {
    rng g{seed};
    std::string data(n * width, '\0');
    for (char &c : data) c = char(g.below(256) & (g.below(4) ? 0x0F : 0xFF));
    return data;
}

// Standard output with the figures that depend on the clock masked: the
// times and the rate of the statistics.
std::string untimed(std::string out) {
    for (const char *label : {"Time Read   :", "Time Writing:", "Time Sorting:", "Time Merging:",
                              "Elapsed time      :", "per second:"}) {
        for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at)) {
            at += std::char_traits<char>::length(label);
            size_t end = out.find('\n', at);
            out.replace(at, end - at, " #");
        }
    }
    return out;
}

// A text with the process number in work-file names masked.
std::string unnumbered(std::string text) {
    for (size_t at = text.find("SRT"); at != std::string::npos; at = text.find("SRT", at + 1)) {
        size_t digits = at + 3, end = text.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && text[end] == '.')
            text.replace(digits, end - digits, "#");
    }
    return text;
}

// The files left, with the process number in work-file names masked.
fileset unnumbered(const fileset &files) {
    fileset out;
    for (const auto &[name, data] : files) out[unnumbered(name)] = data;
    return out;
}

struct threadcase {
    std::string name;
    std::vector<std::string> options;
    std::string input;
    std::string budget; // a heap budget for zephra-budget, or empty
    int code;           // the exit code of every run
    rlim_t filesize = RLIM_INFINITY; // a file-size limit, work files in tmp/
};

const size_t BATCH = MAXRECS;

std::vector<threadcase> cases() {
    return {
        {"one batch", {"/V"}, plain(9000, 1), "", 0},
        {"no case, reverse", {"/C", "/R", "/V"}, plain(BATCH, 2), "", 0},
        {"leading blanks", {"/I", "/V"}, indented(7000, 3), "", 0},
        {"equal keys", {"/V"}, fewkeys(BATCH, 4), "", 0},
        {"field keys", {"/M,", "/F3", "/S1", "/V"}, fields(BATCH, 5), "", 0},
        {"field keys, no case", {"/M,", "/C", "/F2", "/T4", "/V"}, fields(8000, 6), "", 0},
        {"column keys", {"/N", "/F3", "/S1", "/V"}, plain(BATCH, 7), "", 0},
        {"short field keys", {"/M,", "/F3", "/S1", "/V"}, shortfields(BATCH, 17), "", 0},
        {"shared starts, no case", {"/C", "/V"}, sharedstart(BATCH, 18), "", 0},
        {"binary", {"/W16", "/V"}, blocks(BATCH, 16, 8), "", 0},
        {"binary keys, reverse", {"/W16", "/F4", "/S1", "/R", "/V"}, blocks(6000, 16, 9), "", 0},
        {"duplicates, blanks, leading records",
         {"/D", "/B", "/O7", "/V"}, fewkeys(BATCH, 10) + "\n\n" + plain(3000, 10), "", 0},
        {"runs", {"/V"}, plain(3 * BATCH + 777, 11), "", 0},
        {"runs, field keys, duplicates", {"/M,", "/F2", "/D", "/V"},
         fields(2 * BATCH + 5000, 12), "", 0},
        {"runs, binary", {"/W24", "/F2", "/V"}, blocks(2 * BATCH + 100, 24, 13), "", 0},
        {"runs, short field keys, reverse", {"/M,", "/F3", "/S1", "/R", "/V"},
         shortfields(3 * BATCH + 1000, 19), "", 0},
        {"runs, column keys, reverse", {"/N", "/F5", "/S2", "/R", "/V"},
         plain(2 * BATCH + 2500, 16), "", 0},
        // Without /V, where batches may be sorted by their prefixes and
        // those whose equal records differ go to the Shell sort.
        {"ties, no counts", {"/C"}, fewkeys(3 * BATCH + 100, 20), "", 0},
        {"alike ties, no counts", {}, fewkeys(2 * BATCH + 10, 21), "", 0},
        {"leading blanks, no counts, reverse", {"/I", "/R"}, indented(BATCH + 10, 22), "", 0},
        {"ties in field keys, no counts", {"/M,", "/F2", "/D"}, fields(2 * BATCH + 300, 23), "", 0},
        {"ties in binary keys, no counts", {"/W8", "/F1", "/T3", "/R"},
         blocks(2 * BATCH + 50, 8, 24), "", 0},
        {"memory runs out", {"/V"}, plain(40000, 14), "200000", 0},
        {"too many runs", {"/C"}, plain(60000, 15), "100000", 5},
        // Through the pipeline (which runs where the Shell sort sorts the
        // batches: /V): two full batches, then more. A failure in a load
        // shows after the run written before it, one in a write ends what
        // the loads ahead of it read.
        {"runs, equal keys, no case", {"/C", "/V"}, fewkeys(3 * BATCH + 500, 20), "", 0},
        {"runs, memory short for two batches", {"/V"},
         fewkeys(2 * BATCH, 21) + plain(3 * BATCH, 21), "200000", 0},
        {"runs, a long line in the third batch", {"/V"}, plain(2 * BATCH + 300, 22) + std::string(2046, 'x') + "\n" +
         plain(100, 22), "", 4},
        {"runs, a NUL in the fourth batch", {"/V"}, plain(3 * BATCH + 10, 23) + std::string("ab\0c\n", 5) +
         plain(50, 23), "", 4},
        {"runs, binary, the last record cut short", {"/W16", "/V"}, blocks(2 * BATCH + 100, 16, 24) + "12345", "", 4},
        {"runs, the second run over the file-size limit", {"/V"}, fewkeys(BATCH, 25) + plain(3 * BATCH, 25), "", 5,
         200000},
        {"runs, too many runs", {"/V"}, fewkeys(17 * BATCH + 1, 26), "", 5},
        // Without /V, from fourteen batches on, the merge cuts the records by
        // key into parts, whose picks worker threads make ahead: ties at
        // the parts' edges in each kind, the last batch's records equal to
        // run records, and a first run of low keys alone, which ends inside
        // a middle part.
        {"split merge, ties under /C", {"/C"}, fewkeys(14 * BATCH + 6000, 27), "", 0},
        {"split merge, ties under /I, reverse", {"/I", "/R"}, indented(14 * BATCH + 5000, 28), "", 0},
        {"split merge, equal fields", {"/M,", "/F3", "/S1"}, shortfields(14 * BATCH + 3000, 29), "", 0},
        {"split merge, equal binary keys", {"/W8", "/F2", "/T5"}, blocks(14 * BATCH + 4000, 8, 30), "", 0},
        {"split merge, a run of low keys ends early", {"/C"},
         lines(BATCH, 31, [](rng &g) { return word(g, 1, 2, "aA"); }) + fewkeys(14 * BATCH + 2000, 31), "", 0},
        // A full output in the first part (on 3 threads), in a middle
        // one (on 8) and in the last: the same message, files and progress.
        // In the first, after the last record of a first run of the lowest
        // keys, which is retired by then.
        {"split merge, the output full early", {"/C"},
         lines(BATCH, 32, [](rng &g) { return word(g, 1, 2, "0"); }) + fewkeys(13 * BATCH, 32) +
             longkeys(6000, 32),
         "", 5, 200000},
        {"split merge, the output full in the middle", {"/C"}, fewkeys(14 * BATCH, 33) + longkeys(6000, 33), "",
         5, 2000000},
        {"split merge, the output full late", {"/C"}, fewkeys(14 * BATCH, 34) + longkeys(6000, 34), "", 5,
         5800000},
    };
}

// The CPUs this process may run on.
cpu_set_t givencpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}();

TEST(Threads, SameResultOnAnyNumberOfThreads) {
    const char *tsan = std::getenv("TSAN_OPTIONS");
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        runsetup setup;
        setup.args = {"in", "out"};
        setup.args.insert(setup.args.end(), c.options.begin(), c.options.end());
        setup.files = {{"in", c.input}};
        if (!c.budget.empty()) {
            setup.exe = budgetpath();
            setup.env["ZEPHRA_HEAP_BUDGET"] = c.budget;
        }
        if (tsan) setup.env["TSAN_OPTIONS"] = tsan;
        if (c.filesize != RLIM_INFINITY) {
            setup.filesizelimit = c.filesize;
            setup.env["ZEPTEMP"] = "tmp/";
            setup.dirs = {"tmp"};
        }
        runresult one;
        for (const char *threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("ZEPHRA_THREADS=") + threads);
            setup.env["ZEPHRA_THREADS"] = threads;
            runresult r = runzephra(setup);
            EXPECT_EQ(r.code, c.code) << r.err;
            r.out = untimed(r.out);
            r.err = unnumbered(r.err);
            r.files = unnumbered(r.files);
            if (threads[0] == '1') {
                one = r;
                continue;
            }
            EXPECT_EQ(r.err, one.err);
            EXPECT_EQ(r.out, one.out);
            EXPECT_EQ(r.files.size(), one.files.size());
            for (const auto &[name, data] : one.files)
                EXPECT_TRUE(r.files[name] == data) << name;
        }
    }
}

// A job of four parts, each noting its thread; where they meet, each
// waits until all four are taken, so that each of four threads takes one.
struct meetjob {
    bool meet;
    std::atomic<unsigned> arrived{0};
    pid_t thread[4] = {};
};

void meet(unsigned part, void *arg) {
    auto &job = *static_cast<meetjob *>(arg);
    job.thread[part] = gettid();
    job.arrived++;
    if (!job.meet) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (job.arrived < 4 && std::chrono::steady_clock::now() < until) sched_yield();
}

// Whether the thread tid of this process is still there a second on. The
// kernel may list a joined thread for some microseconds more.
bool threadstays(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid);
    struct stat st;
    for (int i = 0; i < 1000 && stat(path.c_str(), &st) == 0; i++) usleep(1000);
    return stat(path.c_str(), &st) == 0;
}

// The workers' threads end with endworkers (so that the process ends with
// one thread), and later jobs run on the caller alone.
TEST(ThreadsUnit, EndedWorkersAreGone) {
    ASSERT_EQ(startworkers(4), 4u);
    meetjob shared{true};
    runparts(meet, &shared, 4);
    ASSERT_EQ(shared.arrived, 4u) << "the four parts did not meet";
    endworkers();
    for (pid_t tid : shared.thread) {
        if (tid == gettid()) continue;
        EXPECT_FALSE(threadstays(tid)) << "thread " << tid;
    }
    meetjob alone{false};
    runparts(meet, &alone, 4);
    for (pid_t tid : alone.thread) EXPECT_EQ(tid, gettid());
}

// The waits for a CPU come from a regular file only, and its open never
// waits: a FIFO with no writer and one whose writer gave the figures both
// give -1, in a child that a time limit ends should the open wait.
TEST(ThreadsUnit, CpuWaitsFromRegularFileOnly) {
    tempdir made("threads");
    ASSERT_FALSE(made.path.empty());
    const std::string file = made.path + "/schedstat", fifo = made.path + "/fifo";
    std::ofstream(file) << "1500 4200 7\n";
    EXPECT_EQ(schedstatwaitns(file.c_str()), 4200);
    EXPECT_EQ(schedstatwaitns(made.path.c_str()), -1);
    EXPECT_GE(schedstatwaitns("/proc/thread-self/schedstat"), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "a writer gave the figures" : "no writer");
        int writer = -1;
        if (written) {
            int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            writer = open(fifo.c_str(), O_WRONLY);
            ASSERT_EQ(write(writer, "1500 4200 7\n", 12), 12);
            close(reader);
        }
        pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            _exit(schedstatwaitns(fifo.c_str()) == -1 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        if (writer >= 0) close(writer);
    }
}

// A thread's CPU time is its own: the thread that waits for another to
// spin 20 ms gains next to none of them.
TEST(ThreadsUnit, CpuTimeIsTheThreadsOwn) {
    int64_t before = threadcpuns();
    ASSERT_GE(before, 0);
    int64_t spun = -1;
    std::thread spinner([&spun] {
        int64_t start = threadcpuns();
        while (threadcpuns() - start < 20000000) {
        }
        spun = threadcpuns() - start;
    });
    spinner.join();
    EXPECT_GE(spun, 20000000);
    EXPECT_LT(threadcpuns() - before, 5000000);
}

// The heap clears reused chunks in one sweep only once a sort may run on
// several threads, whose records other threads then read: not for the
// first full batch, which starts the workers on one thread, not for sorts
// that leave all but one thread to the pipeline (until it ends), nor once
// the sorts went back to one thread. Each row runs its steps on three threads allowed:
// B a sort of a full batch (its threads checked), A the sorts alone beside
// the pipeline, P the sorts beside it on all but its thread, E its end,
// O one thread from now on.
TEST(ThreadsUnit, HeapClearsOnlyForSharedSorts) {
    if (cpucount() < 3) GTEST_SKIP() << "fewer than three CPUs";
    struct row {
        const char *steps;
        std::vector<unsigned> threads; // what each B returns
        bool clears;
    };
    const row rows[] = {
        {"B", {1}, false},
        {"BB", {1, 3}, true},
        {"BAB", {1, 1}, false},
        {"BABE", {1, 1}, true},
        {"BAPB", {1, 2}, true},
        {"BOB", {1, 1}, false},
        {"BAOEB", {1, 1}, false},
    };
    setenv("ZEPHRA_THREADS", "3", 1);
    for (const row &r : rows) {
        SCOPED_TRACE(r.steps);
        startheap();
        startthreadpolicy();
        std::vector<unsigned> threads;
        for (const char *c = r.steps; *c; c++) {
            switch (*c) {
            case 'B': threads.push_back(batchthreads(MAXRECS)); break;
            case 'A': leavethreads(sortthreads()); break;
            case 'P': leavethreads(1); break;
            case 'E': leavethreads(0); break;
            case 'O': onethread(); break;
            }
        }
        EXPECT_EQ(threads, r.threads);
        EXPECT_EQ(heapclearreused, r.clears);
        endworkers();
    }
    unsetenv("ZEPHRA_THREADS");
    startheap();
    startthreadpolicy();
}

// The threads of a running process, from /proc.
size_t threadsof(pid_t pid) {
    size_t n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// ZEPHRA_THREADS is the number of threads the Shell sort runs on, the main
// one included (/V: the sort that counts is always the Shell sort). The
// input is a FIFO, so that the threads can be counted while the sort waits
// for more after its first batch.
TEST(Threads, AsManyAsAsked) {
    if (onwindows()) GTEST_SKIP() << "a Windows program's threads are not the process's own under Wine";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime starts a thread of its own beside the program's";
#elif defined(ZEPHRA_EMULATED)
    GTEST_SKIP() << "qemu-user runs a thread of its own beside the program's";
#endif
    const std::string first = plain(BATCH, 16);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        if (threads > unsigned(CPU_COUNT(&givencpus))) continue;
        tempdir made("threads");
        ASSERT_FALSE(made.path.empty());
        const std::string dir = made.path, fifo = dir + "/in", outpath = dir + "/stdout";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            dup2(open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open("/dev/null", O_WRONLY), 2);
            std::vector<std::string> words = command(programpath());
            words.insert(words.end(), {"in", "out", "/V"});
            std::vector<char *> argv;
            for (auto &w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            std::string count = "ZEPHRA_THREADS=" + std::to_string(threads);
            const char *sanitizer = std::getenv("TSAN_OPTIONS");
            std::string tsan = std::string("TSAN_OPTIONS=") + (sanitizer ? sanitizer : "");
            char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), count.data(), tsan.data(), nullptr};
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        FILE *in = std::fopen(fifo.c_str(), "w");
        ASSERT_NE(in, nullptr);
        std::fputs(first.c_str(), in);
        std::fflush(in);
        // The first batch is sorted and written once the next load begins;
        // the most threads seen until then.
        size_t most = 0;
        bool waiting = false;
        for (int i = 0; i < 60000 && !waiting; i++) {
            most = std::max(most, threadsof(pid));
            waiting = slurp(outpath).find("Writing... \nReading... ") != std::string::npos;
            if (!waiting) usleep(500);
        }
        most = std::max(most, threadsof(pid));
        EXPECT_TRUE(waiting);
        EXPECT_EQ(most, threads);
        std::fputs("last\n", in);
        std::fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

} // namespace
