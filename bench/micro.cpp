// Micro-benchmarks of the innermost steps: the comparison family, the Shell
// sort of a full batch and the merge of 16 runs with a last batch; and the
// phases of a sort of 200,000 records one by one, as the program runs
// them: the load of a batch from a file, the sort of a batch without /V
// (where the radix path may sort it), the write of a run and the merge.
//
// Settings come from parseargs, so each rule runs exactly as the same
// options on the command line would make it. The progress dots that the
// sort and the merge print go to /dev/null; the report goes to the real
// standard output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <string>
#include <vector>

#include "driver/args.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/stream.h"
#include "records/rules.h"
#include "records/input.h"
#include "records/sort.h"
#include "report/clock.h"
#include "report/counters.h"
#include "runs/merge.h"
#include "runs/output.h"
#include "runs/spill.h"

namespace {

enum class kind { lines, fields, shortfields, binary };

struct rule {
    const char *name;
    std::vector<const char *> options;
    kind input;
    bool sort;  // also benchmark the sorts, the load and the write of a batch
    bool merge; // also benchmark the merge of 16 runs
};

// The options of the benchmark script's workloads, and /I and /N besides.
const std::vector<rule> rules = {
    {"whole", {}, kind::lines, true, true},
    {"nocase_reverse", {"/C", "/R"}, kind::lines, true, true},
    {"trim", {"/I"}, kind::lines, false, false},
    {"fields", {"/M,", "/F3", "/S1"}, kind::fields, true, true},
    {"shortfields", {"/M,", "/F3", "/S1"}, kind::shortfields, true, true},
    {"columns", {"/N", "/F3", "/S1"}, kind::lines, false, false},
    {"binary", {"/W64", "/F8", "/S40"}, kind::binary, true, true},
};

constexpr int WIDTH = 64; // binary record width, as /W64
sortsettings pristine;    // sortopts as the program starts

// splitmix64: the same records on every run and machine.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
};

