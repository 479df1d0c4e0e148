#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>

#include "common/settings.h"
#include "tests/harness.h"

namespace {

using namespace std::string_literals;
using lines = std::vector<std::string>;

// The input and output names, then the options.
std::vector<std::string> io(std::initializer_list<std::string> options = {}) {
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), options);
    return args;
}

// One line of the /V report: its label and a count.
std::string statline(const char *label, unsigned long n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-25s: %10lu", label, n);
    return buf;
}
const char *const READ = "Total  lines  read";
const char *const BLANKS = "Blank  lines  removed";
const char *const DUPES = "Duplicate  lines  removed";
const char *const WORKFILES = "Temporary files used";

size_t occurrences(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// The work files a /V run reports.
int workfiles(const std::string &out) {
    std::smatch m;
    static const std::regex line("Temporary files used +: +([0-9]+)\n");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1;
}

lines splitlines(const std::string &text) {
    lines v;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        v.push_back(text.substr(at, end - at));
        at = end;
    }
    return v;
}

std::string joined(const lines &v) {
    std::string text;
    for (const auto &l : v) text += l;
    return text;
}

// The lines in plain byte order, as LC_ALL=C sort gives them for lines
// of printable characters.
std::string sortedlines(const std::string &text) {
    lines v = splitlines(text);
    std::sort(v.begin(), v.end());
    return joined(v);
}

// n lines of 4 to 23 random printable characters.
std::string randomlines(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string text;
    for (size_t i = 0; i < n; i++) {
        std::string l(4 + gen() % 20, ' ');
        for (char &c : l) c = char(' ' + gen() % 95);
        text += l + "\n";
    }
    return text;
}

struct e2ecase {
    std::string name;
    std::vector<std::string> args;
    std::string input;  // the file in.txt
    int code;
    std::string err;
    std::optional<std::string> output = std::nullopt;  // out.txt
    std::vector<std::string> outhas = {};               // pieces of standard output
    bool anyorder = false;                              // output lines in any order
};

void check(const std::vector<e2ecase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runzephra(c.args, {{"in.txt", c.input}});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        if (c.output) {
            std::string got = r.files[created("out.txt")];
            std::string want = binaryargs(c.args) ? *c.output : textfile(*c.output);
            if (c.anyorder)
                EXPECT_EQ(sortedlines(got), sortedlines(want));
            else
                EXPECT_EQ(got, want);
        }
        for (const auto &piece : c.outhas) EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    }
}

const std::string L2045(2045, 'x'), L2046(2046, 'x');
const std::string CTRLZ = "\x1a";

std::string overlong(unsigned long n) {
    return "ZEPHRA: Input line " + std::to_string(n) + " exceeds 2047 characters.\n";
}
std::string nul(unsigned long n) {
    return "ZEPHRA: Input line " + std::to_string(n) + " contains a NUL character.\n";
}

// Lines of 100 bytes up to a NUL at byte `at` of the file, then one more
// line: the NUL is found in line at / 100.
std::string nulat(size_t at) {
    std::string text;
    for (size_t n = 0; text.size() + 100 <= at; n++) text += std::string(99, char('a' + n % 26)) + "\n";
    text += std::string(at - text.size(), 'q') + '\0' + "q\nz\n";
    return text;
}

// The stream reads the input 256 KiB at a time.
constexpr size_t FILL = 256 * 1024;

