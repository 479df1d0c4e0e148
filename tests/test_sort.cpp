// The batch sort: its exact steps (order of equal records, comparisons,
// exchanges, dots), its direct-call paths against the plain rules, and the
// order end to end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/settings.h"
#include "platform/heap.h"
#include "records/input.h"
#include "records/kinds.h"
#include "records/sort.h"
#include "report/clock.h"
#include "report/counters.h"
#include "tests/harness.h"

namespace {

using records = std::vector<std::string>;

std::string joined(const records &v) {
    std::string s;
    for (const auto &r : v)
        s += r;
    return s;
}

// Loads records into the record table, in blocks as the load makes them,
// under settings from a command line; puts every global back afterwards.
class SortUnit : public testing::Test {
  protected:
    void SetUp() override {
        saved = sortopts;
        savedcompares = compares;
        savedcount = reccount;
        savedplan = activeplan;
        savedsorttime = sorttime;
        for (int i = 0; i < 4; i++)
            names[i] = buffers()[i];
        options({});
    }
    void TearDown() override {
        release();
        settableopts = saved;
        compares = savedcompares;
        reccount = savedcount;
        activeplan = savedplan;
        sorttime = savedsorttime;
        for (int i = 0; i < 4; i++)
            std::strcpy(buffers()[i], names[i].c_str());
    }

    static std::vector<char *> buffers() { return {inname, outname, intyped, outtyped}; }

    void options(const std::vector<std::string> &opts) { setoptions(opts); }

    void load(const records &recs) {
        release();
        for (const auto &r : recs) {
            bool text = sortopts.recwidth == 0;
            size_t size = text ? r.size() + 1 : sortopts.recwidth;
            char *b = blockalloc(size);
            ASSERT_NE(b, nullptr);
            std::memcpy(b, r.c_str(), std::min(size, r.size() + 1));
            tablerecord(b);
        }
        loaded.assign(rectable, rectable + reccount);
    }
    // Back to the order of the load.
    void reload() { std::copy(loaded.begin(), loaded.end(), rectable); }

    records table() const {
        records out;
        size_t width = sortopts.recwidth;
        for (uint16_t i = 0; i < reccount; i++) {
            const char *rec = rectable[i].rec;
            out.push_back(width ? std::string(rec, width) : std::string(rec));
        }
        return out;
    }

    void release() {
        for (const recslot &s : loaded)
            blockfree(s.rec);
        loaded.clear();
        reccount = 0;
    }

    // The sort's counts and what it printed.
    struct outcome {
        uint32_t compares, exchanges;
        std::string out;
    };
    template <class F> outcome counted(F &&sort) {
        uint32_t c = compares, x = totals.exchanges;
        testing::internal::CaptureStdout();
        sort();
        std::string out = testing::internal::GetCapturedStdout();
        return {compares - c, totals.exchanges - x, out};
    }

