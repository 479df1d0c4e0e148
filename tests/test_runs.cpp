#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/settings.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "tests/harness.h"

namespace {

constexpr size_t BATCH = MAXRECS;
using lines = std::vector<std::string>;

std::string joined(const lines &v) {
    std::string text;
    for (const auto &l : v) text += l;
    return text;
}

lines sorted(lines v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The first n of a fixed sequence of random printable lines, so that a
// shorter input is a prefix of a longer one.
lines randomlines(size_t n) {
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    lines v(n);
    for (auto &l : v) {
        uint64_t r = next();
        l.resize(4 + r % 20);
        for (size_t j = 0; j < l.size(); j++, r >>= 8) {
            if (j % 8 == 0) r = next();
            l[j] = char(' ' + (r & 0xFF) % 95);
        }
        l += '\n';
    }
    return v;
}

std::string systemsort(const std::string &text) {
    std::string path = tempbase() + "/zephra-sort-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return "mkstemp failed";
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    std::string out;
    if (FILE *p = popen(("LC_ALL=C sort '" + path + "'").c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(path.c_str());
    return out;
}

// The batch sort prints one dot per gap of 1, 4, 13, 40, ... not above n.
std::string sortdots(size_t n) {
    std::string dots;
    for (size_t h = 1; h <= n; h = 3 * h + 1) dots += '.';
    return dots;
}

const std::string FULLBATCH = "\nReading... Sorting............ Writing... ";

// The standard output of a sort of n lines through runs, without options.
std::string runsprogress(size_t n) {
    size_t runs = n / BATCH, last = n % BATCH;
    std::string out = BANNER + summary("IN.TXT", "OUT.TXT");
    for (size_t i = 0; i < runs; i++) out += FULLBATCH;
    out += "\nReading... ";
    if (last) out += "Sorting..." + sortdots(last) + " ";
    return out + "\nMerging..." + std::string(runs, '.') + " Merged!\n" + "Sorted!\a\n";
}

TEST(Runs, SortsThroughRuns) {
    const lines all = randomlines(16 * BATCH + 500);
    for (size_t n : {BATCH, BATCH + 1, 2 * BATCH + 1, all.size()}) {
        SCOPED_TRACE(n);
        std::string text = joined(lines(all.begin(), all.begin() + long(n)));
        auto r = runzephra({"in.txt", "out.txt"}, {{"in.txt", text}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, runsprogress(n));
        EXPECT_EQ(r.files.size(), 2u);  // no work file left
        EXPECT_TRUE(r.files[created("out.txt")] == textfile(systemsort(text)));
    }
}

// A file a little over twice the batch size: two runs and a last batch
// that stays in memory.
TEST(Runs, ProgressLineOfTwoRuns) {
    auto r = runzephra({"in.txt", "out.txt"}, {{"in.txt", joined(randomlines(2 * BATCH + 100))}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + summary("IN.TXT", "OUT.TXT") +
                         "\nReading... Sorting............ Writing... "
                         "\nReading... Sorting............ Writing... "
                         "\nReading... Sorting....... "
                         "\nMerging..... Merged!\n"
                         "Sorted!\a\n");
}

// The seventeenth run is written in full before the sort gives up, and
// every run stays on disk: a text file, with CR LF line ends on Windows.
TEST(Runs, TooManyRuns) {
    const lines all = randomlines(17 * BATCH);
    auto r = runzephra({"in.txt", "out.txt"}, {{"in.txt", joined(all)}});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "ZEPHRA: Too many temporary files!  Can't sort.\n");
    std::string out = BANNER + summary("IN.TXT", "OUT.TXT");
    for (int i = 0; i < 17; i++) out += FULLBATCH;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.files[created("out.txt")], "");
    EXPECT_EQ(r.files.size(), 19u);
    static const std::regex name("SRT[0-9]{5,}\\.0(0[0-9]|1[0-6])");
    std::set<std::string> pids;
    for (const auto &[path, data] : r.files) {
        if (path == "in.txt" || path == created("out.txt")) continue;
        ASSERT_TRUE(std::regex_match(path, name)) << path;
        pids.insert(path.substr(0, path.size() - 4));
        size_t n = std::stoul(path.substr(path.size() - 3));
        auto from = all.begin() + long(n * BATCH);
        EXPECT_TRUE(data == textfile(joined(sorted(lines(from, from + long(BATCH)))))) << path;
    }
    EXPECT_EQ(pids.size(), 1u);
}

// Records whose keys order alike but whose contents differ: line(key, b)
// makes batch b's record of a key (b = 3 for the in-memory batch).
struct tiecase {
    std::string name;
    std::vector<std::string> options;
    std::string (*line)(const std::string &key, int b);
    bool reverse;
};

std::string fieldline(const std::string &key, int b) { return key + ",b" + char('0' + b) + "\n"; }

// The key in field 2, after a first field whose length varies from line
// to line, so that the key starts at another offset in each record a run
// buffer holds.
std::string secondfieldline(const std::string &key, int b) {
    return std::string(size_t(key[0] % 5), 'x') + char('0' + b) + "," + key + "\n";
}

std::string caseline(const std::string &key, int b) {
    std::string l = key + "\n";
    l[size_t(b)] = char(l[size_t(b)] - 'a' + 'A');
    return l;
}

std::string blankline(const std::string &key, int b) {
    static const char *lead[] = {"", " ", "\t", " \t "};
    return lead[b] + key + "\n";
}

// Three runs and an in-memory batch. Each batch holds a key at most once,
// so among equal keys the merge alone decides: the higher-numbered run
// first, a run's record before the in-memory one.
TEST(Runs, TiesAcrossRunsAndMemory) {
    std::mt19937 gen(77);
    std::set<std::string> used = {"aaaaaaaa", "zzzzzzzz"};
    auto freshkey = [&] {
        for (;;) {
            std::string k(8, 'a');
            for (char &c : k) c = char('a' + gen() % 26);
            if (used.insert(k).second) return k;
        }
    };
    // Tied key i lies in the batches of the bit mask i % 15 + 1.
    std::vector<std::vector<std::string>> keys(4);
    for (int i = 0; i < 1500; i++) {
        std::string k = freshkey();
        for (int b = 0; b < 4; b++)
            if ((i % 15 + 1) & (1 << b)) keys[size_t(b)].push_back(k);
    }
    for (int b = 0; b < 3; b++)
        while (keys[size_t(b)].size() < BATCH) keys[size_t(b)].push_back(freshkey());
    for (int i = 0; i < 60; i++) keys[3].push_back(freshkey());
    keys[3].push_back("aaaaaaaa");
    keys[3].push_back("zzzzzzzz");
    for (auto &k : keys) std::shuffle(k.begin(), k.end(), gen);
    // The expected order as groups of equal keys, each group in the order
    // run 2, run 1, run 0, memory.
    std::vector<std::pair<const std::string *, int>> order;
    for (int b : {2, 1, 0, 3})
        for (const auto &k : keys[size_t(b)]) order.push_back({&k, b});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &x, const auto &y) { return *x.first < *y.first; });
    std::vector<size_t> groupstart;
    for (size_t i = 0; i < order.size(); i++)
        if (i == 0 || *order[i].first != *order[i - 1].first) groupstart.push_back(i);
    groupstart.push_back(order.size());

    const std::vector<tiecase> cases = {
        {"field key", {"/M,", "/F1"}, fieldline, false},
        {"field key reversed", {"/M,", "/F1", "/R"}, fieldline, true},
        {"second field key", {"/M,", "/F2"}, secondfieldline, false},
        {"case folded", {"/C"}, caseline, false},
        {"leading blanks", {"/I"}, blankline, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text, want;
        for (int b = 0; b < 4; b++)
            for (const auto &k : keys[size_t(b)]) text += c.line(k, b);
        for (size_t g = 0; g + 1 < groupstart.size(); g++) {
            size_t at = c.reverse ? groupstart.size() - 2 - g : g;
            for (size_t i = groupstart[at]; i < groupstart[at + 1]; i++)
                want += c.line(*order[i].first, order[i].second);
        }
        std::vector<std::string> args = {"in.txt", "out.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = runzephra(args, {{"in.txt", text}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.files.size(), 2u);
        EXPECT_TRUE(r.files[created("out.txt")] == textfile(want));
    }
}

// Sixteen runs and an in-memory batch hold each key once, each batch in a
// case of its own: under /C the records of a key order alike, so the
// merge alone orders them, run 15 first and down to run 0, then the
// in-memory one, in either direction of the keys.
TEST(Runs, TiesAmongSixteenRuns) {
    std::mt19937 gen(16);
    std::set<std::string> keys;
    while (keys.size() < BATCH) {
        std::string k(8, 'a');
        for (char &c : k) c = char('a' + gen() % 26);
        keys.insert(k);
    }
    // Key k as batch b has it: letter i in capitals where bit i of b is set.
    auto inbatch = [](std::string k, unsigned b) {
        for (unsigned i = 0; i < 8; i++)
            if (b >> i & 1) k[i] = char(k[i] - 'a' + 'A');
        return k + "\n";
    };
    const lines sorted(keys.begin(), keys.end());
    std::string text;
    for (unsigned b = 0; b <= 16; b++) {
        lines batch = b < 16 ? sorted : lines(sorted.begin(), sorted.begin() + 100);
        std::shuffle(batch.begin(), batch.end(), gen);
        for (const auto &k : batch) text += inbatch(k, b);
    }
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "/C /R" : "/C");
        std::string want;
        for (size_t j = 0; j < sorted.size(); j++) {
            size_t i = reverse ? sorted.size() - 1 - j : j;
            for (unsigned b = 16; b-- > 0;) want += inbatch(sorted[i], b);
            if (i < 100) want += inbatch(sorted[i], 16);
        }
        std::vector<std::string> options = {"/C"};
        if (reverse) options.push_back("/R");
        std::vector<std::string> args = {"in.txt", "out.txt"};
        args.insert(args.end(), options.begin(), options.end());
        auto r = runzephra(args, {{"in.txt", text}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.files.size(), 2u);
        EXPECT_TRUE(r.files[created("out.txt")] == textfile(want));
    }
}

// Duplicates are neighbours within one batch: a line in both the run and
// the in-memory batch is written twice; one repeated within either batch,
// once.
TEST(Runs, DuplicatesAcrossBatchesKept) {
    const lines all = randomlines(BATCH + 96);
    lines run(all.begin(), all.begin() + BATCH - 3), memory(all.begin() + BATCH - 3, all.end());
    for (const char *l : {"both\n", "inrun\n", "inrun\n"}) run.push_back(l);
    for (const char *l : {"both\n", "inmemory\n", "inmemory\n"}) memory.push_back(l);
    std::mt19937 gen(5);
    std::shuffle(run.begin(), run.end(), gen);
    std::shuffle(memory.begin(), memory.end(), gen);
    lines want = all;
    for (const char *l : {"both\n", "both\n", "inrun\n", "inmemory\n"}) want.push_back(l);
    auto r = runzephra({"in.txt", "out.txt", "/D"}, {{"in.txt", joined(run) + joined(memory)}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.files[created("out.txt")] == textfile(joined(sorted(want))));
}

// The last batch drops its duplicates as a written batch does, from its
// first two records on, and counts them.
TEST(Runs, DuplicatesInLastBatchDroppedAndCounted) {
    lines first;
    for (unsigned i = 0; i < BATCH; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%07u\n", (i * 7919u) % 10000000u);
        first.push_back(line);
    }
    auto r = runzephra({"/D", "/V", "in.txt", "out.txt"}, {{"in.txt", joined(first) + "a\na\n"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.files[created("out.txt")] == textfile(joined(sorted(first)) + "a\n"));
    EXPECT_NE(r.out.find("Duplicate  lines  removed:          1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total  lines  written    :      12289"), std::string::npos) << r.out;
}

struct bytescase {
    std::string name;
    std::vector<std::string> options;
    std::string input, output;
    bool onwindows;  // the platform the case is for (binary: both)
    bool onlinux;
};

// Random record contents of every byte but NUL and LF.
std::string randombytes(std::mt19937 &gen, size_t n) {
    std::string s(n, ' ');
    for (char &c : s) {
        c = char(1 + gen() % 255);
        if (c == '\n') c = '\r';
    }
    return s;
}

// Records pass through the runs byte for byte: a DOS file gets its CR LF
// back only in the output, a Unix file's CRs stay in its records, binary
// records may hold any byte. On Windows the runs are text files too: a
// record with lone CRs comes back from its run as it went in.
TEST(Runs, RecordBytesKeptThroughRuns) {
    std::mt19937 gen(99);
    const size_t n = 2 * BATCH + 300;
    lines dosrecs, unixlines, winrecs;
    std::string dosin, unixin, binin, winin;
    for (size_t i = 0; i < n; i++) {
        std::string body = randombytes(gen, gen() % 30);
        dosin += body + "\r\n";
        dosrecs.push_back(body + "\n");
        // The first line ends in a bare LF, so the file is no DOS file.
        std::string l = i == 0 ? "first\n" : randombytes(gen, gen() % 30) + (gen() % 2 ? "\r\n" : "\n");
        unixin += l;
        unixlines.push_back(l);
        // Windows: a Ctrl-Z would end the input; lines end in CR LF or LF.
        std::string w = randombytes(gen, gen() % 30);
        for (char &c : w)
            if (c == '\x1a') c = '\r';
        bool crlf = gen() % 2 || (!w.empty() && w.back() == '\r');
        winin += w + (crlf ? "\r\n" : "\n");
        winrecs.push_back(w + "\n");
    }
    lines blocks;
    for (size_t i = 0; i < n; i++) {
        std::string b(8, 0);
        for (char &c : b) c = char(gen() % 4 == 0 ? '\n' : gen() % 256);
        binin += b;
        blocks.push_back(b);
    }
    std::string dosout, winout;
    for (const auto &rec : sorted(dosrecs)) dosout += rec.substr(0, rec.size() - 1) + "\r\n";
    for (const auto &rec : sorted(winrecs)) winout += rec.substr(0, rec.size() - 1) + "\r\n";
    const std::vector<bytescase> cases = {
        {"DOS text", {}, dosin, dosout, false, true},
        {"Unix text with CR LF lines", {}, unixin, joined(sorted(unixlines)), false, true},
        {"Windows text with lone CRs", {}, winin, winout, true, false},
        {"binary", {"/W8"}, binin, joined(sorted(blocks)), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!(onwindows() ? c.onwindows : c.onlinux)) continue;
        std::vector<std::string> args = {"in.dat", "out.dat"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = runzephra(args, {{"in.dat", c.input}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.files.size(), 2u);
        EXPECT_TRUE(r.files[created("out.dat")] == c.output);
    }
}

// Whatever lies at a work file's name is replaced by a new private file:
// a planted link is never followed.
TEST(RunsUnit, WorkFileNeverFollowsLink) {
    struct plantcase {
        std::string name;
        bool linktovictim, victimexists;
    };
    const std::vector<plantcase> cases = {
        {"link to a file", true, true},
        {"dangling link", true, false},
        {"old regular file", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir made("own");
        ASSERT_FALSE(made.path.empty());
        const std::string dir = made.path, work = dir + "/SRT00042.000", victim = dir + "/victim";
        if (c.victimexists) std::ofstream(victim) << "keep\n";
        if (c.linktovictim) {
            ASSERT_EQ(symlink(victim.c_str(), work.c_str()), 0);
        } else {
            std::ofstream(work) << "old contents\n";
            chmod(work.c_str(), 0644);
        }

        int kept = -1;
        zstream *s = screatework(work.c_str(), "w", &kept);
        ASSERT_NE(s, nullptr);
        EXPECT_GE(kept, 0);
        EXPECT_TRUE(sputs(s, "run\n", 4, 0));
        EXPECT_TRUE(sclose(s));
        struct stat st;
        ASSERT_EQ(lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(slurp(work), "run\n");
        EXPECT_EQ(access(victim.c_str(), F_OK) == 0, c.victimexists);
        EXPECT_EQ(slurp(victim), c.victimexists ? "keep\n" : "");
        close(kept);

        unlink(work.c_str());
        unlink(victim.c_str());
        rmdir(dir.c_str());
    }
}

// A work file is read back through the descriptor kept since it was made,
// from its start, whatever has been done to its name; its name is deleted
// only while it is still that file's, so what another process put there
// stays.
TEST(RunsUnit, WorkFileKeptFromItsName) {
    struct namecase {
        std::string name;
        void (*change)(const std::string &work);
        std::string left;  // at the name after the deletion, "" for nothing
    };
    const std::vector<namecase> cases = {
        {"untouched", [](const std::string &) {}, ""},
        {"replaced by a file of the same size",
         [](const std::string &work) {
             std::ofstream(work + ".new") << "ru2\n";
             EXPECT_EQ(rename((work + ".new").c_str(), work.c_str()), 0);
         },
         "ru2\n"},
        {"removed", [](const std::string &work) { EXPECT_EQ(unlink(work.c_str()), 0); }, ""},
        {"replaced by a link to itself",
         [](const std::string &work) {
             EXPECT_EQ(rename(work.c_str(), (work + ".moved").c_str()), 0);
             EXPECT_EQ(symlink((work + ".moved").c_str(), work.c_str()), 0);
         },
         "run\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir made{"kept"};
        ASSERT_FALSE(made.path.empty());
        const std::string work = made.path + "/SRT00042.000";
        int kept = -1;
        zstream *s = screatework(work.c_str(), "w", &kept);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(sputs(s, "run\n", 4, 0));
        EXPECT_TRUE(sclose(s));
        c.change(work);
        zstream *in = sreadwork(kept, "r", "SRT00042.000");
        ASSERT_NE(in, nullptr);
        char buf[16];
        EXPECT_EQ(sgets(in, buf, sizeof buf), 4u);
        EXPECT_STREQ(buf, "run\n");
        deleteworkfile(work.c_str(), kept);
        sclose(in);
        EXPECT_EQ(slurp(work), c.left);
    }
}

}  // namespace

namespace {

// The count of compare calls in a /V report.
uint64_t comparecount(const std::string &out) {
    const std::string label = "Compare routine calls    : ";
    size_t at = out.find(label);
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + label.size(), 10));
}

// Two full runs and an empty last batch, under /R: a used-up run keeps the
// record written last, so the pass that finds its end picks it at once and
// retires it. The merge then costs exactly its steps: two compares a pass
// while both runs live (p records, then the pass that retires the run
// whose records end first), one a pass after (the other N - p records and
// its retiring pass), N + p + 3 in all. The sort's share is measured on
// each batch alone (one run of it: the batch sort and N/2 + 1 passes).
// Binary runs (records of eight digits) keep their last record alike.
TEST(Runs, UsedUpRunKeepsLastRecord) {
    for (std::vector<std::string> options : {std::vector<std::string>{"/R"}, {"/I", "/R"}, {"/W8", "/R"}}) {
        SCOPED_TRACE(options[0]);
        bool binary = options[0] == "/W8";
        lines batch[2];
        for (unsigned i = 0; i < 2 * BATCH; i++) {
            char line[32];
            // Distinct lines, some with leading blanks for /I to skip; the
            // second batch's reach higher, so that its run ends first.
            unsigned n = (i * 7919u) % 10000000u + (i >= BATCH ? 5000000u : 0u);
            if (binary)
                std::snprintf(line, sizeof line, "%08u", n);
            else
                std::snprintf(line, sizeof line, "%.*s%08u\n", int(i % 3), "  ", n);
            batch[i / BATCH].push_back(line);
        }
        options.insert(options.end(), {"/V", "in.txt", "out.txt"});
        uint64_t sorting = 0;
        std::map<std::string, int> from;
        for (int b = 0; b < 2; b++) {
            auto alone = runzephra(options, {{"in.txt", joined(batch[b])}});
            ASSERT_EQ(alone.code, 0) << alone.err;
            sorting += comparecount(alone.out) - (BATCH + 1);
            for (auto &l : batch[b]) from[l] = b;
        }
        auto r = runzephra(options, {{"in.txt", joined(batch[0]) + joined(batch[1])}});
        ASSERT_EQ(r.code, 0) << r.err;
        // p: where the run whose records end first wrote its last record.
        size_t last[2] = {0, 0}, pos = 0;
        const std::string written = r.files[created("out.txt")];
        std::istringstream out(written);
        if (binary)
            for (size_t at = 0; at < written.size(); at += 8) last[from[written.substr(at, 8)]] = ++pos;
        else
            for (std::string l; std::getline(out, l);) {
                if (onwindows() && !l.empty() && l.back() == '\r') l.pop_back();
                last[from[l + "\n"]] = ++pos;
            }
        ASSERT_EQ(pos, 2 * BATCH);
        uint64_t p = std::min(last[0], last[1]);
        EXPECT_EQ(comparecount(r.out), sorting + 2 * BATCH + p + 3);
    }
}

// Two runs of records already in order, interleaved, and an empty last
// batch. Each batch sort compares once per slot and gap: n - g for each
// gap g up to n. Each merge pass compares every live run's record with
// the smallest, the first live run's with itself included: 2B passes
// over both runs (2B - 1 records and the retiring pass of run 0), 2 over
// run 1 alone. A comparison of a record with itself counts as a pair
// that orders alike: two for the field rule with two keys, one otherwise.
// Where key 1 is alike in every record, each comparison goes on to key 2.
TEST(Runs, MergeCountsEachRunAgainstTheSmallest) {
    uint64_t sorting = 0;
    for (uint64_t gap = 1; gap <= BATCH; gap = 3 * gap + 1) sorting += BATCH - gap;
    struct countcase {
        std::vector<std::string> options;
        const char *format;
        uint64_t self, other;  // counts of a comparison with itself, and of two records
    };
    const std::vector<countcase> cases = {
        {{}, "%08u\n", 1, 1},
        {{"/M,", "/F1", "/S2"}, "%08u,x\n", 2, 1},
        {{"/M,", "/F1", "/S2"}, "x,%08u\n", 2, 2},
        {{"/W9", "/F0", "/S8"}, "%08u\n", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        std::string in[2];
        for (unsigned i = 0; i < 2 * BATCH; i++) {
            char line[32];
            std::snprintf(line, sizeof line, c.format, i);
            in[i % 2] += line;
        }
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"/V", "in.txt", "out.txt"});
        auto r = runzephra(args, {{"in.txt", in[0] + in[1]}});
        ASSERT_EQ(r.code, 0) << r.err;
        uint64_t merging = 2 * BATCH * (c.self + c.other) + 2 * c.self;
        EXPECT_EQ(comparecount(r.out), 2 * sorting * c.other + merging);
    }
}

}  // namespace

namespace {

// What lies at a work file's name is removed only when this user may
// replace it: another user's file or a directory makes the creation fail,
// and stays as it was.
TEST(RunsUnit, WorkFileNameTakenByOthers) {
    tempdir made("taken");
    ASSERT_FALSE(made.path.empty());
    const std::string dir = made.path, work = dir + "/SRT00042.000";

    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    int kept = 0;
    EXPECT_EQ(screatework(work.c_str(), "w", &kept), nullptr);
    EXPECT_EQ(kept, -1);
    struct stat st;
    EXPECT_TRUE(stat(work.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    rmdir(work.c_str());

    // Only root can give a file away to test the other user's case.
    if (geteuid() == 0) {
        std::ofstream(work) << "theirs\n";
        ASSERT_EQ(chown(work.c_str(), 4242, 4242), 0);
        EXPECT_EQ(screatework(work.c_str(), "w", &kept), nullptr);
        EXPECT_EQ(slurp(work), "theirs\n");
        unlink(work.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace

namespace {

// Windows process ids are multiples of four, and Wine's stay small: a
// file, a directory or another user's file at every work-file name that a
// run may take. The user's own file is replaced (and deleted with its run);
// anything else ends the sort with the work-file message and stays as it
// was.
TEST(Runs, WorkFileNamesTakenBeforehand) {
    if (!onwindows()) GTEST_SKIP() << "a Linux process id cannot be foreseen (see WorkFileNameTakenByOthers)";
    const lines text = randomlines(BATCH + 1);
    // Short lines, as the input is read back once for each link to it.
    std::string shorttext;
    for (size_t i = 0; i <= BATCH; i++) shorttext += {char('a' + i % 26), '\n'};
    enum planting { files, fulldirs, emptydirs, inputlinks };
    struct takencase {
        std::string name;
        planting what;
        int owner;  // of the planted files; -1: the user
        int code;
        bool denied = false;  // the user-only descriptor cannot be made
    };
    const std::vector<takencase> cases = {
        {"the user's own files", files, -1, 0},
        {"directories", fulldirs, -1, 5},
        {"empty directories", emptydirs, -1, 5},
        {"another user's files", files, 4242, 5},
        {"links to the input", inputlinks, -1, 5},
        {"no private descriptor: the user's own files stay", files, -1, 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner >= 0 && geteuid() != 0) continue;  // only root gives files away
        runsetup setup;
        setup.args = {"in.txt", "out.txt"};
        const std::string input = c.what == inputlinks ? shorttext : joined(text);
        setup.files = {{"in.txt", input}};
        setup.fileowner = c.owner;
        if (c.denied) {
            setup.exe = budgetpath();
            setup.env = {{"ZEPHRA_DENY_PRIVATE", "1"}};
        }
        fileset planted;
        for (int pid = 4; pid < 8192; pid += 4) {
            char name[32];
            std::snprintf(name, sizeof name, c.what == fulldirs ? "SRT%05d.000/kept" : "SRT%05d.000", pid);
            if (c.what == emptydirs) {
                setup.dirs.push_back(name);
            } else if (c.what == inputlinks) {
                setup.links[name] = "in.txt";
                planted[name] = input;
            } else {
                planted[name] = "planted\n";
                setup.files[name] = "planted\n";
            }
        }
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, c.code) << r.err;
        size_t kept = 0;
        for (const auto &[name, data] : planted) kept += r.files.count(name) && r.files[name] == data;
        size_t count = planted.size();
        if (c.what == emptydirs) {
            kept = r.dirs.size();
            count = setup.dirs.size();
        }
        EXPECT_EQ(kept, count - (c.code == 0 ? 1 : 0));
        if (c.code == 0) {
            EXPECT_TRUE(r.files[created("out.txt")] == textfile(joined(sorted(text))));
        } else {
            static const std::regex message("\nCouldn't open file \"SRT[0-9]{5}\\.000\" for temporary use\\.\n");
            EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
        }
    }
}

}  // namespace

namespace {

// In a new PID namespace the process id is 1, so the work-file names are
// known beforehand. A name that is the input or the output, or a FIFO of
// the user's own, ends the sort before anything is removed. The namespace
// gets a /proc of its own, in which the leak checker finds the threads.
TEST(Runs, ForeseenWorkFileNames) {
    if (onwindows()) GTEST_SKIP() << "a Windows process id cannot be chosen (see WorkFileNamesTakenBeforehand)";
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no new PID namespace can be made here";
    const std::string text = joined(randomlines(BATCH + 1));
    struct foreseencase {
        std::string name;
        std::vector<std::string> args;
        fileset files;
        std::vector<std::string> fifos;
        fileset left;
    };
    const std::vector<foreseencase> cases = {
        {"the input", {"SRT00001.000", "out.txt"}, {{"SRT00001.000", text}}, {},
         {{"SRT00001.000", text}, {"out.txt", ""}}},
        {"the output", {"in.txt", "SRT00001.000"}, {{"in.txt", text}}, {},
         {{"in.txt", text}, {"SRT00001.000", ""}}},
        {"the user's own FIFO", {"in.txt", "out.txt"}, {{"in.txt", text}}, {"SRT00001.000"},
         {{"in.txt", text}, {"out.txt", ""}, {"SRT00001.000", "|fifo"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runsetup setup;
        setup.before = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
        setup.args = c.args;
        setup.files = c.files;
        setup.fifos = c.fifos;
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, 5) << r.err;
        EXPECT_EQ(r.err, "\nCouldn't open file \"SRT00001.000\" for temporary use.\n");
        std::vector<std::string> names;
        for (const auto &[name, data] : r.files) names.push_back(name);
        EXPECT_TRUE(r.files == c.left) << testing::PrintToString(names);
    }
}

}  // namespace