// Letters, digits and blanks, as the benchmark script's inputs.
const char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char TEXT[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789     ";

// One record in a block of its own, as a load stores it: a text record is
// its line, the newline and a terminator.
char *makerecord(kind k, rng &r) {
    std::string text;
    if (k == kind::binary) {
        char *rec = blockalloc(WIDTH);
        for (int i = 0; i < WIDTH; i++)
            rec[i] = char(r.next());
        return rec;
    }
    if (k == kind::lines) {
        unsigned n = 20 + r.below(61);
        for (unsigned i = 0; i < n; i++)
            text += TEXT[r.below(sizeof TEXT - 1)];
    } else if (k == kind::shortfields) {
        // A number, a short word, a zero-padded six-digit number, a word.
        char third[8];
        std::snprintf(third, sizeof third, "%06u", r.below(1000000));
        text = std::to_string(r.below(10000000)) + ",";
        for (unsigned i = 3 + r.below(4); i > 0; i--)
            text += ALNUM[r.below(sizeof ALNUM - 1)];
        text += std::string(",") + third + ",";
        for (unsigned i = 4 + r.below(7); i > 0; i--)
            text += ALNUM[r.below(sizeof ALNUM - 1)];
    } else {
        for (int f = 0; f < 5; f++) {
            if (f) text += ',';
            unsigned n = 4 + r.below(9);
            for (unsigned i = 0; i < n; i++)
                text += ALNUM[r.below(sizeof ALNUM - 1)];
        }
    }
    text += '\n';
    char *rec = blockalloc(text.size() + 1);
    std::memcpy(rec, text.c_str(), text.size() + 1);
    return rec;
}

std::vector<char *> makerecords(kind k, size_t count, uint64_t seed) {
    rng r{seed};
    std::vector<char *> recs(count);
    for (auto &rec : recs)
        rec = makerecord(k, r);
    return recs;
}

// The settings as the command line "zephra OPTIONS bench.in" leaves them,
// and their plan.
void settings(const rule &ru) {
    settableopts = pristine;
    std::vector<std::string> words{"zephra"};
    for (const char *o : ru.options)
        words.emplace_back(o);
    words.emplace_back("bench.in");
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    parseargs(int16_t(argv.size()), argv.data());
    std::strcpy(readmode, sortopts.recwidth ? "rb" : "r");
    std::strcpy(writemode, sortopts.recwidth ? "wb" : "w");
    activeplan = chooseplan(sortopts);
}

// The records into the table, with their prefixes, as a load puts them.
void totable(const std::vector<char *> &recs) {
    reccount = 0;
    for (char *rec : recs) tablerecord(rec);
}

// Sort records in the order of the plan's rule (for the set-up
// only: the benchmarks time the program's own sort and merge).
void ordered(std::vector<char *> &recs) {
    std::sort(recs.begin(), recs.end(),
              [](const char *a, const char *b) { return activeplan.rule(a, b) < 0; });
}

// The comparison the sort and the merge would use, on pairs of records:
// range(0) 0 takes random pairs (most differ in the first byte), 1 takes
// neighbours in sorted order (long common prefixes, as in the last passes
// of the sort and in the merge).
void BM_compare(benchmark::State &state, const rule &ru) {
    settings(ru);
    constexpr size_t POOL = 4096;
    std::vector<char *> recs = makerecords(ru.input, POOL, 1);
    comparefn compare = activeplan.rule;
    if (state.range(0) == 1) ordered(recs);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare(recs[i], recs[i + 1]));
        i = (i + 1) % (POOL - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// shellsort of a full batch of random records, the table restored to the
// input order before each sort.
void BM_shellsort(benchmark::State &state, const rule &ru) {
    settings(ru);
    std::vector<char *> recs = makerecords(ru.input, MAXRECS, 2);
    uint32_t compares0 = compares, exchanges0 = totals.exchanges;
    for (auto _ : state) {
        state.PauseTiming();
        totable(recs);
        state.ResumeTiming();
        shellsort(MAXRECS, activeplan);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MAXRECS);
    state.counters["compares"] =
        benchmark::Counter(double(compares - compares0), benchmark::Counter::kAvgIterations);
    state.counters["exchanges"] = benchmark::Counter(double(totals.exchanges - exchanges0),
                                                     benchmark::Counter::kAvgIterations);
}

// sortbatch of a full batch as the program sorts one without /V, the
// table restored to the input order before each sort.
void BM_batchsort(benchmark::State &state, const rule &ru) {
    settings(ru);
    std::vector<char *> recs = makerecords(ru.input, MAXRECS, 2);
    for (auto _ : state) {
        state.PauseTiming();
        totable(recs);
        state.ResumeTiming();
        sortbatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MAXRECS);
}

// A file of a full batch of records, its name; empty when it cannot be made.
std::string batchfile(const rule &ru, uint64_t seed) {
    char name[] = "/tmp/zephra-micro-batch.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    std::vector<char *> recs = makerecords(ru.input, MAXRECS, seed);
    size_t width = sortopts.recwidth;
    std::string bytes;
    for (char *rec : recs) {
        bytes.append(rec, width ? width : std::strlen(rec));
        blockfree(rec);
    }
    bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    if (!written) unlink(name);
    return written ? name : "";
}

// loadbatch of a full batch from a file (in the page cache): the read, the
// record blocks and the prefixes. The blocks are freed between loads.
void BM_load(benchmark::State &state, const rule &ru) {
    settings(ru);
    std::string name = batchfile(ru, 4);
    if (name.empty()) {
        state.SkipWithError("no batch file");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        instream = sopen(name.c_str(), readmode, "BENCH.IN");
        state.ResumeTiming();
        loadbatch();
        state.PauseTiming();
        sclose(instream);
        for (uint16_t i = 0; i < reccount; i++) blockfree(rectable[i].rec);
        state.ResumeTiming();
    }
    unlink(name.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * MAXRECS);
}

// writebatch of a sorted full batch into a new run file, flushed and
// closed, as the spill writes one; it frees the blocks it has written, so
// the records are copied into new blocks between writes.
void BM_writerun(benchmark::State &state, const rule &ru) {
    settings(ru);
    char dir[] = "/tmp/zephra-micro-run.XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no run directory");
        return;
    }
    const std::string name = std::string(dir) + "/SRT00000.000";
    std::vector<char *> recs = makerecords(ru.input, MAXRECS, 5);
    ordered(recs);
    std::vector<std::pair<char *, size_t>> kept; // each record and its block's size
    for (char *rec : recs) kept.emplace_back(rec, blocksize(rec));
    for (auto _ : state) {
        state.PauseTiming();
        unlink(name.c_str());
        reccount = 0;
        for (auto [rec, size] : kept) {
            char *copy = blockalloc(size);
            std::memcpy(copy, rec, size);
            tablerecord(copy);
        }
        zstream *s = sopen(name.c_str(), writemode, "SRT00000.000");
        if (!s) {
            state.SkipWithError("no run file");
            break;
        }
        state.ResumeTiming();
        writebatch(s, "SRT00000.000");
        closewritten(s, "SRT00000.000");
    }
    for (char *rec : recs) blockfree(rec);
    unlink(name.c_str());
    rmdir(dir);
    state.SetItemsProcessed(int64_t(state.iterations()) * MAXRECS);
}

