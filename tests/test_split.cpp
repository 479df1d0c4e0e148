// The merge's picks made ahead by key range are the plain merge's picks,
// one for one: ties at the parts' edges, the last batch's records equal
// to run records, and runs that end inside a middle part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/limits.h"
#include "common/settings.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/input.h"
#include "records/rules.h"
#include "records/threadpolicy.h"
#include "runs/spill.h"
#include "runs/split.h"
#include "tests/harness.h"

namespace {

using records = std::vector<std::string>;

struct rng {
    uint64_t x;
    unsigned below(unsigned n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return unsigned(x % n);
    }
};

std::string pick(rng &g, const char *alphabet, unsigned from, unsigned to) {
    std::string w(from + g.below(to - from + 1), ' ');
    for (char &c : w) c = alphabet[g.below(unsigned(std::strlen(alphabet)))];
    return w;
}

// Records made by make, sorted by the plan's rule (equal ones in any order:
// the merge takes runs as they are).
template <class Make> records sorted(size_t n, uint64_t seed, Make make) {
    rng g{seed};
    records out;
    for (size_t i = 0; i < n; i++) out.push_back(make(g));
    std::stable_sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return activeplan.rule(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

struct splitcase {
    std::string name;
    std::vector<std::string> options;
    // Records of a run or the batch, from a generator and its key share:
    // below 1, only the lower keys, so that the run ends in a middle part.
    std::vector<std::string> (*make)(size_t n, uint64_t seed, unsigned share);
};

// Lines that tie under /C: a few letters in either case, the key equal
// while the bytes differ.
records caseties(size_t n, uint64_t seed, unsigned share) {
    const char *letters = share ? "abAB" : "abcdeABCDE";
    return sorted(n, seed, [letters](rng &g) { return pick(g, letters, 1, 3) + "\n"; });
}

// Lines that tie under /I: the same words behind other blanks and tabs.
records blankties(size_t n, uint64_t seed, unsigned share) {
    const char *letters = share ? "ab" : "abcd";
    return sorted(n, seed, [letters](rng &g) { return pick(g, " \t", 0, 3) + pick(g, letters, 1, 2) + "\n"; });
}

// Field 2 equal in many lines, the other fields different.
records fieldties(size_t n, uint64_t seed, unsigned share) {
    const char *letters = share ? "xy" : "xyz";
    return sorted(n, seed, [letters](rng &g) {
        return pick(g, "abc", 0, 4) + "," + pick(g, letters, 1, 2) + "," + pick(g, "0123", 0, 3) + "\n";
    });
}

// 8-byte records whose keys (bytes 1 and 3) are often equal while the
// other bytes differ.
records binaryties(size_t n, uint64_t seed, unsigned share) {
    const char *keys = share ? "\x01\x02" : "\x01\x02\x03\xF0";
    return sorted(n, seed, [keys](rng &g) {
        std::string r(8, '\0');
        for (char &b : r) b = char(g.below(4) * 0x55);
        r[0] = keys[g.below(unsigned(std::strlen(keys)))];
        r[2] = keys[g.below(unsigned(std::strlen(keys)))];
        return r;
    });
}

// The plain merge's picks, as its passes make them: the live run of the
// highest number among those whose current records order least, the
// in-memory records that order strictly before it first; a run whose
// last record was written is picked once more, and retired.
std::vector<int> plainpicks(const std::vector<records> &runs, const records &memory) {
    std::vector<size_t> at(runs.size(), 0);
    std::vector<bool> live(runs.size(), true);
    std::vector<int> picks;
    auto head = [&](size_t n) { return runs[n][std::min(at[n], runs[n].size() - 1)].c_str(); };
    size_t m = 0;
    for (;;) {
        int best = -1;
        for (size_t n = 0; n < runs.size(); n++)
            if (live[n] && (best < 0 || activeplan.rule(head(n), head(size_t(best))) <= 0)) best = int(n);
        if (best < 0) break;
        while (m < memory.size() && activeplan.rule(memory[m].c_str(), head(size_t(best))) < 0) {
            picks.push_back(PICKMEMORY);
            m++;
        }
        if (at[size_t(best)] == runs[size_t(best)].size()) {
            picks.push_back(PICKRETIRE + best);
            live[size_t(best)] = false;
        } else {
            picks.push_back(best);
            at[size_t(best)]++;
        }
    }
    for (; m < memory.size(); m++) picks.push_back(PICKMEMORY);
    return picks;
}

// The runs as work files, read back through descriptors of their own,
// and the last batch in the record table, for the split to take.
struct mergestate {
    tempdir made{"split"};
    std::vector<char *> blocks;
    sortsettings saved = settableopts;
    compareplan savedplan = activeplan;

    void put(const std::vector<records> &runs, const records &memory) {
        runcount = uint16_t(runs.size());
        for (size_t n = 0; n < runs.size(); n++) {
            std::string data;
            for (const auto &r : runs[n]) data += r;
            std::string path = made.path + "/run" + std::to_string(n);
            std::ofstream(path, std::ios::binary) << data;
            runfd[n] = open(path.c_str(), O_RDONLY);
            runbytes[n] = data.size();
            runrecords[n] = uint16_t(runs[n].size());
        }
        reccount = 0;
        for (const auto &r : memory) {
            size_t size = sortopts.recwidth ? sortopts.recwidth : r.size() + 1;
            char *b = blockalloc(size);
            std::memcpy(b, r.c_str(), size);
            blocks.push_back(b);
            tablerecord(b);
        }
    }
    ~mergestate() {
        endsplit();
        endworkers();
        for (int n = 0; n < runcount; n++) {
            close(runfd[n]);
            runfd[n] = -1;
        }
        runcount = 0;
        for (char *b : blocks) blockfree(b);
        reccount = 0;
        settableopts = saved;
        activeplan = savedplan;
    }
};

TEST(ThreadsUnit, SplitMergePicksAsThePlainMerge) {
    if (onwindows()) GTEST_SKIP() << "runs in this process";
    const std::vector<splitcase> cases = {
        {"lines that tie under /C", {"/C"}, caseties},
        {"lines that tie under /C, reverse", {"/C", "/R"}, caseties},
        {"lines that tie under /I", {"/I"}, blankties},
        {"equal fields", {"/M,", "/F2"}, fieldties},
        {"equal binary keys", {"/W8", "/F1", "/T3"}, binaryties},
    };
    keepenv threadsvar("ZEPHRA_THREADS");
    unsigned split = 0, busy = 0; // runs that split, and those that the CPUs' other work stopped
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setoptions(c.options);
        // Enough runs for a split; the odd ones hold the lower keys only:
        // they end inside a middle part, their last records tied with
        // records of the other runs and of the last batch.
        std::vector<records> runs;
        for (unsigned n = 0; n < MINSPLIT / 12000 + 1; n++) runs.push_back(c.make(12000 + 10 * n, 10 + n, n % 2));
        records memory = c.make(6000, 99, 0);
        std::vector<int> want = plainpicks(runs, memory);
        for (const char *threads : {"3", "4", "8"}) {
            SCOPED_TRACE(std::string("ZEPHRA_THREADS=") + threads);
            setenv("ZEPHRA_THREADS", threads, 1);
            // A busy machine stops the split (a part that no worker took in
            // time, or whose thread had too little of a CPU), which has then
            // given a beginning of the picks: tried again until it gives
            // them all.
            std::vector<int> got;
            bool done = false;
            for (int attempt = 0; attempt < 20 && !done; attempt++) {
                startthreadpolicy();
                mergestate state;
                state.put(runs, memory);
                if (!startsplit(reccount)) {
                    // The CPUs are busy with other work (the thread policy
                    // looks at the machine's load).
                    break;
                }
                got.clear();
                int p;
                while ((p = nextpick()) >= 0) got.push_back(p);
                done = p == PICKSDONE;
                auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
                ASSERT_TRUE(differ.first == got.end() && (done ? differ.second == want.end() : true))
                    << "first different pick: " << (differ.first - got.begin()) << " of " << got.size()
                    << (done ? "" : ", stopped");
            }
            busy += !done;
            split += done;
        }
    }
    if (split == 0) GTEST_SKIP() << "the CPUs were busy with other work at every run (" << busy << ")";
}

} // namespace
