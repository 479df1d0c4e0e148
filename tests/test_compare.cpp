// The comparison rules, called directly: the sign (or the byte difference)
// of each rule and what each call adds to the compare counter; and the fast
// forms of the sort and the merge against them, at the ends of their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/settings.h"
#include "platform/heap.h"
#include "records/kinds.h"
#include "records/prefix.h"
#include "report/counters.h"
#include "tests/harness.h"

namespace {

// Settings as a command line gives them; the globals it touches are put
// back afterwards.
class withoptions {
  public:
    explicit withoptions(const std::vector<std::string> &options)
        : saved(sortopts), savedplan(activeplan), savedcompares(compares),
          names{inname, outname, intyped, outtyped} {
        setoptions(options);
    }
    ~withoptions() {
        settableopts = saved;
        activeplan = savedplan;
        compares = savedcompares;
        char *buffers[] = {inname, outname, intyped, outtyped};
        for (int i = 0; i < 4; i++)
            std::strcpy(buffers[i], names[i].c_str());
    }
    withoptions(const withoptions &) = delete;
    withoptions &operator=(const withoptions &) = delete;

  private:
    sortsettings saved;
    compareplan savedplan;
    uint32_t savedcompares;
    std::string names[4];
};

// A record in a block of exactly its size, so that a read past its end is
// caught by the address sanitizer: a text record with its terminator, a
// binary record as its bytes.
std::unique_ptr<char[]> block(const std::string &bytes, bool text) {
    size_t size = bytes.size() + (text ? 1 : 0);
    std::unique_ptr<char[]> b(new char[size]);
    std::memcpy(b.get(), bytes.data(), size - (text ? 1 : 0));
    if (text) b[size - 1] = 0;
    return b;
}

struct rulecase {
    std::vector<std::string> options;
    std::string a, b;           // text records with their newline; binary as bytes
    comparefn rule;             // the rule the settings choose
    int16_t want;               // the result for (a, b); (b, a) gives its negative
    uint32_t count;             // what one call adds to compares
    void (*adjust)() = nullptr; // settings no command line gives, before the plan
};

std::string bin(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void widekey1() {
    settableopts.keys[0].width = 10;
}

const std::vector<rulecase> rulecases = {
    // Whole lines: unsigned bytes; case folding of A to Z only.
    {{}, "Banana\n", "apple\n", wholecompare, -1, 1},
    {{"/C"}, "Banana\n", "apple\n", wholecompare, 1, 1},
    {{"/C"}, "ABC\n", "abc\n", wholecompare, 0, 1},
    {{"/C"}, "_x\n", "Ax\n", wholecompare, -1, 1},
    {{}, "_x\n", "Ax\n", wholecompare, 1, 1},
    {{}, "abc\n", "abcd\n", wholecompare, -1, 1},
    {{}, "abc\n", "abc d\n", wholecompare, -1, 1},
    {{}, "abc\n", "abc\td\n", wholecompare, 1, 1},
    {{}, "\xE9\n", "z\n", wholecompare, 1, 1},
    {{"/C"}, "\xE9\n", "z\n", wholecompare, 1, 1},
    {{"/C"}, "\xC9\n", "\xE9\n", wholecompare, -1, 1},
    {{}, "\x7F\n", "\x80\n", wholecompare, -1, 1},
    {{"/C"}, "[\n", "a\n", wholecompare, -1, 1},
    {{"/C"}, "@\n", "`\n", wholecompare, -1, 1},
    {{"/C"}, "Z\n", "z\n", wholecompare, 0, 1},
    {{"/R"}, "b\n", "a\n", wholecompare, -1, 1},
    {{"/R"}, "a\n", "a\n", wholecompare, 0, 1},
    {{"/R", "/C"}, "B\n", "a\n", wholecompare, -1, 1},
    // Leading blanks and tabs, each record by itself.
    {{"/I"}, "  b\n", "\tb\n", trimcompare, 0, 1},
    {{"/I"}, "  b\n", "a\n", trimcompare, 1, 1},
    {{}, "  b\n", "a\n", wholecompare, -1, 1},
    {{}, "\tb\n", " b\n", wholecompare, -1, 1},
    {{"/I"}, "   \n", "\n", trimcompare, 0, 1},
    {{"/I"}, " \t\n", "\ta\n", trimcompare, -1, 1},
    {{"/I", "/R"}, "  b\n", "a\n", trimcompare, -1, 1},
    {{"/I", "/C"}, " B\n", "b\n", trimcompare, 0, 1},
    {{"/I"}, "a b\n", "a  b\n", trimcompare, 1, 1},
    // Field keys: the difference of the deciding bytes.
    {{"/M,", "/F2"}, "x,b,1\n", "y,a,2\n", keycompare, 1, 1},
    {{"/M,", "/F1"}, "ab,x\n", "abc,y\n", keycompare, ',' - 'c', 1},
    {{"/M|", "/F1"}, "ab|x\n", "abc|y\n", keycompare, '|' - 'c', 1},
    {{"/M,", "/F2"}, "k,ab\n", "k,ab,c\n", keycompare, '\n' - ',', 1},
    {{"/M,", "/I", "/F2"}, "a, b\n", "a,b\n", keycompare, ' ' - 'b', 1},
    {{"/M,", "/I", "/F2"}, "  a,b\n", "a,c\n", keycompare, -1, 1},
    {{"/M,", "/F1"}, "  a,b\n", "a,c\n", keycompare, ' ' - 'a', 1},
    {{"/M,", "/F1"}, "\xFF\n", "\x01\n", keycompare, 0xFF - 0x01, 1},
    {{"/M,", "/F1", "/S2"}, "a,2\n", "a,3\n", keycompare, -1, 2},
    {{"/M,", "/F1", "/S2"}, "b,1\n", "a,9\n", keycompare, 1, 1},
    {{"/M,", "/F1", "/S2"}, "a,2\n", "a,2\n", keycompare, 0, 2},
    {{"/M,", "/F1", "/T3"}, "a,x,1\n", "a,y,2\n", keycompare, 0, 1},
    {{"/M,", "/F1", "/S2", "/T3", "/Q4", "/P5"}, "a,b,c,d,1\n", "a,b,c,d,2\n", keycompare, -1, 5},
    {{"/M,", "/F257"}, "b,a\n", "a,b\n", keycompare, 1, 1},
    {{"/M,", "/F2", "/R"}, "x,b\n", "y,a\n", keycompare, -1, 1},
    {{"/M,", "/F1", "/S2", "/R"}, "a,3\n", "a,2\n", keycompare, -1, 2},
    {{"/M,", "/C", "/F1"}, "ABC,x\n", "abc,y\n", keycompare, 0, 1},
    {{"/M,", "/C", "/F1"}, "Banana\n", "apple\n", keycompare, 1, 1},
    {{"/MX", "/C", "/F1"}, "abXz\n", "abxy\n", keycompare, 1, 1},
    {{"/MX", "/F1"}, "abXz\n", "abxy\n", keycompare, 'X' - 'x', 1},
    {{"/M,", "/C", "/F1"}, "[\n", "{\n", keycompare, '[' - '{', 1},
    // A missing field is empty and starts at the terminator.
    {{"/M,", "/F3"}, "a,b\n", "a,b,c\n", keycompare, -'c', 1},
    {{"/M,", "/F2"}, "a\n", "b\n", keycompare, 0, 1},
    {{"/M,", "/F2"}, "a,,x\n", "a\n", keycompare, ',', 1},
    {{"/M,", "/F256"}, "b,a\n", "a,b\n", keycompare, 0, 1},
    // Key 1 not given selects field 256.
    {{"/M,", "/S2"}, "a,b\n", "a,c\n", keycompare, -1, 2},
    // Column keys.
    {{"/N", "/F3", "/S1"}, "zzA\n", "aaA\n", keycompare, 1, 2},
    {{"/N", "/F3", "/S1", "/R"}, "zzA\n", "aaA\n", keycompare, -1, 2},
    {{"/N", "/F1", "/T3"}, "abX\n", "abY\n", keycompare, 0, 1},
    {{"/N", "/F1", "/S3"}, "abX\n", "abY\n", keycompare, -1, 2},
    {{"/N", "/I", "/F4"}, "ab  x\n", "ab x\n", keycompare, 0, 1},
    {{"/N", "/F4"}, "ab  x\n", "ab x\n", keycompare, -1, 1},
    {{"/N", "/I", "/F3"}, "ab \tc\n", "abc\n", keycompare, 0, 1},
    {{"/N", "/I", "/F3"}, "  ab\n", "ab\n", keycompare, 0, 1},
    {{"/N", "/C", "/F1"}, "ABC\n", "abd\n", keycompare, -1, 1},
    {{"/N", "/C", "/F1"}, "@\n", "`\n", keycompare, -1, 1},
    {{"/N", "/F2"}, "x\xE9\n", "xz\n", keycompare, 1, 1},
    // A column beyond a shorter record's end: an empty key, first of all.
    {{"/N", "/F5"}, "ab\n", "abcdef\n", keycompare, -1, 1},
    {{"/N", "/F5"}, "ab\n", "abc\n", keycompare, 0, 1},
    {{"/N", "/F5"}, "abcd\n", "ab\n", keycompare, 1, 1},
    // Key 1 not given in column mode: passed over, its compare counted.
    {{"/N", "/S10"}, "zzzzzzzzzA\n", "aaaaaaaaaB\n", keycompare, -1, 2},
    {{"/N", "/S10"}, "b\n", "a\n", keycompare, 0, 2},
    // Binary records: every byte counts, NUL included; keys clipped.
    {{"/W4"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), blockcompare, 1, 1},
    {{"/W4", "/F2"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), blockcompare, -1, 1},
    {{"/W4", "/R"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), blockcompare, -1, 1},
    {{"/W3"}, bin({'a', 0, 'b'}), bin({'a', 0, 'a'}), blockcompare, 1, 1},
    {{"/W4", "/F2", "/S1"}, "a1xx", "a2xx", blockcompare, -1, 1},
    {{"/W4", "/F2", "/S1", "/R"}, "a1xx", "a2xx", blockcompare, 1, 1},
    {{"/W4", "/F4"}, "abcd", "wxyz", blockcompare, 0, 1},
    {{"/W4", "/F4"}, "abcdX", "abcdY", blockcompare, 0, 1},
    {{"/W4", "/F2", "/S4"}, "ab12X", "xy12Y", blockcompare, 0, 1},
    {{"/W4", "/F2"}, "ab12X", "ab12Y", blockcompare, 0, 1, widekey1},
    {{"/W4", "/F2"}, "ab12X", "ab13Y", blockcompare, -1, 1, widekey1},
};

std::string describe(const rulecase &c) {
    std::string s = "options:";
    for (auto &o : c.options)
        s += " " + o;
    return s + " a=" + testing::PrintToString(c.a) + " b=" + testing::PrintToString(c.b);
}

TEST(CompareUnit, RulesTable) {
    for (const auto &c : rulecases) {
        withoptions set(c.options);
        if (c.adjust) {
            c.adjust();
            activeplan = chooseplan(sortopts);
        }
        SCOPED_TRACE(describe(c));
        comparefn rule = activeplan.rule;
        ASSERT_EQ(rule, c.rule);
        bool text = sortopts.recwidth == 0;
        auto a = block(c.a, text), b = block(c.b, text);
        uint32_t before = compares;
        EXPECT_EQ(rule(a.get(), b.get()), c.want);
        EXPECT_EQ(compares - before, c.count);
        before = compares;
        EXPECT_EQ(rule(b.get(), a.get()), -c.want);
        EXPECT_EQ(compares - before, c.count);
    }
}

// Field numbers count modulo 256: 0, 256 and 512 select field 256, 257
// selects field 1.
TEST(CompareUnit, FieldNumbersWrapAt256) {
    withoptions set({"/M,", "/F1"});
    std::string a, b;
    for (int i = 1; i <= 260; i++) {
        a += i == 256 ? "b," : i == 1 ? "r," : "x,";
        b += i == 256 ? "a," : i == 1 ? "p," : "x,";
    }
    auto ra = block(a + "\n", true), rb = block(b + "\n", true);
    uint32_t before = compares;
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 256), 1);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 0), 1);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 512), 1);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 1), 2);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 257), 2);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 255), 0);
    EXPECT_EQ(fieldcompare(ra.get(), rb.get(), 261), 0);
    EXPECT_EQ(compares, before);
}

