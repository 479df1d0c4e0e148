#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>

#include "common/settings.h"
#include "report/clock.h"
#include "report/stats.h"
#include "runs/spill.h"
#include "tests/harness.h"

namespace {

const std::string SORTED = "Sorted!\a\n";

// The report's values, read from its exact shape. Times are kept as shown.
struct report {
    std::string noun;
    unsigned long runs, read, blanks, dupes, written, compares, exchanges, rate;
    std::string readt, writet, sortt, merget, elapsed;
};

// Matches the whole report or nothing: every text, blank and line end in
// place, counts in fields of ten, times as seconds in seven and hundredths.
std::optional<report> parsereport(const std::string &text) {
    const std::string n = "([ 0-9]{10})", t = "([ 0-9]{7}\\.[0-9]{2})";
    // Group 2 takes the noun from the second row, and each \2 then demands the same text again, so
    // a report that mixes "records" and " lines " does not match.
    static const std::regex shape(
        "\nTemporary files used     : " + n + "\n" +
        "Total (records| lines ) read       : " + n + "  Time Read   : " + t + "\n" +
        "Blank \\2 removed    : " + n + "  Time Writing: " + t + "\n" +
        "Duplicate \\2 removed: " + n + "  Time Sorting: " + t + "\n" +
        "Total \\2 written    : " + n + "  Time Merging: " + t + "\n\n" +
        "Compare routine calls    : " + n + "  Elapsed time      :  " + t + "\n" +
        "Exchanges during sort    : " + n + "  \\2 per second: " + n + "\n\n");
    std::smatch m;
    if (!std::regex_match(text, m, shape)) return std::nullopt;
    // The shape alone would let a count field be all blanks or have blanks between digits. This
    // second check wants leading blanks, then digits up to the field's end.
    static const std::regex number(" *[0-9]+");
    // Groups are numbered by their place in the shape: 2 is the noun, the even ones from 4 to 12
    // are times, and the rest are the counts listed here. A group added to the shape shifts the
    // numbers behind it, here and in the report built below.
    for (int i : {1, 3, 5, 7, 9, 11, 13, 14})
        if (!std::regex_match(m[i].str(), number)) return std::nullopt;
    auto num = [&](int i) { return std::stoul(m[i].str()); };
    return report{m[2],    num(1),  num(3), num(5), num(7), num(9), num(11),
                  num(13), num(14), m[4],   m[6],   m[8],   m[10],  m[12]};
}

// Milliseconds from a time as shown, so "      0.45" gives 450. Rounding keeps a product that
// lands just under a whole number from losing a millisecond.
long shownms(const std::string &time) { return std::lround(std::stod(time) * 1000); }

// What a run printed after "Sorted!\a".
std::string afterdone(const runresult &r) {
    size_t at = r.out.find(SORTED);
    return at == std::string::npos ? "<no Sorted!>" : r.out.substr(at + SORTED.size());
}

struct counts {
    std::string noun;
    unsigned long runs, read, blanks, dupes, written, compares, exchanges;
};

void expectcounts(const report &got, const counts &want) {
    EXPECT_EQ(got.noun, want.noun);
    EXPECT_EQ(got.runs, want.runs);
    EXPECT_EQ(got.read, want.read);
    EXPECT_EQ(got.blanks, want.blanks);
    EXPECT_EQ(got.dupes, want.dupes);
    EXPECT_EQ(got.written, want.written);
    EXPECT_EQ(got.compares, want.compares);
    EXPECT_EQ(got.exchanges, want.exchanges);
    if (want.runs == 0) {
        EXPECT_EQ(got.merget, "      0.00");
    }
    // The rate is the records read per second of the elapsed time, which
    // is shown truncated to hundredths (a time of 0 counts as 1 ms).
    long ms = shownms(got.elapsed);
    // The true time lies between ms and ms + 9, which bounds the rate on both sides. For 300
    // records shown at 0.45 s, it must be from 300000 / 460 = 652 to 300000 / 450 = 666.
    EXPECT_LE(got.rate, want.read * 1000 / std::max(ms, 1L));
    EXPECT_GE(got.rate, want.read * 1000 / (ms + 10));
}

struct reportcase {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    counts want;
};

// The report after a sort in one batch; the counts follow from the input.
TEST(Report, CountsOfOneBatch) {
    // Written is read less blanks and duplicates: 7 - 2 - 2 = 3 in the second case. Compares and
    // exchanges follow from gaps of 4 and then 1. For 2 2 1 1 1, gap 4 swaps the ends with one
    // compare, and gap 1 needs six more compares and two swaps, giving 7 and 3.
    const std::vector<reportcase> cases = {
        {"five records, two keys", {"/V"}, "2\n2\n1\n1\n1\n", {" lines ", 0, 5, 0, 0, 5, 7, 3}},
        {"blanks and duplicates", {"/V", "/B", "/D"}, "b\n\na\nb\n\na\nc\n",
         {" lines ", 0, 7, 2, 2, 3, 7, 3}},
        {"pass-through not counted", {"/V", "/O2"}, "z\ny\nb\na\n",
         {" lines ", 0, 2, 0, 0, 2, 1, 1}},
        {"empty input", {"/V"}, "", {" lines ", 0, 0, 0, 0, 0, 0, 0}},
        {"binary records", {"/v", "/W2"}, "bbaaccdd", {"records", 0, 4, 0, 0, 4, 3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"in", "out"});
        auto r = runzephra(args, {{"in", c.input}});
        EXPECT_EQ(r.code, 0) << r.err;
        auto got = parsereport(afterdone(r));
        ASSERT_TRUE(got) << afterdone(r);
        expectcounts(*got, c.want);
    }
}

// Two full batches spilled to work files and a short last batch merged.
TEST(Report, SortWithRuns) {
    const unsigned long lines = 2 * MAXRECS + 5;
    std::string input;
    // The numbers count down from lines to 1, so no two records are alike.
    for (unsigned long i = 0; i < lines; i++) input += std::to_string(lines - i) + "\n";
    auto r = runzephra({"/V", "in", "out"}, {{"in", input}});
    EXPECT_EQ(r.code, 0) << r.err;
    auto got = parsereport(afterdone(r));
    ASSERT_TRUE(got) << afterdone(r);
    // The five lines left over stay in memory and do not count as a run.
    EXPECT_EQ(got->runs, 2u);
    EXPECT_EQ(got->read, lines);
    EXPECT_EQ(got->written, lines);
    EXPECT_EQ(got->noun, " lines ");
}

// The times and the rate as a user can check them: every time, the
// elapsed one too, lies between 0 and the wall time taken around the run,
// the phases' times add up to no more than the elapsed time, the rate is
// the records read per second of the elapsed time shown, and a load that
// the input kept waiting shows at least that wait. The input is a FIFO
// that a shell fills: part1, a pause, then part2. part1 is more than a
// pipe holds, so the pause starts only once the first load is reading.
TEST(Report, TimesAsAUserSeesThem) {
    const long pause = 400;  // ms
    struct timecase {
        std::string name;
        std::vector<std::string> args;
        std::string part1, part2;
        unsigned long read, blanks;
    };
    auto lines = [](unsigned from, unsigned count) {
        std::string text;
        char line[16];
        for (unsigned i = from; i < from + count; i++) {
            std::snprintf(line, sizeof line, "line%05u\n", (i * 7919u) % 100000u);
            text += line;
        }
        return text;
    };
    const std::vector<timecase> cases = {
        {"a wait in the first of two batches", {"/V"}, lines(0, 8000), lines(8000, MAXRECS),
         8000 + MAXRECS, 0},
        {"blank lines dropped under /B", {"/V", "/B"}, std::string(70000, '\n'), lines(0, 1000),
         71000, 70000},
    };
    const std::string feed = "timeout 10 sh -c 'exec >in.fifo; cat part1; sleep " + std::to_string(pause / 1000.0) +
                             "; cat part2' & \"$@\"; rc=$?; wait; exit $rc";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runsetup setup;
        setup.args = c.args;
        setup.args.insert(setup.args.end(), {"in.fifo", "out"});
        setup.files = {{"part1", c.part1}, {"part2", c.part2}};
        setup.fifos = {"in.fifo"};
        setup.before = {"/bin/sh", "-c", feed, "sh"};
        auto started = std::chrono::steady_clock::now();
        auto r = runzephra(setup);
        long wall = long(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(r.code, 0) << r.err;
        auto got = parsereport(afterdone(r));
        ASSERT_TRUE(got) << afterdone(r);
        EXPECT_EQ(got->read, c.read);
        EXPECT_EQ(got->blanks, c.blanks);
        long elapsed = shownms(got->elapsed), phases = 0;
        for (const std::string *t : {&got->readt, &got->writet, &got->sortt, &got->merget, &got->elapsed}) {
            EXPECT_GE(shownms(*t), 0) << *t;
            EXPECT_LE(shownms(*t), wall) << *t;
            if (t != &got->elapsed) phases += shownms(*t);
        }
        EXPECT_LE(phases, elapsed);
        EXPECT_GE(shownms(got->readt), pause - 10);
        // The elapsed time is shown truncated to hundredths.
        EXPECT_GT(elapsed, 0);
        EXPECT_LE(got->rate, c.read * 1000 / std::max(elapsed, 1L));
        EXPECT_GE(got->rate, c.read * 1000 / (elapsed + 10));
    }
}

// No /V, or an error before the end: nothing after the last progress.
TEST(Report, OnlyAfterSuccessUnderV) {
    // Exactly one full batch, so in the last case the sort has already written a run when it meets
    // the 3000-character line.
    std::string full;
    for (int i = 0; i < MAXRECS; i++) full += "line" + std::to_string(MAXRECS - i) + "\n";
    struct quietcase {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int code;
    };
    const std::vector<quietcase> cases = {
        {"no /V", {"in", "out"}, "b\na\n", 0},
        {"missing input", {"/V", "nothere", "out"}, "", 4},
        {"too few records to skip", {"/V", "/O5", "in", "out"}, "b\na\n", 6},
        {"error after a run", {"/V", "in", "out"}, full + std::string(3000, 'x') + "\n", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runzephra(c.args, {{"in", c.input}});
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(afterdone(r), "");
        } else {
            EXPECT_EQ(r.out.find(SORTED), std::string::npos);
        }
        // Searches the whole output, as afterdone would not see a report printed ahead of the
        // marker.
        EXPECT_EQ(r.out.find("Temporary files used"), std::string::npos);
    }
}

// Googletest allows one capture of standard output at a time, so print must not call this function
// itself.
std::string captured(const std::function<void()> &print) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ReportUnit, ShowTime) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "      0.00"},      {50, "      0.05"},      {999, "      0.99"},
        {12345, "     12.34"},  {1000, "      1.00"},    {98765432, "  98765.43"},
    };
    for (const auto &[ms, shown] : cases) {
        EXPECT_EQ(captured([ms] { showtime(ms); }), shown) << ms;
    }
}

