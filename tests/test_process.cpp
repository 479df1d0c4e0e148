// The program among the processes of a system: the first process of a PID
// namespace, a root directory that holds nothing but the program, and an
// address space held tight.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/settings.h"
#include "tests/harness.h"

namespace {

// n distinct lines of eight bytes.
std::string lines(unsigned n) {
    std::string text;
    for (unsigned i = 0; i < n; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%07u\n", (i * 7919u) % 10000000u);
        text += line;
    }
    return text;
}

// Start words in dir, standard output and error to dir/stdout and
// dir/stderr, with only PATH in the environment.
pid_t startin(const std::string &dir, std::vector<std::string> words) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execwithpath(std::move(words));
}

// Whether pid has ended within ms milliseconds; its status in *status.
bool endswithin(pid_t pid, int ms, int *status) {
    for (int i = 0; i < ms; i++) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(1000);
    }
    return false;
}

// The one child of pid, as this namespace numbers it; 0 if none.
pid_t childof(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

// The kernel drops a signal whose action is the default one when it is
// meant for the first process of a PID namespace. The sort is that
// process, stalled on its input (a FIFO) after its first run: each signal
// that would end a process removes the run and ends the sort with 128 and
// the signal's number.
TEST(Process, InterruptOfFirstProcessInNamespace) {
    if (onwindows()) GTEST_SKIP() << "PID namespaces and these signals are POSIX matters";
    if (std::getenv("ZEPHRA_TEST_WRAPPER")) GTEST_SKIP() << "the first process would be the wrapper";
    const std::string text = lines(MAXRECS + 1);  // a full batch and one line
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                    SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        tempdir made("process");
        const std::string &dir = made.path;
        ASSERT_EQ(mkfifo((dir + "/in.fifo").c_str(), 0600), 0);
        pid_t pid = startin(dir, {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                  programpath(), "in.fifo", "out.txt"});
        ASSERT_GT(pid, 0);
        // The FIFO opens once the sort opens it; unshare may fail first.
        int fifo = -1, status = 0;
        for (int i = 0; i < 20000 && fifo < 0; i++) {
            fifo = open((dir + "/in.fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fifo < 0 && waitpid(pid, &status, WNOHANG) == pid)
                GTEST_SKIP() << "unshare cannot make the namespace: " << slurp(dir + "/stderr");
            if (fifo < 0) usleep(1000);
        }
        ASSERT_GE(fifo, 0);
        fcntl(fifo, F_SETFL, 0);
        ASSERT_EQ(write(fifo, text.data(), text.size()), ssize_t(text.size()));
        // The first run is written once the next load begins.
        bool waiting = false;
        for (int i = 0; i < 20000 && !waiting; i++) {
            waiting = slurp(dir + "/stdout").find("Writing... \nReading... ") != std::string::npos;
            if (!waiting) usleep(1000);
        }
        ASSERT_TRUE(waiting) << slurp(dir + "/stderr");
        EXPECT_EQ(dirnames(dir).size(), 5u);  // the run beside the four files
        pid_t sort = childof(pid);
        ASSERT_GT(sort, 0);
        ASSERT_EQ(kill(sort, sig), 0);
        bool ended = endswithin(pid, 10000, &status);
        close(fifo);
        if (!ended) waitpid(pid, &status, 0);
        EXPECT_TRUE(ended) << "the sort went on after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << "status " << status;
        EXPECT_EQ(dirnames(dir), (std::vector<std::string>{"in.fifo", "out.txt", "stderr", "stdout"}));
    }
}


struct sweepcase {
    std::string name;
    std::vector<std::string> args;
    fileset files;
    rlim_t from, to, step;  // the address-space limits, in KiB
};

// The outcomes a run may have under an address-space limit: the loader
// fails before the program begins (nothing on standard output), or the
// program ends as it says: sorted, out of memory, or out of work files
// because the batches came out small.
bool defined(const runresult &r) {
    if (r.signal != 0) return false;
    if (r.code == 127) return r.out.empty();
    if (r.code == 0) return r.out.find("Sorted!\a\n") != std::string::npos;
    if (r.code == 1) return r.err == "ZEPHRA: Not enough memory\n";
    if (r.code != 5) return false;
    return r.err == "ZEPHRA: Too many temporary files!  Can't sort.\n" ||
           r.err.compare(0, 39, "ZEPHRA: Couldn't setup temporary buffer") == 0;
}

// n records of width bytes, each different.
std::string records(unsigned n, unsigned width) {
    std::string data;
    for (unsigned i = 0; i < n; i++) {
        std::string rec(width, char('a' + i % 26));
        std::snprintf(rec.data(), width, "%07u", (i * 7919u) % 10000000u);
        rec[7] = '.';
        data += rec;
    }
    return data;
}

// n distinct lines of width bytes and a newline.
std::string longlines(unsigned n, unsigned width) {
    std::string text = records(n, width + 1);
    for (size_t i = width; i < text.size(); i += width + 1) text[i] = '\n';
    return text;
}

// A sort that has written a run ends well: it sorts, or it needs more
// runs than it may have, never short of memory.
bool endswell(const runresult &r) {
    return r.code == 0 || r.err == "ZEPHRA: Too many temporary files!  Can't sort.\n";
}

// Limits from where the program cannot be loaded to where it sorts, in
// small steps: every allocation that fails ends the program with a
// message of its own, never with an exception that cannot be thrown
// (SIGABRT). Names of 16 bytes and more take memory of their own. What a
// sort needs once its first run is written (the next runs, their record
// buffers, the loads' reserves, the merge's streams) needs no new memory,
// so a sort that has written a run is never short of it.
TEST(Process, AddressSpaceLimitSweep) {
    if (onwindows()) GTEST_SKIP() << "an address-space limit is a POSIX matter (Wine needs far more)";
    if (std::getenv("ZEPHRA_TEST_WRAPPER")) GTEST_SKIP() << "the limit would hold the wrapper";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
#endif
    const std::string longname = "an-input-of-a-long-name.txt";
    const std::vector<sweepcase> cases = {
        {"one batch, derived output", {longname}, {{longname, "b\na\n"}}, 2048, 4096, 8},
        {"runs on threads, /V", {longname, "an-output-of-a-long-name.txt", "/V"},
         {{longname, lines(2 * MAXRECS + 1)}}, 2048, 16384, 64},
        {"17 batches of text", {"in.txt", "out.txt"}, {{"in.txt", lines(16 * MAXRECS + 1)}}, 2048, 6144, 16},
        {"runs of 200-byte records", {"in.bin", "out.bin", "/W200"}, {{"in.bin", records(5000, 200)}},
         2048, 6144, 16},
        {"17 batches of 8-byte records", {"in.bin", "out.bin", "/W8"},
         {{"in.bin", records(16 * MAXRECS + 1, 8)}}, 2048, 6144, 16},
        // Records of 1,024 bytes and more are not carved from chunks: they
        // take the memory that a run's stream or a load's reserve gave back.
        {"batches of long lines", {"in.txt", "out.txt"}, {{"in.txt", longlines(3000, 1500)}}, 2048, 6144, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned sorted = 0, nomemory = 0;
        for (rlim_t k = c.from; k <= c.to; k += c.step) {
            runsetup setup;
            setup.args = c.args;
            setup.files = c.files;
            setup.addresslimit = k * 1024;
            auto r = runzephra(setup);
            EXPECT_TRUE(defined(r)) << k << " KiB: code " << r.code << ", signal " << r.signal
                                    << ", " << r.err;
            if (r.out.find("Writing... ") != std::string::npos) {
                EXPECT_TRUE(endswell(r)) << k << " KiB, after a run: code " << r.code << ", " << r.err;
            }
            sorted += r.code == 0;
            nomemory += r.code == 1;
        }
        // The sweep reached both ends.
        EXPECT_GT(sorted, 0u);
        EXPECT_GT(nomemory, 0u);
    }
}

// The memory a sort holds does not grow with its runs: neither the runs'
// record buffers nor the merge's streams take memory of their own, so a
// sort of 17 batches peaks within a little of one of 2, on one thread and
// on eight (where the merge's parts read each run through a window).
TEST(Process, PeakMemoryByRuns) {
    if (onwindows()) GTEST_SKIP() << "the peak would be Wine's";
    if (std::getenv("ZEPHRA_TEST_WRAPPER")) GTEST_SKIP() << "the peak would be the wrapper's";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory would be measured";
#endif
    struct peakcase {
        std::string name;
        std::vector<std::string> options;
        std::string two, seventeen;  // inputs of 2 and of 17 batches
    };
    const std::vector<peakcase> cases = {
        {"text", {}, lines(MAXRECS + 1), lines(16 * MAXRECS + 1)},
        {"8-byte records", {"/W8"}, records(MAXRECS + 1, 8), records(16 * MAXRECS + 1, 8)},
        {"200-byte records", {"/W200"}, records(MAXRECS + 1, 200), records(16 * MAXRECS + 1, 200)},
    };
    for (const auto &c : cases) {
        for (const char *threads : {"1", "8"}) {
            SCOPED_TRACE(c.name + ", ZEPHRA_THREADS=" + threads);
            long peak[2];
            for (int i = 0; i < 2; i++) {
                runsetup setup;
                setup.args = {"in.dat", "out.dat"};
                setup.args.insert(setup.args.end(), c.options.begin(), c.options.end());
                setup.files = {{"in.dat", i ? c.seventeen : c.two}};
                setup.env = {{"ZEPHRA_THREADS", threads}};
                setup.before = {ZEPHRA_PEAKOF_EXE, "peak.txt"};
                auto r = runzephra(setup);
                ASSERT_EQ(r.code, 0) << r.err;
                const std::string merged = "\nMerging..." + std::string(i ? 16 : 1, '.') + " Merged!";
                ASSERT_NE(r.out.find(merged), std::string::npos) << r.out;
                peak[i] = std::stol(r.files["peak.txt"]);
            }
            EXPECT_LE(peak[1], peak[0] + 1300) << "KiB";
        }
    }
}

// The shared libraries that ldd names for exe, by their paths.
std::vector<std::string> libraries(const std::string &exe) {
    std::vector<std::string> found;
    FILE *p = popen(("ldd '" + exe + "' 2>/dev/null").c_str(), "r");
    if (!p) return found;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string text = line;
        size_t at = text.find('/');
        if (at == std::string::npos) continue;
        found.push_back(text.substr(at, text.find(' ', at) - at));
    }
    pclose(p);
    return found;
}

// Copy the file from to root + from (directories as needed), with its mode.
bool copyinto(const std::string &root, const std::string &from, const std::string &to) {
    for (size_t at = to.find('/', 1); at != std::string::npos; at = to.find('/', at + 1))
        mkdir((root + to.substr(0, at)).c_str(), 0755);
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return false;
    std::ofstream(root + to, std::ios::binary) << slurp(from);
    return chmod((root + to).c_str(), st.st_mode & 07777) == 0;
}

// A root directory that holds the program, its libraries and its input,
// and no /dev: a closed standard stream cannot be given the null device.
// It gets the root directory, read-only, so that a write to it fails: the
// output file never takes its place, and the sort goes on. Where the root
// cannot be read either (another user's, writable but not readable), the
// program does not start.
TEST(Process, ClosedStandardStreamsInBareRoot) {
    if (onwindows()) GTEST_SKIP() << "a root directory of its own is a POSIX matter";
    if (std::getenv("ZEPHRA_TEST_WRAPPER")) GTEST_SKIP() << "the wrapper is not in the root";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs /proc";
#endif
    struct closedcase {
        std::string name;
        std::vector<int> closed;
        bool unreadable = false;  // the root of mode 0333, the program run by another user
    };
    const std::string refused = "ZEPHRA: A standard stream is closed and \"/\" cannot be opened in its place.\n";
    const std::vector<closedcase> cases = {
        {"standard output", {1}},
        {"standard output and error", {1, 2}},
        {"every standard stream", {0, 1, 2}},
        {"standard output, the root unreadable", {1}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir made("process");
        const std::string root = made.path + "/root";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_TRUE(copyinto(root, programpath(), "/zephra"));
        for (const auto &lib : libraries(programpath())) ASSERT_TRUE(copyinto(root, lib, lib));
        std::ofstream(root + "/in.txt") << "c\nb\na\n";
        const std::string errpath = made.path + "/stderr";
        if (c.unreadable && geteuid() != 0) continue;  // only root may run it as another
        if (c.unreadable) {
            ASSERT_EQ(chmod(root.c_str(), 0333), 0);
        }
        pid_t pid = fork();
        if (pid == 0) {
            dup2(open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            int err = fcntl(2, F_DUPFD_CLOEXEC, 3);
            for (int fd : c.closed) close(fd);
            std::vector<const char *> argv = {"chroot", root.c_str(), "/zephra", "in.txt",
                                              "out.txt", "/V", nullptr};
            if (c.unreadable) argv.insert(argv.begin() + 1, "--userspec=4242:4242");
            char *envp[] = {const_cast<char *>("PATH=/"), nullptr};
            execve("/usr/sbin/chroot", const_cast<char **>(argv.data()), envp);
            if (write(err, "no chroot\n", 10) != 10) _exit(126);
            _exit(125);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // chroot itself fails with 125 (not permitted, say) and says why.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
            GTEST_SKIP() << "chroot cannot run: " << slurp(errpath);
        int code = c.unreadable ? 5 : 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << "status " << status;
        EXPECT_EQ(slurp(root + "/out.txt"), c.unreadable ? "" : "a\nb\nc\n");
        EXPECT_EQ(slurp(errpath), c.unreadable ? refused : "");
    }
}

}  // namespace