// The key comparisons on their own: the width limits a column key, and
// neither adds to the counter.
TEST(CompareUnit, KeyComparisons) {
    struct keycase {
        std::vector<std::string> options;
        std::string a, b;
        uint16_t pos, width; // column and width, or field number
        int16_t want;
    };
    const std::vector<keycase> cases = {
        {{"/N", "/F1"}, "abcX\n", "abcY\n", 1, 3, 0},
        {{"/N", "/F1"}, "abcX\n", "abcY\n", 1, 4, -1},
        {{"/N", "/F1"}, "abcX\n", "abcY\n", 4, 1, -1},
        {{"/N", "/F1"}, "ab\n", "ab\n", 9, 5, 0},
        {{"/N", "/F1"}, "ab\n", "abcdefghij\n", 9, 5, -1},
        {{"/N", "/I", "/F1"}, "ab  cdX\n", "ab cdY\n", 3, 2, 0},
        {{"/N", "/I", "/F1"}, "ab  cdX\n", "ab cdY\n", 3, 3, -1},
        {{"/N", "/C", "/F1"}, "xABC\n", "xabd\n", 2, 3, -1},
        {{"/N", "/C", "/F1"}, "xABC\n", "xabd\n", 2, 2, 0},
        {{"/M,", "/F1"}, "a,ab\n", "a,abc\n", 2, 0, '\n' - 'c'},
        {{"/M,", "/F1"}, "a,b\n", "a,b,c\n", 3, 0, -'c'},
        {{"/M,", "/C", "/F1"}, "a,Q\n", "a,p\n", 2, 0, 'q' - 'p'},
        {{"/M,", "/F1"}, "a,Q\n", "a,p\n", 2, 0, 'Q' - 'p'},
    };
    for (const auto &c : cases) {
        withoptions set(c.options);
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b) + " pos " +
                     std::to_string(c.pos));
        auto a = block(c.a, true), b = block(c.b, true);
        uint32_t before = compares;
        int16_t got = sortopts.columns ? columncompare(a.get(), b.get(), c.pos, c.width)
                                       : fieldcompare(a.get(), b.get(), c.pos);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(compares, before);
    }
}

