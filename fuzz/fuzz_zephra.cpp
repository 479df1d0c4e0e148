// libFuzzer target for the whole program, run in this process through
// zephrarun (driver/driver.h): every global is set afresh when a run
// starts, and the way out returns here with the exit code, leaving no
// stream or memory behind and its workers asleep. Standard output and
// error are memory streams for the run's time. No case needs a process of
// its own: none sends a signal, and the work files are named after this
// process's id, which the model is told.
//
// FUZZ_MODE 0: the data is the command line (arguments separated by NUL
//              bytes), the input a fixed small text.
// FUZZ_MODE 1: byte 0 picks a preset command line, byte 1 a record heap
//              budget, the rest is the input file; where byte 0 has its
//              high bit set, each line of it is followed by two that
//              differ from it in their bytes but may tie with it: its
//              letters' case swapped, and a blank before it.
// FUZZ_MODE 2: byte 0 picks the heap budget, then the command line up to
//              the first two NUL bytes, then the input file.
// FUZZ_MODE 3: as 2, with bytes 1 and 2 before the command line: the
//              work-file variables ZEPTEMP, TMP and TEMP and the thread
//              count ZEPHRA_THREADS, each from a table.
// In modes 0 to 2 the two low bits of the last byte set ZEPHRA_THREADS:
// half the cases sort on one thread, a quarter on two, a quarter on as
// many as the CPUs allow (threads on batches of 64 cost more than they
// save, and fuzzers side by side share the CPUs).
//
// A case fails (abort, so that libFuzzer keeps it) on a sanitizer report,
// a hang (libFuzzer's -timeout), an exit code, message, standard output
// or output file other than the model's (fuzz/model.h), or a work file
// left after a successful sort. Each case empties the directory as it
// ends, for the next, but its input. The case's directory, in TMPDIR, holds
// the input, an empty directory W.D, where work files may be sent, and in
// half the cases an earlier file at the output's name; the run has it as
// its working directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "check/show.h"
#include "common/settings.h"
#include "driver/driver.h"
#include "fuzz/model.h"
#include "platform/heap.h"

#ifndef FUZZ_MODE
#define FUZZ_MODE 2
#endif


namespace {

std::string root, casedir, workdir;
const char *const WORKDIR = "W.D";
int startdir = -1;  // the fuzzer's working directory, to come back to
int casefd = -1, workfd = -1;  // the case's directory and its W.D

// What the last case printed, for the report of a failure.
std::string caseout, caseerr;

// The directory of the cases, in TMPDIR (else /tmp).
void setup() {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zephra-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    casedir = root + "/case";
    workdir = casedir + "/" + WORKDIR;
    if (mkdir(casedir.c_str(), 0700) != 0 || mkdir(workdir.c_str(), 0700) != 0) std::abort();
    startdir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    casefd = open(casedir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    workfd = open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (startdir < 0 || casefd < 0 || workfd < 0) std::abort();
}

std::string slurp(const std::string &path, bool *found = nullptr) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY);
    if (found) *found = fd >= 0;
    if (fd < 0) return data;
    static char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, size_t(n));
    close(fd);
    return data;
}

bool writefile(const std::string &path, const std::string &data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    return ok;
}

// Names of the files in a directory, read through its descriptor (kept
// open for the fuzzer's time: opendir would take and clear a buffer of
// 32 KiB for every case); removes them, but keep, when asked.
std::vector<std::string> listdir(int dirfd, bool remove, const std::string &keep = "") {
    std::vector<std::string> names;
    if (lseek(dirfd, 0, SEEK_SET) != 0) std::abort();
    alignas(8) static char buf[4096];
    for (ssize_t got; (got = getdents64(dirfd, buf, sizeof buf)) != 0;) {
        if (got < 0) std::abort();
        for (ssize_t at = 0; at < got;) {
            auto *e = reinterpret_cast<dirent64 *>(buf + at);
            at += e->d_reclen;
            std::string name = e->d_name;
            if (name == "." || name == ".." || (dirfd == casefd && name == WORKDIR)) continue;
            names.push_back(name);
        }
    }
    if (remove)
        for (auto &name : names)
            if (name != keep) unlinkat(dirfd, name.c_str(), 0);
    return names;
}