// The line limit counts the line after CR LF translation; the number in
// the message is the count of lines the loads read before, blank lines
// included and passed-through lines not.
TEST(Records, LineLimits) {
    check({
        {"empty input", io({"/V"}), "", 0, "", "", {"\nReading... ", statline(READ, 0)}},
        {"2045 accepted", io(), "b\n" + L2045 + "\na\n", 0, "", "a\nb\n" + L2045 + "\n"},
        {"2046 refused", io(), "a\nb\n" + L2046 + "\nc\n", 4, overlong(2), std::nullopt},
        {"blank lines counted", io({"/B"}), "a\n\n \n" + L2046 + "\n", 4, overlong(3), std::nullopt},
        {"first line refused", io(), L2046 + "\n", 4, overlong(0), std::nullopt},
        {"in the pass-through", io({"/O2"}), "a\n" + L2046 + "\n", 4, overlong(0), std::nullopt},
        {"after the pass-through", io({"/O1"}), "a\nb\n" + L2046 + "\n", 4, overlong(1), std::nullopt},
        {"DOS 2045 accepted", io(), "b\r\n" + L2045 + "\r\n", 0, "", "b\r\n" + L2045 + "\r\n"},
        {"DOS 2046 refused", io(), "b\r\n" + L2046 + "\r\n", 4, overlong(1), std::nullopt},
        {"last line 2045 without newline", io(), "b\n" + L2045, 0, "", "b\n" + L2045 + "\n"},
        {"last line 2046 without newline", io(), "b\n" + L2046, 4, overlong(1), std::nullopt},
        {"NUL", io(), "a\nb\0c\n"s, 4, nul(1), std::nullopt},
        {"NUL first", io(), "\0\n"s, 4, nul(0), std::nullopt},
        {"NUL in a last line without newline", io(), "a\nb\0"s, 4, nul(1), std::nullopt},
        // Wherever it lies in the line read's window: in a sixteen-byte
        // step, at a step's edge, in the bytes after the last whole step,
        // as the last byte of a full buffer and the first of the next.
        {"NUL in a step", io(), nulat(120), 4, nul(1), std::nullopt},
        {"NUL at a step's edge", io(), nulat(131), 4, nul(1), std::nullopt},
        {"NUL after the last step", io(), "a\n" + std::string(40, 'b') + "\0"s, 4, nul(1), std::nullopt},
        {"NUL last in the buffer", io(), nulat(FILL - 1), 4, nul(FILL / 100), std::nullopt},
        {"NUL first in the next buffer", io(), nulat(FILL), 4, nul(FILL / 100), std::nullopt},
    });
    // Where the first line end decides, a CR before a later LF is data; on
    // Windows every CR LF is one newline.
    if (!onwindows())
        check({{"CR of a Unix file counts", io(), "b\n" + L2045 + "\r\n", 4, overlong(1), std::nullopt}});
    else
        check({{"CR LF after a LF line", io(), "b\n" + L2045 + "\r\n", 0, "", "b\r\n" + L2045 + "\r\n"}});
}

// A first line that fills the whole input buffer has no line end to
// decide the input's kind by: the kind is decided without one, and the
// line is refused at once. The run has a short time limit of its own, so
// that a sort that waits for a line end forever fails quickly.
TEST(Records, FirstLineOverTheInputBuffer) {
    runsetup setup;
    setup.args = io();
    setup.files = {{"in.txt", std::string(300000, 'x') + "\nb\n"}};
    setup.timeout = 20;
    auto r = runzephra(setup);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, overlong(0));
}

// Line ends: a DOS file (CR LF) keeps CR LF; a Ctrl-Z ending the file is
// no record.
TEST(Records, LineEnds) {
    check({
        {"DOS", io(), "b\r\nc\r\na\r\n", 0, "", "a\r\nb\r\nc\r\n"},
        {"DOS blank lines under /B", io({"/B", "/V"}), "\r\nb\r\n  \r\na\r\n\t\r\n", 0, "",
         "a\r\nb\r\n", {statline(BLANKS, 3)}},
        {"DOS pass-through", io({"/O1"}), "c\r\nb\r\na\r\n", 0, "", "c\r\na\r\nb\r\n"},
        {"last Ctrl-Z", io(), "b\na\n" + CTRLZ, 0, "", "a\nb\n"},
        {"last Ctrl-Z in DOS", io(), "b\r\na\r\n" + CTRLZ, 0, "", "a\r\nb\r\n"},
        {"last Ctrl-Z after an open line", io(), "b\na" + CTRLZ, 0, "", "a\nb\n"},
        {"Ctrl-Z alone", io(), CTRLZ, 0, "", ""},
        {"last line without newline", io(), "b\na", 0, "", "a\nb\n"},
        {"DOS last line without newline", io(), "b\r\na", 0, "", "a\r\nb\r\n"},
    });
}