// The merge of 16 runs of 12288 records and a last batch of 3392: the
// 200,000 records of the benchmark script's workloads 2 and 4. mergeruns
// uses up the runs and the batch, so each merge runs in a child forked
// from the set-up state; the time includes the fork and the child's exit (well under a
// millisecond). The merge deletes its work files, so each one is a fresh
// link to a kept copy.
void BM_merge16(benchmark::State &state, const rule &ru) {
    settings(ru);
    char dirbuf[] = "/tmp/zephra-micro.XXXXXX";
    if (!mkdtemp(dirbuf)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string dir = dirbuf;
    size_t width = sortopts.recwidth;
    uint64_t seed = 3;
    std::vector<std::string> kept;
    for (int n = 0; n < MAXRUNS; n++) {
        std::vector<char *> run = makerecords(ru.input, MAXRECS, seed++);
        ordered(run);
        kept.push_back(dir + "/run." + std::to_string(n));
        std::FILE *f = std::fopen(kept.back().c_str(), "wb");
        for (char *rec : run) {
            std::fwrite(rec, 1, width ? width : std::strlen(rec), f);
            blockfree(rec);
        }
        std::fclose(f);
        runname[n] = strdup((dir + "/SRT00000." + std::to_string(n)).c_str());
        runbuf[n] = blockalloc(width ? width : MAXLINE);
    }
    runcount = MAXRUNS;
    std::vector<char *> last = makerecords(ru.input, 200000 - MAXRUNS * MAXRECS, seed);
    ordered(last);
    totable(last);
    std::strcpy(outname, "NUL");
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < MAXRUNS; n++) {
            unlink(runname[n]);
            if (link(kept[n].c_str(), runname[n]) != 0) state.SkipWithError("no link");
            // What the spill would have kept of the run: a descriptor to
            // read it through, its size and its count of records.
            runfd[n] = open(runname[n], O_RDONLY);
            if (runfd[n] < 0 || !filesize(runfd[n], &runbytes[n])) state.SkipWithError("no run");
            runrecords[n] = MAXRECS;
        }
        std::cout.flush();
        std::fflush(nullptr);
        state.ResumeTiming();
        pid_t child = fork();
        if (child == 0) {
            instream = sopen("/dev/null", readmode, "NUL");
            outstream = sopen("/dev/null", writemode, "NUL");
            mergeruns();
            std::exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        for (int n = 0; n < MAXRUNS; n++) close(runfd[n]);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the merge failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200000);
    for (int n = 0; n < MAXRUNS; n++) {
        unlink(runname[n]);
        unlink(kept[n].c_str());
    }
    rmdir(dir.c_str());
}

} // namespace

int main(int argc, char **argv) {
    pristine = sortopts;
    clockinit();
    for (const rule &ru : rules)
        benchmark::RegisterBenchmark((std::string("compare/") + ru.name).c_str(), BM_compare, ru)
            ->Arg(0)
            ->Arg(1);
    for (const rule &ru : rules)
        if (ru.sort)
            benchmark::RegisterBenchmark((std::string("shellsort/") + ru.name).c_str(),
                                         BM_shellsort, ru)
                ->Unit(benchmark::kMillisecond);
    for (const rule &ru : rules)
        if (ru.sort) {
            benchmark::RegisterBenchmark((std::string("batchsort/") + ru.name).c_str(),
                                         BM_batchsort, ru)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("load/") + ru.name).c_str(), BM_load, ru)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("writerun/") + ru.name).c_str(),
                                         BM_writerun, ru)
                ->Unit(benchmark::kMillisecond);
        }
    for (const rule &ru : rules)
        if (ru.merge)
            benchmark::RegisterBenchmark((std::string("merge16/") + ru.name).c_str(), BM_merge16,
                                         ru)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime(); // the merge runs in the child
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Standard output to /dev/null for the program's progress; the report
    // to what standard output was.
    std::fflush(stdout);
    int report = dup(1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    __gnu_cxx::stdio_filebuf<char> buf(report, std::ios::out);
    std::ostream out(&buf);
    benchmark::ConsoleReporter console(isatty(report) ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&out);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