// The files of the case (its work directory's included), removed when
// asked, but keep in the case's directory.
std::vector<std::string> listcase(bool remove, const std::string &keep = "") {
    std::vector<std::string> names = listdir(casefd, remove, keep);
    for (auto &name : listdir(workfd, remove)) names.push_back(std::string(WORKDIR) + "/" + name);
    return names;
}

// The directory of the cases, removed when the fuzzer ends normally.
void removeroot() {
    listcase(true);
    rmdir(workdir.c_str());
    rmdir(casedir.c_str());
    rmdir(root.c_str());
}

// Every argument the program takes as a file name stays inside the case
// directory: no separator '/', no "." or "..". Options are left alone.
std::vector<std::string> sanitize(std::vector<std::string> args, std::vector<size_t> *names) {
    bool ended = false;
    for (size_t i = 0; i < args.size(); i++) {
        std::string &a = args[i];
        if (!ended && a == "--") {
            ended = true;
            continue;
        }
        if (!ended && (a[0] == '/' || a[0] == '-')) continue;
        for (char &c : a)
            if (c == '/') c = '_';
        if (a == "." || a == "..") a = "f";
        names->push_back(i);
    }
    return args;
}

std::vector<std::string> splitargs(const std::string &text) {
    std::vector<std::string> args;
    size_t start = 0;
    while (args.size() < 24) {
        size_t end = text.find('\0', start);
        args.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

size_t budgetfrom(uint8_t b) { return b == 0 ? SIZE_MAX : size_t(b) * b / 4 + 16; }

std::string show(const std::string &text) { return showbytes(text, true); }

[[noreturn]] void fail(const std::string &what, const std::vector<std::string> &args) {
    std::fprintf(stderr, "\n==== zephra fuzz case failed: %s\nargs:", what.c_str());
    for (auto &a : args) std::fprintf(stderr, " [%s]", show(a).c_str());
    std::fprintf(stderr, "\nstdout of the case:\n%s\n", show(caseout.substr(0, 4000)).c_str());
    std::fprintf(stderr, "stderr of the case:\n%s\n", show(caseerr.substr(0, 4000)).c_str());
    std::abort();
}

// The environment of a case: the work-file variables and the thread count.
struct environment {
    std::vector<std::pair<std::string, std::string>> vars;
};

// Byte a: bits 0-2 ZEPTEMP, 3-5 TMP; byte b: bits 0-2 TEMP, each unset (0)
// or a value of the table; bits 3-5 ZEPHRA_THREADS.
environment environmentfrom(uint8_t a, uint8_t b) {
    const std::string values[7] = {"", "W.D/", "W.D", "NOSUCH/", "X\\", casedir + "/W.D/", "C:W.D/"};
    static const char *const threads[8] = {nullptr, "1", "2", "3", "8", "0", "x", ""};
    environment e;
    const char *names[3] = {"ZEPTEMP", "TMP", "TEMP"};
    unsigned picks[3] = {a & 7u, (a >> 3) & 7u, b & 7u};
    for (int i = 0; i < 3; i++)
        if (picks[i]) e.vars.push_back({names[i], values[picks[i] - 1]});
    if (const char *t = threads[(b >> 3) & 7]) e.vars.push_back({"ZEPHRA_THREADS", t});
    return e;
}

// ZEPHRA_THREADS of modes 0 to 2, from the last byte of the data.
environment threadsfrom(const uint8_t *data, size_t size) {
    static const char *const threads[4] = {"1", "1", "2", nullptr};
    environment e;
    if (const char *t = threads[size ? data[size - 1] & 3 : 0]) e.vars.push_back({"ZEPHRA_THREADS", t});
    return e;
}

// The variables the program reads, as the case has them and no others.
void setenvironment(const environment &env) {
    for (const char *name : {"ZEPTEMP", "TMP", "TEMP", "ZEPHRA_THREADS", "ZEPHRA_EXACT_BLOCKS"})
        unsetenv(name);
    for (auto &[name, value] : env.vars) setenv(name.c_str(), value.c_str(), 1);
}

// A memory stream in place of one of the process's standard ones, opened
// once and written from its start by every case (its size is where the
// writes ended).
struct capture {
    char *data = nullptr;
    size_t size = 0;
    FILE *stream = nullptr;
};
capture outcapture, errcapture;

FILE *startcapture(capture *c) {
    if (!c->stream) c->stream = open_memstream(&c->data, &c->size);
    if (!c->stream) std::abort();
    std::rewind(c->stream);
    return c->stream;
}

void endcapture(capture *c, std::string *text) {
    if (std::fflush(c->stream) != 0) std::abort();
    text->assign(c->data, c->size);
}

// One run of the program in its case directory, with the case's budget
// and environment, its standard output and error caught: the exit code.
int runprogram(std::vector<char *> &argv, size_t budget, const environment &env) {
    setenvironment(env);
    heapbudget = budget;
    if (chdir(casedir.c_str()) != 0) std::abort();
    FILE *realout = stdout, *realerr = stderr;
    stdout = startcapture(&outcapture);
    stderr = startcapture(&errcapture);
    int code = zephrarun(int(argv.size() - 1), argv.data());
    stdout = realout;
    stderr = realerr;
    endcapture(&outcapture, &caseout);
    endcapture(&errcapture, &caseerr);
    heapbudget = SIZE_MAX;
    if (fchdir(startdir) != 0) std::abort();
    return code;
}

// Half the cases find an earlier file at the output's name (the model
// tells the name), of a length that varies with the input: a sort that
// fails before it writes must leave it whole, one that ends well must
// leave nothing of it.
void plantearlier(model::world *w) {
    if (w->input.size() % 2) return;
    model::result named = model::opening(*w);
    if (!named.opened) return;
    // Lines "earlier 0" to "earlier 599", made once; the case takes the
    // first input size % 600 + 1 of them.
    static std::string lines;
    static std::vector<size_t> ends;
    if (ends.empty())
        for (size_t i = 0; i < 600; i++) {
            lines += "earlier " + std::to_string(i) + "\n";
            ends.push_back(lines.size());
        }
    w->earlier.assign(lines, 0, ends[w->input.size() % 600]);
    w->outputexists = writefile(casedir + "/" + named.outname, w->earlier);
}

// The input of the case before, left for this case to write over when it
// has an input of that name, removed else (a file created afresh and
// removed for every case costs more than the sort of a small one).
std::string keptinput;

void runcase(const std::vector<std::string> &rawargs, const std::string &input, size_t budget,
             const environment &env = {}) {
    std::vector<size_t> names;
    std::vector<std::string> args = sanitize(rawargs, &names);
    std::string in = names.empty() ? "" : args[names[0]];
    if (!keptinput.empty() && keptinput != in) unlinkat(casefd, keptinput.c_str(), 0);
    bool inputexists = !in.empty() && writefile(casedir + "/" + in, input);
    keptinput = inputexists ? in : "";
    model::world w;
    w.args = args;
    w.input = input;
    w.inputexists = inputexists;
    w.dirs = {WORKDIR, workdir};
    for (auto &[name, value] : env.vars) w.env[name] = value;
    w.budget = budget;
    w.maxrecs = MAXRECS;
    plantearlier(&w);

    // Each argument in an allocation of exactly its size, so that a read
    // past one's end is a sanitizer report (end to end in one buffer, as
    // the system lays them out, it would go unseen).
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<char *> argv;
    auto add = [&](const std::string &a) {
        store.emplace_back(new char[a.size() + 1]);
        std::memcpy(store.back().get(), a.c_str(), a.size() + 1);
        argv.push_back(store.back().get());
    };
    add("zephra");
    for (auto &a : args) add(a);
    argv.push_back(nullptr);

    int code = runprogram(argv, budget, env);
    const std::string &err = caseerr;
    w.pid = long(getpid());
    model::result want = model::simulate(w);
    if (code != want.code)
        fail("exit code " + std::to_string(code) + ", the model's " + std::to_string(want.code), args);
    if (err != want.err) fail("standard error differs; the model's:\n" + show(want.err), args);
    if (!model::sameout(want, caseout))
        fail("standard output differs; the model's:\n" + show(want.out), args);
    const std::string &out = want.outname;
    if (code != 0) {
        // A sort that fails leaves the output as far as it was written (its
        // earlier bytes, when nothing was), and every file it did not open
        // as it was.
        struct stat st;
        bool found = !out.empty() && stat((casedir + "/" + out).c_str(), &st) == 0 &&
                     S_ISREG(st.st_mode);
        if (want.opened && slurp(casedir + "/" + out) != want.output)
            fail("output of the failed sort differs; the model's:\n" + show(want.output), args);
        if (!want.opened && found && out != in) fail("output file made by a failed sort", args);
        if (inputexists && slurp(casedir + "/" + in) != input) fail("input file changed", args);
        listcase(true, keptinput);
        return;
    }
    bool found;
    std::string output = slurp(casedir + "/" + out, &found);
    for (auto &name : listcase(true, keptinput))
        if (name != in && name != out) fail("file left besides the output: " + name, args);
    if (!found) fail("no output file " + out, args);
    if (output != want.output) fail("output differs; the model's:\n" + show(want.output), args);
}

// Command lines for the input target: text and binary, keys of each kind.
const std::vector<std::vector<std::string>> presets = {
    {"in", "out"},
    {"in", "out", "/R"},
    {"in", "out", "/C", "/I"},
    {"in", "out", "/B", "/D"},
    {"in", "out", "/O2"},
    {"in", "out", "/R", "/C", "/I", "/B", "/D", "/O1"},
    {"in", "out", "/N", "/F3", "/S1"},
    {"in", "out", "/N", "/S5", "/C"},
    {"in", "out", "/M,", "/F2"},
    {"in", "out", "/M,", "/F2", "/S1", "/C", "/R"},
    {"in", "out", "/M\t", "/F1", "/T3", "/I", "/B"},
    {"in", "out", "/N", "/F2", "/I", "/D"},
    {"in", "out", "/W4"},
    {"in", "out", "/W1", "/R"},
    {"in", "out", "/W10", "/F2", "/S0", "/O3"},
    {"in", "out", "/W3", "/F3"},
    {"in", "out", "/V", "/B"},
    {"in.txt"},
};

// Each line of text (a last line without a newline gets one), then the line
// with its capitals made small and its small letters capitals, then the
// line after a blank.
std::string tiedinput(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(at, end - at), swapped = line;
        for (char &c : swapped)
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c ^= 0x20;
        if (nl == std::string::npos) line += '\n', swapped += '\n';
        out += line + swapped + " " + line;
        at = end;
    }
    return out;
}

const char *const fixedinput = "pear\napple\nFig\n  kiwi\n\t\nbanana,3,x\napple\nfig,1\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setup();
    std::atexit(removeroot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    if (FUZZ_MODE == 0) {
        runcase(splitargs(text), fixedinput, SIZE_MAX, threadsfrom(data, size));
    } else if (FUZZ_MODE == 1) {
        if (size < 2) return 0;
        std::string input = text.substr(2);
        runcase(presets[(data[0] & 0x7F) % presets.size()],
                data[0] & 0x80 ? tiedinput(input) : input, budgetfrom(data[1]),
                threadsfrom(data, size));
    } else {
        size_t head = FUZZ_MODE == 3 ? 3 : 1;
        if (size < head) return 0;
        size_t split = text.find(std::string("\0\0", 2), head);
        std::string argtext = text.substr(head, split == std::string::npos ? split : split - head);
        std::string input = split == std::string::npos ? std::string() : text.substr(split + 2);
        environment env = FUZZ_MODE == 3 ? environmentfrom(data[1], data[2]) : threadsfrom(data, size);
        runcase(splitargs(argtext), input, budgetfrom(data[0]), env);
    }
    return 0;
}