// Where text streams pass bytes unchanged, the first line end decides: a
// file whose first line ends in LF keeps every byte, and a Ctrl-Z is data
// unless it is the very last byte.
TEST(Records, LineEndsOfUnixFiles) {
    if (onwindows()) GTEST_SKIP() << "Windows text streams translate every CR LF";
    check({
        {"Unix with CR LF lines", io(), "b\na\r\nc\r\n\n", 0, "", "\na\r\nb\nc\r\n"},
        {"Unix CR LF line is no blank", io({"/B", "/V"}), "a\n\r\nb\n", 0, "", "\r\na\nb\n",
         {statline(BLANKS, 0)}},
        {"Ctrl-Z inside kept", io(), "b\n" + CTRLZ + "\na" + CTRLZ + "\n", 0, "",
         CTRLZ + "\na" + CTRLZ + "\nb\n"},
    });
}

// Windows text streams: every CR LF reads as one newline whatever the
// first line end, a lone CR is data, every newline is written as CR LF,
// and a Ctrl-Z ends the input wherever it stands.
TEST(Records, LineEndsOfWindowsTextStreams) {
    if (!onwindows()) GTEST_SKIP() << "text streams translate only on Windows";
    std::string morelines;  // more than the input buffer holds
    while (morelines.size() <= 300 * 1024) morelines += "cccccccc\n";
    check({
        {"CR LF after LF lines", io(), "b\na\r\nc\r\n\n", 0, "", "\r\na\r\nb\r\nc\r\n"},
        {"CR LF line is blank", io({"/B", "/V"}), "a\n\r\nb\n", 0, "", "a\r\nb\r\n",
         {statline(BLANKS, 1)}},
        {"lone CR is data", io(), "b\rx\r\na\r\n", 0, "", "a\r\nb\rx\r\n"},
        {"CR before CR LF is data", io(), "b\r\r\na\n", 0, "", "a\r\nb\r\r\n"},
        {"Ctrl-Z in the middle ends the input", io({"/V"}), "b\nc\n" + CTRLZ + "a\nd\n", 0, "",
         "b\r\nc\r\n", {statline(READ, 2)}},
        {"Ctrl-Z in an open line", io(), "b\na" + CTRLZ + "c\n", 0, "", "a\r\nb\r\n"},
        {"Ctrl-Z first", io(), CTRLZ + "b\na\n", 0, "", ""},
        {"Ctrl-Z before more than a buffer", io(), "b\na\n" + CTRLZ + morelines, 0, "", "a\r\nb\r\n"},
    });
}

// /B drops lines of nothing but blanks and tabs and counts them; the
// pass-through and binary records are never tested.
TEST(Records, BlankLines) {
    const std::string text = "b\n\n  \n\t \nA\n \tc\n";
    check({
        {"dropped and counted", io({"/B", "/V"}), text, 0, "", " \tc\nA\nb\n",
         {statline(READ, 6), statline(BLANKS, 3), statline("Total  lines  written", 3)}},
        {"kept without /B", io({"/V"}), text, 0, "", "\t \n\n \tc\n  \nA\nb\n", {statline(BLANKS, 0)}},
        {"not in the pass-through", io({"/B", "/O2", "/V"}), "\n  \nb\n\na\n", 0, "", "\n  \na\nb\n",
         {statline(READ, 3), statline(BLANKS, 1)}},
        {"all blank", io({"/B", "/V"}), "\n \n", 0, "", "", {statline(BLANKS, 2)}},
        {"binary unchanged", io({"/W1", "/B"}), " \n a", 0, "", "\n  a"},
    });
}

