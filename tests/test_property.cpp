// A property of every successful sort, over random option sets and
// inputs: the output holds the /On records in input order, then exactly the
// other records (less what /B and /D may drop) in the order of the active
// comparison. A small record heap makes many of the sorts go through runs.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "check/oracle.h"
#include "check/show.h"
#include "tests/harness.h"

namespace {

struct randomcase {
    std::vector<std::string> args;
    std::string input;
    std::string budget;  // empty: no limit on the record heap
};

class generator {
  public:
    explicit generator(uint32_t seed) : rng(seed) {}

    randomcase next() {
        randomcase c;
        c.args = {"in", "out"};
        bool binary = pick(4) == 0;
        if (binary) {
            unsigned width = 1 + pick(12);
            c.args.push_back("/W" + std::to_string(width));
            keys(&c.args, 0, width);
            flags(&c.args, {"/R"});
            c.input = bytes(width * pick(300));
            if (pick(3)) c.budget = std::to_string(width * (20 + pick(30)) + pick(width));
        } else {
            switch (pick(3)) {
            case 0: break;
            case 1:
                c.args.push_back("/N");
                keys(&c.args, 1, 12);
                break;
            default:
                c.args.push_back(std::string("/M") + ",;\t a"[pick(5)]);
                keys(&c.args, 1, 4);
            }
            flags(&c.args, {"/R", "/C", "/I", "/B", "/D"});
            c.input = text(pick(2000));
            if (pick(3)) c.budget = std::to_string(2047 * (3 + pick(3)) + pick(1500));
        }
        if (pick(4) == 0) c.args.push_back("/O" + std::to_string(pick(4)));
        return c;
    }

  private:
    std::mt19937 rng;
    unsigned pick(unsigned n) { return unsigned(rng() % n); }

    // Keys 1 to 3 at positions lo to hi.
    void keys(std::vector<std::string> *args, unsigned lo, unsigned hi) {
        const char *letters[] = {"/F", "/S", "/T"};
        unsigned n = 1 + pick(3);
        for (unsigned k = 0; k < n; k++) args->push_back(letters[k] + std::to_string(lo + pick(hi - lo + 1)));
    }

    void flags(std::vector<std::string> *args, std::vector<std::string> pool) {
        for (auto &f : pool)
            if (pick(3) == 0) args->push_back(f);
    }

    std::string bytes(size_t n) {
        std::string s(n, 0);
        for (char &c : s) c = char(pick(8) ? "aAbB\n\r\x1a\0"[pick(8)] : pick(256));
        return s;
    }

    // Lines from a small alphabet, so that equal lines, keys and blank
    // lines are common; DOS line ends, a last line without one and a final
    // Ctrl-Z now and then.
    std::string text(size_t lines) {
        static const char alphabet[] = "aAbBz, ;\t\r";
        bool dos = pick(4) == 0;
        std::string s;
        for (size_t i = 0; i < lines; i++) {
            size_t len = pick(10);
            for (size_t j = 0; j < len; j++) s += alphabet[pick(sizeof alphabet - 1)];
            s += dos ? "\r\n" : "\n";
        }
        if (!s.empty() && pick(4) == 0) s.pop_back();
        if (pick(6) == 0) s += '\x1a';
        return s;
    }
};

TEST(Property, SuccessfulSortKeepsEveryRecordInOrder) {
    generator gen(20240611);
    int sorted = 0, throughruns = 0;
    std::set<int> codes;
    for (int i = 0; i < 80; i++) {
        randomcase c = gen.next();
        runsetup setup;
        setup.args = c.args;
        setup.files = {{"in", c.input}};
        if (!c.budget.empty()) {
            setup.exe = budgetpath();
            setup.env = {{"ZEPHRA_HEAP_BUDGET", c.budget}};
        }
        auto r = runzephra(setup);
        // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + string.
        std::string shown;
        for (auto &a : c.args) {
            shown += ' ';
            shown += showbytes(a);
        }
        SCOPED_TRACE("case " + std::to_string(i) + ":" + shown + " budget " + c.budget);
        codes.insert(r.code);
        // Memory running out, too many runs, too few records for /O.
        EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 5 || r.code == 6) << r.err;
        if (r.code != 0) continue;
        sorted++;
        throughruns += r.out.find("Merging") != std::string::npos;
        EXPECT_EQ(oracle::check(c.args, c.input, r.files[created("out")], onwindows()), "");
        EXPECT_EQ(r.files.size(), 2u);  // the input and the output, no work file
    }
    // The property was tested on many sorts, in memory and through runs.
    EXPECT_GE(sorted, 40);
    EXPECT_GE(throughruns, 15);
}

}  // namespace