// A record followed by exactly the padding of a record block and then the
// end of its allocation, so that the address sanitizer sees a read past
// the padding. The padding holds fill bytes: a block's padding may hold
// anything, and a separator there must not count.
std::unique_ptr<char[]> paddedblock(const std::string &bytes, bool text, char fill) {
    size_t size = bytes.size() + (text ? 1 : 0);
    std::unique_ptr<char[]> b(new char[size + BLOCKPAD]());
    std::memcpy(b.get(), bytes.data(), bytes.size());
    std::memset(b.get() + size, fill, BLOCKPAD);
    return b;
}

// One field window against the plain search, on every line.
template <class W>
void checkwindow(const char *name, const std::vector<std::string> &lines, char sep) {
    for (const auto &line : lines) {
        auto rec = paddedblock(line, true, sep);
        // k from 0 to past the last separator, and the greatest k.
        for (unsigned k = 0; k <= 255; k = k == 73 ? 255 : k + 1) {
            const unsigned char *want = fieldstart(rec.get(), k, static_cast<unsigned char>(sep));
            const unsigned char *got =
                windowfieldstart<W>(rec.get(), k, static_cast<unsigned char>(sep));
            ASSERT_EQ(got - want, 0) << name << ": field start past " << k << " separators of "
                                     << testing::PrintToString(line) << " at "
                                     << want - reinterpret_cast<const unsigned char *>(rec.get());
        }
    }
}