// /D drops a line identical byte for byte to its neighbour in the sorted
// batch, newline included, whatever the comparison.
TEST(Records, Duplicates) {
    check({
        {"exact neighbours", io({"/D", "/V"}), "a\nb\na\nabc\na\nABC\na \n", 0, "",
         "ABC\na\na \nabc\nb\n", {statline(DUPES, 2)}},
        {"case kept apart under /C", io({"/D", "/C", "/V"}), "abc\nABC\n", 0, "", "ABC\nabc\n",
         {statline(DUPES, 0)}, true},
        {"DOS neighbours", io({"/D"}), "a\r\nb\r\na\r\n", 0, "", "a\r\nb\r\n"},
    });
}

// /On writes the first n records unsorted, before any batch.
TEST(Records, PassThrough) {
    const std::string notenough = "ZEPHRA: there weren't enough input records to skip 3\n";
    check({
        {"one", io({"/O1"}), "c\nb\na\n", 0, "", "c\na\nb\n", {"Skipping 1 record\n"}},
        {"two", io({"/O2"}), "c\nb\na\n", 0, "", "c\nb\na\n", {"Skipping 2 records\n"}},
        {"all of the input", io({"/O2"}), "b\na\n", 0, "", "b\na\n", {"Skipping 2 records\n"}},
        {"too few", io({"/O3"}), "b\na\n", 6, notenough, "b\na\n", {"Skipping 3 records\n"}},
    });
}

TEST(Records, Binary) {
    const std::string three = "cccccccccc" "aaaaaaaaaa" "bbbbbbbbbb";
    check({
        {"whole records", io({"/W10"}), three, 0, "", "aaaaaaaaaa" "bbbbbbbbbb" "cccccccccc"},
        {"incomplete last record", io({"/W10"}), three + "dddd", 4,
         "\nZEPHRA: Record 3 was incompletely read, only 4 of 10 bytes.\n", ""},
        {"any byte is data", io({"/W2"}), "b\0\n\n\r\n"s + CTRLZ + CTRLZ, 0, "",
         "\n\n\r\n"s + CTRLZ + CTRLZ + "b\0"s},
    });
}

// Output that cannot be written: the message names the record whose
// write met the failure (text: the one handed over when the buffer was
// flushed, binary: the first that did not reach the file).
TEST(Records, WriteFailures) {
    std::string many;
    for (unsigned i = 0; i < 10000; i++) {
        char l[16];
        std::snprintf(l, sizeof l, "%09u\n", i);
        many += l;
    }
    const std::vector<std::string> full = {"--", "in.txt", "/dev/full"};
    check({
        {"text at the close", full, "b\na\n", 5, "ZEPHRA: Can't write line 2 in file /DEV/FULL\n"},
        // Ten-byte lines (eleven with CR LF) fill the 64 KiB buffer within
        // line 6554 (5958).
        {"text at a full buffer", full, many, 5,
         "ZEPHRA: Can't write line " + std::to_string(65536 / textfile(many.substr(0, 10)).size() + 1) +
             " in file /DEV/FULL\n"},
        {"binary", {"/W4", "--", "in.txt", "/dev/full"}, "bbbbaaaa", 5,
         "ZEPHRA: Can't write record 1 in file /DEV/FULL\n"},
    });

    // A file size limit lets four records of 1000 bytes through.
    runsetup setup;
    setup.args = {"in.dat", "out.dat", "/W1000"};
    for (char c = 'a'; c < 'h'; c++) setup.files["in.dat"] += std::string(1000, c);
    setup.filesizelimit = 4500;
    auto r = runzephra(setup);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "ZEPHRA: Can't write record 5 in file OUT.DAT\n");
    EXPECT_EQ(r.files[created("out.dat")], setup.files["in.dat"].substr(0, 4500));
}

// A read that fails is reported, never taken for the end of the input.
TEST(Records, ReadFailure) {
    // Reading the process's own memory at offset 0 fails with an I/O error.
    using args = std::vector<std::string>;
    for (const args &a : {args{"--", "/proc/self/mem", "out.txt"},
                          args{"/W4", "--", "/proc/self/mem", "out.txt"}}) {
        auto r = runzephra(a);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, "ZEPHRA: Can't read file \"/PROC/SELF/MEM\".\n");
    }
}