  private:
    sortsettings saved;
    uint32_t savedcompares;
    uint16_t savedcount;
    compareplan savedplan;
    int32_t savedsorttime;
    std::string names[4];
    std::vector<recslot> loaded;
};

// Five records whose keys are 2, 2, 1, 1, 1 (A to E), under each kind of
// rule. The fields after the keys and the leading whitespace tell them apart.
const records FIVEFIELDS = {"2,A\n", "2,B\n", "1,C\n", "1,D\n", "1,E\n"};
const records FIVECOLUMNS = {"2A\n", "2B\n", "1C\n", "1D\n", "1E\n"};
const records FIVETRIMMED = {"2\n", " 2\n", "1\n", " 1\n", "\t1\n"};
const records FIVEBLOCKS = {"2A", "2B", "1C", "1D", "1E"};

records ecdba(const records &five) {
    return {five[4], five[2], five[3], five[1], five[0]};
}

struct batchcase {
    std::vector<std::string> options;
    records in, out;
    uint32_t compares, exchanges;
    std::string dots;
};

const std::vector<batchcase> batchcases = {
    {{"/M,", "/F1"}, FIVEFIELDS, ecdba(FIVEFIELDS), 7, 3, ".."},
    {{"/N", "/F1", "/T2"}, FIVECOLUMNS, ecdba(FIVECOLUMNS), 7, 3, ".."},
    {{"/I"}, FIVETRIMMED, ecdba(FIVETRIMMED), 7, 3, ".."},
    {{"/W2", "/T1"}, FIVEBLOCKS, ecdba(FIVEBLOCKS), 7, 3, ".."},
    {{"/M,", "/F1", "/R"}, FIVEFIELDS, FIVEFIELDS, 5, 0, ".."},
    {{"/N", "/F1", "/T2", "/R"}, FIVECOLUMNS, FIVECOLUMNS, 5, 0, ".."},
    {{"/I", "/R"}, FIVETRIMMED, FIVETRIMMED, 5, 0, ".."},
    {{"/W2", "/T1", "/R"}, FIVEBLOCKS, FIVEBLOCKS, 5, 0, ".."},
    {{}, {}, {}, 0, 0, ""},
    {{}, {"b\n"}, {"b\n"}, 0, 0, "."},
    {{}, {"a\n", "b\n"}, {"a\n", "b\n"}, 1, 0, "."},
    {{}, {"b\n", "a\n"}, {"a\n", "b\n"}, 1, 1, "."},
    {{"/C"}, {"b\n", "A\n"}, {"A\n", "b\n"}, 1, 1, "."},
    {{"/R", "/C"}, {"A\n", "b\n", "a\n"}, {"b\n", "A\n", "a\n"}, 2, 1, "."},
    {{}, {"d\n", "c\n", "b\n", "a\n"}, {"a\n", "b\n", "c\n", "d\n"}, 6, 6, ".."},
};

std::string optionstext(const std::vector<std::string> &opts) {
    std::string s = "options:";
    for (auto &o : opts)
        s += " " + o;
    return s;
}

// sortbatch around the sort: "Sorting...", the dots and a blank for a
// batch, nothing at all for an empty one. Under /V the Shell sort's counts;
// without, where the radix path may sort, the same records and dots.
TEST_F(SortUnit, Batches) {
    for (const auto &c : batchcases) {
        for (uint8_t verbose : {1, 0}) {
            SCOPED_TRACE(optionstext(c.options) + " " + testing::PrintToString(c.in) +
                         (verbose ? " /V" : ""));
            options(c.options);
            settableopts.verbose = verbose;
            load(c.in);
            int32_t sorttimebefore = sorttime;
            outcome o = counted([] { sortbatch(); });
            EXPECT_EQ(table(), c.out);
            if (verbose) {
                EXPECT_EQ(o.compares, c.compares);
                EXPECT_EQ(o.exchanges, c.exchanges);
            }
            if (c.in.empty()) {
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(sorttime, sorttimebefore);
            } else {
                EXPECT_EQ(o.out, "Sorting..." + c.dots + " ");
            }
            EXPECT_EQ(reccount, c.in.size());
        }
    }
}

// The settings' plan with a rule of the test's own, called through its
// pointer, without prefixes.
compareplan calledplan(comparefn rule) {
    compareplan plan = activeplan;
    plan.kind = keykind::called;
    plan.rule = rule;
    plan.prefixed = false;
    return plan;
}

// The comparisons of the five records, in order, each with the lower slot
// first: the trace the order of equal records comes from.
std::vector<std::pair<std::string, std::string>> calls;
int16_t recording(const char *a, const char *b) {
    calls.emplace_back(a, b);
    return trimcompare(a, b);
}

TEST_F(SortUnit, ComparesLowerSlotFirst) {
    options({"/I"});
    load(FIVETRIMMED);
    calls.clear();
    counted([] { shellsort(reccount, calledplan(recording)); });
    const auto &[A, B, C, D, E] =
        std::tie(FIVETRIMMED[0], FIVETRIMMED[1], FIVETRIMMED[2], FIVETRIMMED[3], FIVETRIMMED[4]);
    std::vector<std::pair<std::string, std::string>> want = {{A, E}, {E, B}, {B, C}, {E, C},
                                                             {B, D}, {C, D}, {B, A}};
    EXPECT_EQ(calls, want);
}

// A batch in order: no exchange, and each pass of gap h makes n - h
// comparisons and prints one dot.
TEST_F(SortUnit, BatchInOrder) {
    for (unsigned n : {1u, 3u, 4u, 12u, 13u, 40u, 121u, 364u, unsigned(MAXRECS)}) {
        SCOPED_TRACE(n);
        records in;
        char line[16];
        for (unsigned i = 0; i < n; i++) {
            std::snprintf(line, sizeof line, "%05u\n", i);
            in.push_back(line);
        }
        load(in);
        uint32_t want = 0;
        std::string dots;
        for (unsigned h = 1; h <= n; h = 3 * h + 1) {
            want += n - h;
            dots += '.';
        }
        outcome o = counted([n] { shellsort(uint16_t(n), activeplan); });
        EXPECT_EQ(o.compares, want);
        EXPECT_EQ(o.exchanges, 0u);
        EXPECT_EQ(o.out, dots);
        EXPECT_EQ(table(), in);
    }
    EXPECT_EQ(counted([] { shellsort(0, activeplan); }).out, "");
}

const std::string ALPHABET = std::string("aAbBzZ@`[{_0129 \t,|~\x7F\x80\xC9\xE9\xFF");

// Random lines, short and long, with many duplicates, prefixes, case
// variants and long shared beginnings.
records randomlines(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    auto any = [&](size_t k) { return size_t(gen() % k); };
    const std::string stem = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
    records bodies;
    for (size_t i = 0; i < n; i++) {
        std::string body;
        size_t kind = bodies.empty() ? 9 : any(10);
        if (kind == 0) {
            body = bodies[any(bodies.size())];
        } else if (kind == 1) {
            const std::string &b = bodies[any(bodies.size())];
            body = b.substr(0, any(b.size() + 1));
        } else if (kind == 2) {
            body = bodies[any(bodies.size())] + ALPHABET[any(ALPHABET.size())];
        } else if (kind == 3) {
            body = bodies[any(bodies.size())];
            for (char &c : body)
                if (std::isalpha(static_cast<unsigned char>(c)) && any(2)) c ^= 0x20;
        } else if (kind == 4) {
            body = stem.substr(0, any(stem.size()));
        }
        size_t extra = kind >= 4 ? any(any(8) ? 10 : 60) : 0;
        for (size_t k = 0; k < extra; k++)
            body += ALPHABET[any(ALPHABET.size())];
        bodies.push_back(body);
    }
    records v;
    for (auto &b : bodies)
        v.push_back(b + "\n");
    return v;
}

records randomblocks(size_t n, size_t width, unsigned seed) {
    std::mt19937 gen(seed);
    const std::string bytes("\0\1a\x80\xFF", 5);
    records v;
    for (size_t i = 0; i < n; i++) {
        std::string r;
        for (size_t k = 0; k < width; k++)
            r += bytes[gen() % bytes.size()];
        v.push_back(r);
    }
    return v;
}

uint32_t reported(const std::string &out, const char *label) {
    std::smatch m;
    std::regex row(std::string(label) + " *: *([0-9]+)");
    if (!std::regex_search(out, m, row)) return UINT32_MAX;
    return uint32_t(std::stoul(m[1]));
}

comparefn plainrule;
// Through a plan of its own, so the sort calls it as it stands.
int16_t throughplain(const char *a, const char *b) {
    return plainrule(a, b);
}

// The sort calls the common rules in direct forms of their own; each must
// order and count exactly as the plain rule does, in process and in the
// program's report.
TEST_F(SortUnit, DirectPathsMatchPlainRules) {
    const records lines = randomlines(3000, 7);
    const records blocks = randomblocks(3000, 8, 8);
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"/R"},
        {"/C"},
        {"/I"},
        {"/C", "/R"},
        {"/I", "/R"},
        {"/I", "/C"},
        {"/I", "/C", "/R"},
        {"/M,", "/F2"},
        {"/M,", "/C", "/F2", "/S1", "/R"},
        {"/M|", "/I", "/F1", "/S3"},
        {"/N", "/F3", "/S1"},
        {"/N", "/I", "/C", "/F2", "/R"},
        {"/W8"},
        {"/W8", "/F4", "/S1", "/R"},
    };
    for (const auto &opts : settings) {
        SCOPED_TRACE(optionstext(opts));
        options(opts);
        const records &in = sortopts.recwidth ? blocks : lines;
        load(in);
        plainrule = activeplan.rule;
        outcome plain = counted([] { shellsort(reccount, calledplan(throughplain)); });
        records want = table();
        for (size_t i = 1; i < want.size(); i++)
            ASSERT_LE(plainrule(rectable[i - 1].rec, rectable[i].rec), 0) << i;
        reload();
        outcome direct = counted([] { shellsort(reccount, activeplan); });
        EXPECT_EQ(table(), want);
        EXPECT_EQ(direct.compares, plain.compares);
        EXPECT_EQ(direct.exchanges, plain.exchanges);
        EXPECT_EQ(direct.out, plain.out);

        std::vector<std::string> args = {"in.dat", "out.dat", "/V"};
        args.insert(args.end(), opts.begin(), opts.end());
        auto r = runzephra(args, {{"in.dat", joined(in)}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.files["out.dat"] == joined(want));
        EXPECT_EQ(reported(r.out, "Compare routine calls"), plain.compares);
        EXPECT_EQ(reported(r.out, "Exchanges during sort"), plain.exchanges);
    }
}