// Lines whose fields are all of one length, 0 to 9 bytes, cut at every
// length up to 72: separators at every place of a window and of the next,
// empty fields, and lines with fewer separators than are passed. Every
// other field is of the byte one bit from the separator, which a word
// scan whose borrows cross bytes takes for one.
TEST(CompareUnit, FieldWindows) {
    for (char sep : {',', '\x80'}) {
        SCOPED_TRACE(int(static_cast<unsigned char>(sep)));
        std::vector<std::string> lines;
        for (size_t len = 0; len <= 9; len++) {
            std::string line;
            for (int f = 0; line.size() < 72; f++)
                line += std::string(len, f % 2 ? char(sep ^ 1) : char('a' + f % 26)) + sep;
            for (size_t n = 0; n <= 72; n++)
                lines.push_back(line.substr(0, n) + "\n");
        }
        checkwindow<wordwindow>("eight-byte words", lines, sep);
#ifdef __SSE2__
        checkwindow<sse2window>("SSE2", lines, sep);
#endif
    }
}

// Settings of every fast form that the sort and the merge call in place of
// a plain rule (column keys have none). Binary settings name their keys;
// the record width is added.
const std::vector<std::vector<std::string>> fastsettings = {
    {},
    {"/R"},
    {"/C"},
    {"/R", "/C"},
    {"/I"},
    {"/I", "/R"},
    {"/I", "/C"},
    {"/I", "/R", "/C"},
    {"/M,", "/F1"},
    {"/M,", "/F2", "/S1", "/R"},
    {"/M|", "/C", "/F3"},
    {"/M|", "/F5"},  // field 5 starts after the bar that ends the first window
    {"/M,", "/I", "/C", "/F5", "/S2", "/T1"},
    {"/M,", "/F12", "/S9"},
    {"/M\t", "/F2", "/I"},
    {"/MA", "/C", "/F2"},
    {"/M,", "/F256"},
    {"/W"},
    {"/W", "/R"},
    {"/W", "/F1"},
    {"/W", "/S1", "/R"},
    {"/W", "/F2", "/S1", "/T3"},
};