TEST(ReportUnit, RecordRate) {
    EXPECT_EQ(recordrate(300, 450), 666u);  // truncated, not rounded
    EXPECT_EQ(recordrate(1, 3), 333u);
    EXPECT_EQ(recordrate(5, 0), 5000u);     // no time counts as 1 ms
    EXPECT_EQ(recordrate(0, 0), 0u);
    EXPECT_EQ(recordrate(5000000, 1000), 5000000u);  // product past 32 bits
    EXPECT_EQ(recordrate(4294967295u, 1000), 4294967295u);
}

// Each timer on its own row, the written count worked out, the noun of
// binary mode; nothing at all, and no clock reading, without /V.
TEST(ReportUnit, TimersOnTheirRows) {
    keep keptopts(sortopts);
    keep keptruns(runcount);
    keep keptcompares(compares);
    keep keptstart(starttime);
    keep keptread(readtime);
    keep keptwrite(writetime);
    keep keptsort(sorttime);
    keep keptmerge(mergetime);
    keep keptend(endtime);

    sortopts = sortsettings{};
    sortopts.recwidth = 5;
    sortopts.recsread = 300;
    sortopts.blanks = 10;
    sortopts.dupes = 20;
    sortopts.exchanges = 7;
    runcount = 3;
    compares = 4000000000u;
    readtime = 1234;
    writetime = 50;
    sorttime = 999;
    mergetime = 12345;
    endtime = -7;
    EXPECT_EQ(captured([] { showstats(runcount); }), "");
    EXPECT_EQ(endtime, -7);

    sortopts.verbose = 1;
    starttime = clockms() - 450;
    auto got = parsereport(captured([] { showstats(runcount); }));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->noun, "records");
    EXPECT_EQ(got->runs, 3u);
    EXPECT_EQ(got->read, 300u);
    EXPECT_EQ(got->blanks, 10u);
    EXPECT_EQ(got->dupes, 20u);
    EXPECT_EQ(got->written, 270u);
    EXPECT_EQ(got->compares, 4000000000u);
    EXPECT_EQ(got->exchanges, 7u);
    EXPECT_EQ(got->readt, "      1.23");
    EXPECT_EQ(got->writet, "      0.05");
    EXPECT_EQ(got->sortt, "      0.99");
    EXPECT_EQ(got->merget, "     12.34");
    EXPECT_GE(shownms(got->elapsed), 450);
    EXPECT_GE(endtime - starttime, 450);
    EXPECT_LE(got->rate, 666u);
}

}  // namespace