// The five records through the program: the order and the report.
TEST(SortEndToEnd, FiveRecords) {
    struct fivecase {
        std::vector<std::string> options;
        std::string out;
        uint32_t compares, exchanges;
    };
    const std::vector<fivecase> cases = {
        {{"/M,", "/F1"}, joined(ecdba(FIVEFIELDS)), 7, 3},
        {{"/M,", "/F1", "/R"}, joined(FIVEFIELDS), 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(optionstext(c.options));
        std::vector<std::string> args = {"in.txt", "out.txt", "/V"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = runzephra(args, {{"in.txt", joined(FIVEFIELDS)}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.files[created("out.txt")], textfile(c.out));
        EXPECT_NE(r.out.find("\nReading... Sorting..... Writing... "), std::string::npos) << r.out;
        EXPECT_EQ(reported(r.out, "Compare routine calls"), c.compares);
        EXPECT_EQ(reported(r.out, "Exchanges during sort"), c.exchanges);
    }
}

// Orders that show in the output.
TEST(SortEndToEnd, Orders) {
    struct ordercase {
        std::vector<std::string> options;
        std::string in, out;
    };
    const std::vector<ordercase> cases = {
        {{}, "apple\nBanana\n", "Banana\napple\n"},
        {{"/C"}, "Banana\napple\n", "apple\nBanana\n"},
        {{"/C"}, "Ax\n_x\n", "_x\nAx\n"},
        {{}, "_x\nAx\n", "Ax\n_x\n"},
        {{}, "abcd\nabc d\nabc\nabc\td\n", "abc\td\nabc\nabc d\nabcd\n"},
        {{}, "\xE9\nz\n", "z\n\xE9\n"},
        {{"/C"}, "\xE9\nZ\n", "Z\n\xE9\n"},
        {{"/R"}, "a\nb\nc\n", "c\nb\na\n"},
        {{"/I"}, "  b\n\tb\na\n", "a\n  b\n\tb\n"},
        {{}, "a\n  b\n", "  b\na\n"},
        {{"/M,", "/F2"}, "x,b,1\ny,a,2\n", "y,a,2\nx,b,1\n"},
        {{"/M,", "/F1"}, "abc,y\nab,x\n", "ab,x\nabc,y\n"},
        {{"/M|", "/F1"}, "ab|x\nabc|y\n", "abc|y\nab|x\n"},
        {{"/M,", "/F2"}, "k,ab,c\nk,ab\n", "k,ab\nk,ab,c\n"},
        {{"/M,", "/I", "/F2"}, "a,b\na, b\n", "a, b\na,b\n"},
        {{"/M,", "/F1", "/S2", "/R"}, "a,2\na,3\n", "a,3\na,2\n"},
        {{"/M,", "/F1", "/T3"}, "a,y,1\na,x,2\n", "a,y,1\na,x,2\n"},
        {{"/M,", "/F257"}, "b,a\na,b\n", "a,b\nb,a\n"},
        {{"/M,", "/F3"}, "a,b,c\na,b\n", "a,b\na,b,c\n"},
        {{"/N", "/F3", "/S1"}, "zzA\naaA\n", "aaA\nzzA\n"},
        {{"/N", "/F1", "/T3"}, "abY\nabX\n", "abY\nabX\n"},
        {{"/N", "/F4"}, "ab x\nab  x\n", "ab  x\nab x\n"},
        {{"/N", "/I", "/F4"}, "ab x\nab  x\n", "ab x\nab  x\n"},
        {{"/N", "/F5"}, "abcdef\nab\n", "ab\nabcdef\n"},
        {{"/N", "/S10"}, "aaaaaaaaaB\nzzzzzzzzzA\n", "zzzzzzzzzA\naaaaaaaaaB\n"},
        {{"/W4"}, std::string("\0\1\2\3\0\0\xFF\xFF", 8), std::string("\0\0\xFF\xFF\0\1\2\3", 8)},
        {{"/W4", "/F2"},
         std::string("\0\0\xFF\xFF\0\1\2\3", 8),
         std::string("\0\1\2\3\0\0\xFF\xFF", 8)},
        {{"/W4", "/F4"}, "wxyzabcd", "wxyzabcd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(optionstext(c.options) + " " + testing::PrintToString(c.in));
        std::vector<std::string> args = {"in.txt", "out.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = runzephra(args, {{"in.txt", c.in}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.files[created("out.txt")], binaryargs(c.options) ? c.out : textfile(c.out));
    }
}

// The system's sort in the C locale, run as the program is, in a fresh
// directory.
std::string systemsort(const std::string &text, bool reverse) {
    runsetup setup;
    setup.exe = "/usr/bin/sort";
    setup.args =
        reverse ? std::vector<std::string>{"-r", "in.txt"} : std::vector<std::string>{"in.txt"};
    setup.files = {{"in.txt", text}};
    setup.env = {{"LC_ALL", "C"}};
    auto r = runzephra(setup);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// The system's sort ends a line where this one meets its newline; the two
// agree unless a line is the beginning of a longer line that goes on with
// a byte below the newline (a tab). Lines that would do so are left out.
records agreeable(const records &v) {
    std::set<std::string> bodies;
    for (auto &l : v)
        bodies.insert(l.substr(0, l.size() - 1));
    records out;
    for (auto &l : v) {
        bool clash = false;
        for (size_t at = l.find('\t'); at != std::string::npos && !clash; at = l.find('\t', at + 1))
            clash = bodies.count(l.substr(0, at)) > 0;
        if (!clash) out.push_back(l);
    }
    return out;
}

// Whole lines without options, and reversed: in one batch and through runs.
TEST(SortEndToEnd, MatchesSystemSort) {
    for (size_t n : {5000u, 40000u}) {
        const std::string text = joined(agreeable(randomlines(n, unsigned(n))));
        for (const std::string flag : {"", "/R"}) {
            SCOPED_TRACE(std::to_string(n) + " lines " + flag);
            std::vector<std::string> args = {"in.txt", "out.txt"};
            if (!flag.empty()) args.push_back(flag);
            auto r = runzephra(args, {{"in.txt", text}});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(r.files[created("out.txt")] == textfile(systemsort(text, !flag.empty())));
        }
    }
}

// Records full of ties: few keys, each in several spellings, so that most
// records have others that the rule finds equal, some alike in every byte
// and some not. key(gen) makes a record's key, rest(gen) what follows it.
template <class Key, class Rest> std::string tied(size_t n, unsigned seed, Key key, Rest rest) {
    std::mt19937 gen(seed);
    std::string text;
    for (size_t i = 0; i < n; i++) text += key(gen) + rest(gen);
    return text;
}

// A word of from to to bytes out of alphabet.
std::string spelled(std::mt19937 &gen, size_t from, size_t to, const std::string &alphabet) {
    std::string w(from + gen() % (to - from + 1), ' ');
    for (char &c : w) c = alphabet[gen() % alphabet.size()];
    return w;
}

// Without /V a batch may be sorted by its prefixes; where records that the
// rule finds equal differ in their bytes, their order is the Shell sort's
// (which /V always runs), so the output is the same with /V and without,
// byte for byte: in one batch and through runs, with /D, on each kind of
// tie, reversed too, and where every tie is alike in all its bytes.
TEST(SortEndToEnd, SameOutputWithoutCounts) {
    using gen = std::mt19937;
    auto none = [](gen &) { return std::string(); };
    auto newline = [](gen &) { return std::string("\n"); };
    auto cased = [](gen &g) { return spelled(g, 1, 3, "abAB") + "\n"; };
    auto indented = [](gen &g) { return spelled(g, 0, 2, " \t") + spelled(g, 1, 2, "ab") + "\n"; };
    auto field = [](gen &g) { return spelled(g, 1, 2, "xy") + ","; };
    auto tail = [](gen &g) { return spelled(g, 0, 3, "pq,") + "\n"; };
    auto column = [](gen &g) { return spelled(g, 2, 2, "ab") + spelled(g, 1, 9, "xyX"); };
    auto lowkey = [](gen &g) { return std::string(1, char(g() % 2 * 0x80)) + spelled(g, 2, 2, "\x01\xFF"); };
    auto bytes = [](gen &g) { return spelled(g, 5, 5, std::string("\0\1a\x80\xFF", 5)); };
    struct tiecase {
        std::vector<std::string> options;
        std::string in;
    };
    const size_t RUNS = 2 * MAXRECS + 500;
    const std::vector<tiecase> cases = {
        {{"/C"}, tied(5000, 1, cased, none)},
        {{"/C", "/R"}, tied(RUNS, 2, cased, none)},
        {{"/C", "/D"}, tied(RUNS, 3, cased, none)},
        {{"/I"}, tied(5000, 4, indented, none)},
        {{"/I", "/R"}, tied(RUNS, 5, indented, none)},
        {{"/M,", "/F1"}, tied(5000, 6, field, tail)},
        {{"/M,", "/F1", "/R", "/D"}, tied(RUNS, 7, field, tail)},
        {{"/N", "/F1", "/T2"}, tied(5000, 8, column, newline)},
        {{"/W8", "/F1", "/T3"}, tied(5000, 9, lowkey, bytes)},
        {{"/W8", "/F1", "/T3", "/R"}, tied(RUNS, 10, lowkey, bytes)},
        {{}, tied(RUNS, 11, cased, none)},
        {{"/D", "/R"}, tied(5000, 12, cased, none)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(optionstext(c.options) + ", " + std::to_string(c.in.size()) + " bytes");
        std::vector<std::string> args = {"in.txt", "out.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto plain = runzephra(args, {{"in.txt", c.in}});
        args.push_back("/V");
        auto counted = runzephra(args, {{"in.txt", c.in}});
        ASSERT_EQ(plain.code, 0) << plain.err;
        ASSERT_EQ(counted.code, 0) << counted.err;
        const std::string out = created("out.txt");
        EXPECT_EQ(plain.files[out].size(), counted.files[out].size());
        EXPECT_TRUE(plain.files[out] == counted.files[out]);
    }
}

} // namespace