// Lines of 0 to 64 characters: leading blanks, separators, both cases and
// bytes above 127, each line the leading part of the longer ones, and the
// same with the case of every letter turned; and a record of no byte at
// all, the terminator alone, whose search for a field reads furthest.
std::vector<std::string> fastlines() {
    const std::string text = " \t aB,cD|eF,\tgH,,iJ|kL a,mN\xE9,oP|qR,sT,[uV,wX|yZ,aB,cD,eF,gH,iJkL";
    std::string turned = text;
    for (char &c : turned)
        if (std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
    std::vector<std::string> lines = {""};
    for (size_t n = 0; n <= 64; n++) {
        lines.push_back(text.substr(0, n) + "\n");
        lines.push_back(turned.substr(0, n) + "\n");
    }
    return lines;
}

// Binary records of each width: the same bytes, and the same with one byte
// changed at either end; and one whose byte 1 is lower and byte 3 higher,
// which a key at byte 2 that read on into byte 3 would order wrongly
// (/F2 /S1 /T3).
std::vector<std::string> fastrecords(size_t width) {
    std::string base;
    for (size_t i = 0; i < width; i++)
        base += char(i * 37 % 5 == 0 ? 0 : 0x80 + i);
    std::vector<std::string> recs = {base, base, base, base};
    recs[1][width - 1] = char(0xFF);
    recs[2][0] = char(0x7F);
    if (width > 1) recs[3][1] = 0x01;
    if (width > 3) recs[3][3] = char(0xFF);
    return recs;
}

// Every fast form against its plain rule, on each pair of records, each
// record at the very end of its block: the same sign (for field keys the
// same value) and the same count. The plain rule gets the record in a
// block without padding; the fast form's padding is full of separators
// (without fields, of 0xFF bytes).
TEST(CompareUnit, FastFormsAtBlockEnds) {
    const std::vector<std::string> lines = fastlines();
    for (const auto &settings : fastsettings) {
        bool binary = !settings.empty() && settings[0] == "/W";
        // Binary records from the width of the greatest key offset, the
        // least the command line takes.
        size_t least = 1;
        for (const auto &o : settings)
            if (binary && o.size() > 2 && std::strchr("FSTQP", o[1]))
                least = std::max<size_t>(least, std::stoul(o.substr(2)));
        for (size_t width = binary ? least : 0; width <= (binary ? 64 : 0); width++) {
            std::vector<std::string> options = settings;
            if (binary) options[0] += std::to_string(width);
            withoptions set(options);
            SCOPED_TRACE(testing::PrintToString(options));
            std::vector<std::string> recs = binary ? fastrecords(width) : lines;
            std::vector<std::unique_ptr<char[]>> exact, padded;
            char fill = sortopts.separator ? char(sortopts.separator) : '\xFF';
            for (const auto &r : recs) {
                exact.push_back(block(r, !binary));
                padded.push_back(paddedblock(r, !binary, fill));
            }
            comparefn rule = activeplan.rule;
            withfast(activeplan, [&](auto fast) {
                ASSERT_FALSE((std::is_same_v<decltype(fast), comparefn>)) << "no fast form";
                for (size_t i = 0; i < recs.size(); i++)
                    for (size_t j = 0; j < recs.size(); j++) {
                        uint32_t before = compares;
                        int want = rule(exact[i].get(), exact[j].get());
                        uint32_t plaincount = compares - before;
                        before = compares;
                        int got = fast(padded[i].get(), padded[j].get());
                        // Field keys give the difference of the deciding bytes.
                        if (sortopts.separator) {
                            ASSERT_EQ(got, want) << testing::PrintToString(recs[i]) << " "
                                                 << testing::PrintToString(recs[j]);
                        }
                        ASSERT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0))
                            << testing::PrintToString(recs[i]) << " "
                            << testing::PrintToString(recs[j]);
                        ASSERT_EQ(compares - before, plaincount);
                    }
            });
        }
    }
}

