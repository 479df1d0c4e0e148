// The program among the processes of a system: the first process of a PID
// namespace, a root directory that holds nothing but the program, and an
// address space held tight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/settings.h"
#include "tests/harness.h"

namespace {

// The names in dir, sorted.
std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') found.push_back(e->d_name);
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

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
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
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
// removes the run and ends the sort with 128 and the signal's number.
TEST(Process, InterruptOfFirstProcessInNamespace) {
    if (onwindows()) GTEST_SKIP() << "PID namespaces and these signals are POSIX matters";
    if (std::getenv("ZEPHRA_TEST_WRAPPER")) GTEST_SKIP() << "the first process would be the wrapper";
    const std::string text = lines(MAXRECS + 1);  // a full batch and one line
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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
        EXPECT_EQ(names(dir).size(), 5u);  // the run beside the four files
        pid_t sort = childof(pid);
        ASSERT_GT(sort, 0);
        ASSERT_EQ(kill(sort, sig), 0);
        bool ended = endswithin(pid, 10000, &status);
        close(fifo);
        if (!ended) waitpid(pid, &status, 0);
        EXPECT_TRUE(ended) << "the sort went on after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << "status " << status;
        EXPECT_EQ(names(dir), (std::vector<std::string>{"in.fifo", "out.txt", "stderr", "stdout"}));
    }
}

}  // namespace