// Exactly a table's worth of lines: one full batch spilled to a work file,
// and the next load finds nothing.
TEST(Records, FullBatch) {
    const std::string text = randomlines(MAXRECS, 3);
    auto r = runzephra(io({"/V"}), {{"in.txt", text}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(occurrences(r.out, "\nReading... "), 2u);
    EXPECT_NE(r.out.find(statline(WORKFILES, 1)), std::string::npos);
    EXPECT_NE(r.out.find(statline(READ, MAXRECS)), std::string::npos);
    EXPECT_TRUE(r.files[created("out.txt")] == textfile(sortedlines(text)));
    EXPECT_EQ(r.files.size(), 2u);
}

// A run of the program whose record heap holds at most budget bytes.
runresult withbudget(const std::vector<std::string> &options, const std::string &input,
                     const std::string &budget) {
    runsetup setup;
    setup.exe = budgetpath();
    setup.args = io();
    setup.args.insert(setup.args.end(), options.begin(), options.end());
    setup.files = {{"in.txt", input}};
    setup.env = {{"ZEPHRA_HEAP_BUDGET", budget}};
    return runzephra(setup);
}

// With a small heap, batches end early when a record's block cannot be
// had; the record in hand ends its batch, and no record is lost or read
// twice. Without room for the reserve block the sort cannot start.
TEST(Records, MemoryRunsOut) {
    struct budgetcase {
        std::string name;
        std::vector<std::string> options;
        std::string input, budget, want;
        const char *readlabel;
        unsigned long records;
    };
    const std::string text = randomlines(3000, 8);
    std::string blocks, sortedblocks;
    {
        lines v;
        std::mt19937 gen(4);
        for (int i = 0; i < 2000; i++) {
            std::string b(8, ' ');
            for (char &c : b) c = char(gen());
            v.push_back(b);
        }
        blocks = joined(v);
        std::sort(v.begin(), v.end());
        sortedblocks = joined(v);
    }
    const std::vector<budgetcase> cases = {
        {"text", {"/V"}, text, "20000", sortedlines(text), READ, 3000},
        {"binary", {"/W8", "/V"}, blocks, "4000", sortedblocks, "Total records read", 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = withbudget(c.options, c.input, c.budget);
        EXPECT_EQ(r.code, 0) << r.err;
        int runs = workfiles(r.out);
        EXPECT_GE(runs, 2);
        EXPECT_EQ(occurrences(r.out, "\nReading... "), size_t(runs + 1));
        EXPECT_NE(r.out.find(statline(c.readlabel, c.records)), std::string::npos);
        EXPECT_TRUE(r.files[created("out.txt")] == (binaryargs(c.options) ? c.want : textfile(c.want)));
        EXPECT_EQ(r.files.size(), 2u);
    }

    // A batch that ended in the reserve block gives all its memory back:
    // each batch holds what the budget leaves beside its reserve and the
    // run buffers made so far (2047 bytes each), and then the record the
    // reserve takes. Lines of 9 bytes take 10 each: 1796, 1591 and 1386
    // lines make three runs, and the fourth load finds the input used up.
    {
        std::string in;
        for (unsigned i = 0; i < 1796 + 1591 + 1386; i++) {
            char line[16];
            std::snprintf(line, sizeof line, "%08u\n", (i * 7919u) % 100000000u);
            in += line;
        }
        auto r = withbudget({"/V"}, in, "20000");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(workfiles(r.out), 3);
        EXPECT_EQ(occurrences(r.out, "\nReading... "), 4u);
    }

    for (const auto &[options, budget] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "100"}, {{"/W10"}, "9"}}) {
        auto r = withbudget(options, "a\nb\n", budget);
        EXPECT_EQ(r.code, 1) << budget;
        EXPECT_EQ(r.err, "ZEPHRA: Not enough memory\n");
    }
}

}  // namespace