// The key prefix in front of the rule, on pairs for every rule and option:
// prefixes that tie, that differ only in their last byte, and keys that
// end inside them. In both orders the shortcut gives the rule's sign and
// adds what the rule adds; `decided` says whether the prefixes differ, so
// that each row takes the path it is for.
TEST(CompareUnit, PrefixShortcut) {
    struct prefixcase {
        std::vector<std::string> options;
        std::string a, b; // text records with their newline; binary as bytes
        bool decided;
    };
    const std::vector<prefixcase> cases = {
        // Whole lines: the newline is the key's, the terminator its end.
        {{}, "abcdefgh1\n", "abcdefgh2\n", false},
        {{}, "abcdefgX\n", "abcdefgY\n", true},
        {{}, "abc\n", "abcd\n", true},
        {{}, "abc\n", "abc\td\n", true},
        {{}, "ab\n", "ab\n", false},
        {{}, "\xE9\n", "z\n", true},
        {{"/C"}, "ABCDEFGh\n", "abcdefgI\n", true},
        {{"/C"}, "_x\n", "Ax\n", true},
        {{"/C"}, "ABC\n", "abc\n", false},
        {{"/R"}, "b\n", "a\n", true},
        {{"/R"}, "abc\n", "abcd\n", true},
        {{"/R"}, "abcdefgh1\n", "abcdefgh2\n", false},
        {{"/R", "/C"}, "B\n", "a\n", true},
        // Leading blanks and tabs skipped.
        {{"/I"}, "  b\n", "\tb\n", false},
        {{"/I"}, "  abcdefgX\n", "abcdefgY\n", true},
        {{"/I"}, "   \n", "\n", false},
        {{"/I", "/R"}, "  b\n", "a\n", true},
        {{"/I", "/C"}, " B\n", "b\n", false},
        // Columns: at the key's column, at most its width, /I at the column.
        {{"/N", "/F3", "/S1"}, "zzA\n", "aaA\n", false},
        {{"/N", "/F3"}, "xxabcdefgX\n", "yyabcdefgY\n", true},
        {{"/N", "/F5"}, "ab\n", "abcdef\n", true},
        {{"/N", "/F5"}, "ab\n", "abc\n", false},
        {{"/N", "/F5"}, "abcd\n", "ab\n", true},
        {{"/N", "/I", "/F4"}, "ab  x\n", "ab x\n", false},
        {{"/N", "/F4"}, "ab  x\n", "ab x\n", true},
        {{"/N", "/I", "/F3"}, "  ab\n", "ab\n", false},
        {{"/N", "/F1", "/S3"}, "abX\n", "abY\n", false},
        {{"/N", "/F1", "/T3"}, "abX\n", "abY\n", false},
        {{"/N", "/C", "/F1"}, "ABC\n", "abd\n", true},
        {{"/N", "/F2", "/R"}, "xb\n", "ya\n", true},
        {{"/N", "/S10"}, "zzzzzzzzzA\n", "aaaaaaaaaB\n", false},
        // Fields: the byte at the field's end is the key's.
        {{"/M,", "/F1"}, "ab,x\n", "abc,y\n", true},
        {{"/M|", "/F1"}, "ab|x\n", "abc|y\n", true},
        {{"/M|", "/F1"}, "abcdefg|x\n", "abcdefgh|y\n", true},
        {{"/M,", "/F1"}, "ab,,,,,,\n", "ab,x\n", false},
        {{"/M,", "/F2"}, "k,ab\n", "k,ab,c\n", true},
        {{"/M,", "/F2"}, "a,,x\n", "a\n", true},
        {{"/M,", "/F2"}, "a\n", "b\n", false},
        {{"/M,", "/F1"}, "abcdefgh,1\n", "abcdefgh,2\n", false},
        {{"/M,", "/F1"}, "abcdefgh1\n", "abcdefgh2\n", false},
        {{"/M,", "/F1", "/S2"}, "a,2\n", "a,3\n", false},
        {{"/M,", "/F1", "/S2"}, "b,1\n", "a,9\n", true},
        {{"/M,", "/F1"}, "\xFF\n", "\x01\n", true},
        {{"/M,", "/F257"}, "b,a\n", "a,b\n", true},
        {{"/M,", "/S2"}, "a,b\n", "a,c\n", false},
        {{"/M,", "/I", "/F2"}, "a, b\n", "a,b\n", true},
        {{"/M,", "/I", "/F1"}, "  a,b\n", "a,c\n", false},
        {{"/M,", "/C", "/F1"}, "ABC,x\n", "abc,y\n", false},
        {{"/M,", "/C", "/F1"}, "[\n", "{\n", true},
        {{"/MX", "/C", "/F1"}, "abXz\n", "abxy\n", false},
        {{"/MX", "/F1"}, "abXz\n", "abxy\n", true},
        {{"/M,", "/F2", "/R"}, "x,b\n", "y,a\n", true},
        {{"/M,", "/F1", "/S2", "/R"}, "a,3\n", "a,2\n", false},
        // Binary offsets: every byte a key's, a key at the record's end.
        {{"/W4"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), true},
        {{"/W4", "/F2"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), true},
        {{"/W4", "/R"}, bin({0, 1, 2, 3}), bin({0, 0, 0xFF, 0xFF}), true},
        {{"/W3"}, bin({'a', 0, 'b'}), bin({'a', 0, 'a'}), true},
        {{"/W4", "/F4"}, "abcd", "wxyz", false},
        {{"/W10"}, "abcdefghXZ", "abcdefghYA", false},
        {{"/W10", "/F2"}, "xxabcdefgX", "yyabcdefgY", true},
        {{"/W4", "/F2", "/S1"}, "a1xx", "a2xx", false},
        {{"/W4", "/F2", "/S1", "/R"}, "a1xy", "a2xx", true},
    };
    for (const auto &c : cases) {
        withoptions set(c.options);
        SCOPED_TRACE(describe({c.options, c.a, c.b, nullptr, 0, 0}));
        const compareplan &plan = activeplan;
        bool text = sortopts.recwidth == 0;
        // The prefix reads words, up to the block's padding, which may
        // hold anything.
        char fill = sortopts.separator ? char(sortopts.separator) : '\xFF';
        auto a = paddedblock(c.a, text, fill), b = paddedblock(c.b, text, fill);
        uint64_t pa = keyprefix(a.get(), plan), pb = keyprefix(b.get(), plan);
        EXPECT_EQ(pa != pb, c.decided);
        withshortcut(plan, plan.rule, [&](auto shortcut) {
            for (bool swapped : {false, true}) {
                const char *x = swapped ? b.get() : a.get(), *y = swapped ? a.get() : b.get();
                uint64_t px = swapped ? pb : pa, py = swapped ? pa : pb;
                uint32_t before = compares;
                int want = plan.rule(x, y);
                uint32_t rulecount = compares - before;
                before = compares;
                int got = shortcut(px, x, py, y);
                EXPECT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0)) << "swapped " << swapped;
                EXPECT_EQ(compares - before, rulecount) << "swapped " << swapped;
            }
        });
    }
}

TEST(CompareUnit, CounterWraps) {
    withoptions set({});
    auto a = block("a\n", true), b = block("b\n", true);
    compares = UINT32_MAX;
    wholecompare(a.get(), b.get());
    EXPECT_EQ(compares, 0u);
}

} // namespace
