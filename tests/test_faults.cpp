// Faults from outside, through the real binary: full devices, a work
// directory that is missing, not a directory or runs out of room, a
// directory as input, a closed or broken standard output, and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
        // The input a directory.
        {"InputIsADirectory", withdir(given({"adir", "out.txt"}, {}), "adir"), 4,
         "ZEPHRA: Can't read file \"ADIR\".\n"},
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
        if (c.wholeoutput) {
            EXPECT_TRUE(r.files["out.txt"] == three.sortedtext);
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
    EXPECT_TRUE(r.files[runs[0]] == first.sortedtext);
    EXPECT_EQ(r.files[runs[1]].size(), RUNBYTES + RUNBYTES / 2);
    EXPECT_EQ(r.files["out.txt"], "");
}

// A scratch directory for the tests that run the binary themselves.
struct scratch {
    std::string dir;
    scratch() {
        char tmpl[] = "/tmp/zephra-faults-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
    }
    ~scratch() {
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0) return;
    }
    void put(const std::string &name, const std::string &data) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') found.push_back(e->d_name);
            closedir(d);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// zephra in out | head -c1: head leaves at once, the sort goes on.
TEST(Faults, BrokenPipeOnStandardOutput) {
    scratch s;
    s.put("in.txt", three.text);
    std::string cmd = "cd '" + s.dir + "' && { '" + std::string(ZEPHRA_EXE) +
                      "' /V in.txt out.txt; echo $? >rc; } | head -c1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char c;
    EXPECT_EQ(std::fread(&c, 1, 1, p), 1u);
    pclose(p);
    EXPECT_EQ(slurp(s.dir + "/rc"), "0\n");
    EXPECT_TRUE(slurp(s.dir + "/out.txt") == three.sortedtext);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"in.txt", "out.txt", "rc"}));
}

struct interruptcase {
    std::string name;
    int sig;
    std::string when;  // a work file's extension, or "Merging" on standard output
};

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
        {"SigtermWhileSpilling", SIGTERM, ".003"},
        {"SighupWhileSpilling", SIGHUP, ".000"},
        {"SigintWhileMerging", SIGINT, "Merging"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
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
            std::string exe = ZEPHRA_EXE;
            char *argv[] = {exe.data(), const_cast<char *>("in.txt"), const_cast<char *>("out.txt"), nullptr};
            char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
            execve(exe.c_str(), argv, envp);
            _exit(127);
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
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_EQ(s.names(), (std::vector<std::string>{"in.txt", "out.txt", "stdout"}));
    }
}

}  // namespace
