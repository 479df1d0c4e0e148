#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <unistd.h>

#include "common/settings.h"
#include "runs/names.h"
#include "runs/spill.h"
#include "tests/harness.h"

namespace {

// Characters of two, three and four bytes in UTF-8: é, 語, 😀.
const std::string E = "\xC3\xA9", KANJI = "\xE8\xAA\x9E", EMOJI = "\xF0\x9F\x98\x80";
const std::string EIGHTEMOJI = EMOJI + EMOJI + EMOJI + EMOJI + EMOJI + EMOJI + EMOJI + EMOJI;

struct fourparts {
    std::string drive, dir, base, ext;
};

struct splitcase {
    std::string path;
    fourparts parts;
};

// The parts joined, whatever their length.
std::string joined(const fourparts &f) {
    pathparts parts{f.drive, f.dir, f.base, f.ext};
    std::string path(joinpath(parts, nullptr, 0), '?');
    joinpath(parts, path.data(), path.size() + 1);
    return path;
}

TEST(NamesUnit, SplitPath) {
    const std::vector<splitcase> cases = {
        {"C:\\SUB\\DATA.TXT", {"C:", "\\SUB\\", "DATA", ".TXT"}},
        {"sub/notes.txt", {"", "sub/", "notes", ".txt"}},
        {"DATA", {"", "", "DATA", ""}},
        {"SUB.DIR\\DATA", {"", "SUB.DIR\\", "DATA", ""}},
        {"sub.dir/data", {"", "sub.dir/", "data", ""}},
        {"a/b\\c.d/e", {"", "a/b\\c.d/", "e", ""}},
        {"averylongname.text", {"", "", "averylon", ".tex"}},
        {"DATA.BAKE", {"", "", "DATA", ".BAK"}},
        {"data.bak.txt", {"", "", "data.bak", ".txt"}},
        {"DATA.", {"", "", "DATA", "."}},
        {"sub/.profile", {"", "sub/", "", ".pro"}},
        {"D:\\WORK\\", {"D:", "\\WORK\\", "", ""}},
        {"D:\\WORK", {"D:", "\\", "WORK", ""}},
        {"D:WORK", {"D:", "", "WORK", ""}},
        {"\\T\\", {"", "\\T\\", "", ""}},
        {"work/inner", {"", "work/", "inner", ""}},
        {"X:", {"X:", "", "", ""}},
        {"C", {"", "", "C", ""}},
        {"", {"", "", "", ""}},
        // Valid UTF-8 is cut at whole characters (of two, three and four
        // bytes), in the base name and in the extension.
        {"Projekt" + E + "1.txt", {"", "", "Projekt" + E, ".txt"}},
        {"sub/x.t" + E + E + E, {"", "sub/", "x", ".t" + E + E}},
        {"a." + E + E + E + E, {"", "", "a", "." + E + E + E}},
        {KANJI + KANJI + KANJI + ".txt", {"", "", KANJI + KANJI + KANJI, ".txt"}},
        {EIGHTEMOJI + "!." + EMOJI + "x", {"", "", EIGHTEMOJI, "." + EMOJI + "x"}},
        // The first and last characters of each length and around the
        // surrogates are whole characters: the ninth goes.
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBFz",
         {"", "",
          "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
          "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
          ""}},
        // Anything else, anywhere in the path, is cut by bytes: a Latin-1
        // letter, a stray or missing continuation byte, overlong forms, a
        // surrogate, a code point above U+10FFFF.
        {"Projekt\xE9" "1.txt", {"", "", "Projekt\xE9", ".txt"}},
        {"sub\xFF/Projekt" + E + "1.txt", {"", "sub\xFF/", "Projekt\xC3", ".txt"}},
        {"Projekt" + E + "1.t\xA9", {"", "", "Projekt\xC3", ".t\xA9"}},
        {"Projekt" + E + "1.\xC3", {"", "", "Projekt\xC3", ".\xC3"}},
        {"Projekt" + E + "\xC0\xAE.txt", {"", "", "Projekt\xC3", ".txt"}},
        {"Projekt" + E + "\xE0\x80\xAE", {"", "", "Projekt\xC3", ""}},
        {"Projekt" + E + "\xED\xA0\x80", {"", "", "Projekt\xC3", ""}},
        {"Projekt" + E + "\xF4\x90\x80\x80", {"", "", "Projekt\xC3", ""}},
    };
    for (const auto &c : cases) {
        pathparts got = splitpath(c.path);
        EXPECT_EQ(got.drive, c.parts.drive) << c.path;
        EXPECT_EQ(got.dir, c.parts.dir) << c.path;
        EXPECT_EQ(got.base, c.parts.base) << c.path;
        EXPECT_EQ(got.ext, c.parts.ext) << c.path;
    }
}

TEST(NamesUnit, JoinPath) {
    const std::vector<splitcase> cases = {
        {"C:\\SUB\\DATA.BAK", {"C:", "\\SUB\\", "DATA", ".BAK"}},
        {"sub/notes.BAK", {"", "sub/", "notes", ".BAK"}},
        {"DATA.BAK", {"", "", "DATA", ".BAK"}},
        {"SRT00042.000", {"", "", "SRT00042", "000"}},
        {"D:SRT00042.063", {"D:", "", "SRT00042", ".063"}},
        {"sub/x", {"", "sub", "x", ""}},
        {"", {"", "", "", ""}},
    };
    for (const auto &c : cases) EXPECT_EQ(joined(c.parts), c.path);
    // A buffer too short for the path gets its start, terminated, and the
    // length of the whole; nothing past the size given is touched, whether
    // the cut falls inside a part or between two.
    struct shortcase {
        size_t size;
        const char *start;
    };
    for (const shortcase &c : std::vector<shortcase>{{1, ""}, {3, "su"}, {5, "sub/"}, {7, "sub/no"}}) {
        char shortbuf[16];
        std::memset(shortbuf, 'x', sizeof shortbuf);
        EXPECT_EQ(joinpath({"", "sub/", "notes", ".BAK"}, shortbuf, c.size), 13u) << c.size;
        EXPECT_STREQ(shortbuf, c.start) << c.size;
        for (size_t i = c.size; i < sizeof shortbuf; i++) EXPECT_EQ(shortbuf[i], 'x') << c.size;
    }
}

// All 64 work-file names: the work directory, SRT with the process id
// padded to five digits, the run number in three.
TEST(NamesUnit, MakesAllWorkFileNames) {
    const char *vars[] = {"ZEPTEMP", "TMP", "TEMP"};
    keepenv zeptemp(vars[0]);
    keepenv tmp(vars[1]);
    keepenv temp(vars[2]);
    keep keptopts(settableopts);
    keep keptname(intyped);

    struct envcase {
        const char *zeptemp;  // null: unset
        std::string dir;
    };
    for (const envcase &c : std::vector<envcase>{{"Work/", "Work/"}, {nullptr, "sub/"}}) {
        for (const char *v : vars) unsetenv(v);
        if (c.zeptemp) setenv("ZEPTEMP", c.zeptemp, 1);
        settableopts = sortsettings{};
        settableopts.outgiven = 1;
        std::snprintf(intyped, sizeof intyped, "sub/in.txt");
        makeworknames();
        for (int n = 0; n < RUNSLOTS; n++) {
            char want[64];
            std::snprintf(want, sizeof want, "SRT%05ld.%03d", long(getpid()), n);
            ASSERT_NE(runname[n], nullptr);
            EXPECT_EQ(runname[n], c.dir + want);
        }
        std::free(runnames);
        startruns();
    }
}

struct namecase {
    std::string name;
    std::vector<std::string> args;
    std::string input;   // the input file's path
    int code;
    std::string out, err;
    std::string output;  // the file the sort must create; empty: none
    std::string drives = "";   // Windows only: drive letters (D: is the run's directory)
    const char *notonwindows = nullptr;  // why Windows has no such case
};

// The .BAK refusal comes before any file is opened; otherwise a missing
// output name is derived from the name as typed.
TEST(Names, BakRefusalAndDefaultOutput) {
    const std::string bak = "ZEPHRA: Can't sort a file with extention .BAK\n";
    const std::string sorted = "\nReading... Sorting.... Writing... Sorted!\a\n";
    auto ok = [&](const std::string &in, const std::string &out) {
        return BANNER + summary(in, out) + sorted;
    };
    const std::vector<namecase> cases = {
        {"bak", {"DATA.BAK"}, "DATA.BAK", 3, BANNER, bak, ""},
        {"bak cut from .BAKE", {"DATA.BAKE"}, "DATA.BAKE", 3, BANNER, bak, ""},
        {"bak lower case", {"data.bak"}, "data.bak", 3, BANNER, bak, ""},
        {"bak with output", {"sub/data.bak", "out.txt"}, "sub/data.bak", 3, BANNER, bak, ""},
        {"in subdirectory", {"sub/notes.txt"}, "sub/notes.txt", 0,
         ok("SUB/NOTES.TXT", "SUB/NOTES.BAK"), "", "sub/notes.BAK"},
        {"long base", {"averylongname.text"}, "averylongname.text", 0,
         ok("AVERYLONGNAME.TEXT", "AVERYLON.BAK"), "", "averylon.BAK"},
        {"no extension", {"DATA"}, "DATA", 0, ok("DATA", "DATA.BAK"), "", "DATA.BAK"},
        {"a and z, the ends of the letters", {"zebra.txt"}, "zebra.txt", 0, ok("ZEBRA.TXT", "ZEBRA.BAK"),
         "", "zebra.BAK"},
        {"dot in directory", {"sub.dir/data"}, "sub.dir/data", 0,
         ok("SUB.DIR/DATA", "SUB.DIR/DATA.BAK"), "", "sub.dir/data.BAK"},
        {".bak directory", {"sub.bak/data"}, "sub.bak/data", 0,
         ok("SUB.BAK/DATA", "SUB.BAK/DATA.BAK"), "", "sub.bak/data.BAK"},
        {"two dots", {"data.bak.txt"}, "data.bak.txt", 0, ok("DATA.BAK.TXT", "DATA.BAK.BAK"), "",
         "data.bak.BAK"},
        // Drive letters and backslashes, as typed at a Windows prompt.
        {"C: and backslashes", {"C:\\SUB\\DATA.TXT"}, "sub/data.txt", 0,
         ok("C:\\SUB\\DATA.TXT", "C:\\SUB\\DATA.BAK"), "", "sub/data.BAK", "D=. C/SUB=sub"},
        {"drive and backslashes", {"d:\\sub\\notes.txt"}, "sub/notes.txt", 0,
         ok("D:\\SUB\\NOTES.TXT", "D:\\SUB\\NOTES.BAK"), "", "sub/notes.BAK", "D=."},
        {"backslashes", {"sub\\notes.txt"}, "sub/notes.txt", 0,
         ok("SUB\\NOTES.TXT", "SUB\\NOTES.BAK"), "", "sub/notes.BAK", "D=."},
        {"drive, no directory", {"e:notes.txt"}, "e/notes.txt", 0,
         ok("E:NOTES.TXT", "E:NOTES.BAK"), "", "e/notes.BAK", "D=. E=e"},
        {"bak on a drive", {"D:\\SUB\\DATA.BAK"}, "sub/data.bak", 3, BANNER, bak, "", "D=."},
        // A name in UTF-8 is cut at whole characters (only a to z change
        // case); any other name by bytes.
        {"cut after a character", {"Projekt" + E + "1.txt"}, "Projekt" + E + "1.txt", 0,
         ok("PROJEKT" + E + "1.TXT", "PROJEKT" + E + ".BAK"), "", "Projekt" + E + ".BAK"},
        {"cut after a wide character", {KANJI + KANJI + KANJI + "x.txt"},
         KANJI + KANJI + KANJI + "x.txt", 0,
         ok(KANJI + KANJI + KANJI + "X.TXT", KANJI + KANJI + KANJI + "X.BAK"), "",
         KANJI + KANJI + KANJI + "x.BAK"},
        {"bak cut after a character", {"data.bak" + E}, "data.bak" + E, 3, BANNER, bak, ""},
        {"not UTF-8, cut by bytes", {"Projekt" + E + "1\xFF.txt"}, "Projekt" + E + "1\xFF.txt", 0,
         ok("PROJEKT" + E + "1\xFF.TXT", "PROJEKT\xC3.BAK"), "", "Projekt\xC3.BAK", "",
         "a name reaches the program in UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.drives.empty() && !onwindows()) continue;
        if (c.notonwindows && onwindows()) continue;
        runsetup setup;
        setup.args = c.args;
        setup.files = {{c.input, "b\na\n"}};
        setup.drives = c.drives;
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        fileset files = setup.files;
        if (!c.output.empty()) files[created(c.output)] = textfile("a\nb\n");
        EXPECT_EQ(r.files, files);
    }
}

// The work files left on disk, with the process id replaced by '#'; all
// must share one id.
std::vector<std::string> workfiles(const fileset &files) {
    static const std::regex name("(.*/)?SRT([0-9]{5,})(\\.[0-9]{3})");
    std::vector<std::string> found;
    std::string pid;
    for (const auto &entry : files) {
        std::smatch m;
        if (!std::regex_match(entry.first, m, name)) continue;
        if (pid.empty()) pid = m[2];
        EXPECT_EQ(m[2], pid) << entry.first;
        found.push_back(m[1].str() + "SRT#" + m[3].str());
    }
    return found;
}

struct workdircase {
    std::string name;
    envmap env;
    std::string input;
    std::vector<std::string> dirs;
    std::string workdir;  // where the first run must lie
    const char *notonwindows = nullptr;  // why Windows has no such case
    std::string drives = "";    // Windows only: drive letters (D: is the run's directory)
    std::string typed = "";     // the input as typed, when not its path
};

// A full batch and then an overlong line: run 0 is written, the next load
// fails, and the run stays where it was made.
TEST(Names, WorkDirectory) {
    std::string text;
    for (int i = 0; i < MAXRECS; i++) text += "line" + std::to_string(MAXRECS - i) + "\n";
    text += std::string(3000, 'x') + "\n";
    const std::string longdir = "a-directory-name-longer-than-thirty-one-characters";
    const std::vector<workdircase> cases = {
        {"beside the input", {}, "sub/in.txt", {}, "sub/"},
        {"ZEPTEMP first", {{"ZEPTEMP", "zt/"}, {"TMP", "tm/"}, {"TEMP", "te/"}}, "sub/in.txt",
         {"zt", "tm", "te"}, "zt/"},
        {"TMP next", {{"TMP", "tm/"}, {"TEMP", "te/"}}, "sub/in.txt", {"tm", "te"}, "tm/"},
        {"TEMP last", {{"TEMP", "te/"}}, "sub/in.txt", {"te"}, "te/"},
        {"empty ZEPTEMP", {{"ZEPTEMP", ""}, {"TMP", "tm/"}}, "sub/in.txt", {"tm"}, "",
         "no empty variable: setting one to nothing removes it"},
        {"empty TMP", {{"TMP", ""}, {"TEMP", "te/"}}, "sub/in.txt", {"te"}, "",
         "no empty variable: setting one to nothing removes it"},
        {"no closing slash", {{"ZEPTEMP", "zt/inner"}}, "in.txt", {"zt/inner"}, "zt/"},
        {"no slash at all", {{"TMP", "tm"}}, "sub/in.txt", {"tm"}, ""},
        {"case kept", {{"ZEPTEMP", "Work/"}}, "in.txt", {"Work"}, "Work/"},
        {"long directory", {{"ZEPTEMP", longdir + "/"}}, "in.txt", {longdir}, longdir + "/"},
        // Drive letters and backslashes: the directory with its drive; a
        // value without a closing backslash names its parent, here the root
        // of D:; a root directory without a drive is on the current drive
        // (D:), not on the input's (E:).
        {"drive and directory", {{"ZEPTEMP", "D:\\WORK\\"}}, "in.txt", {"work"}, "work/", nullptr,
         "D=."},
        {"drive, no closing backslash", {{"ZEPTEMP", "D:\\WORK"}}, "in.txt", {"work"}, "", nullptr,
         "D=."},
        {"root directory, current drive", {{"TMP", "\\T\\"}}, "e/in.txt", {"t", "e/t"}, "t/",
         nullptr, "D=. E=e", "E:\\IN.TXT"},
        {"TEMP with a drive", {{"TEMP", "E:\\"}}, "in.txt", {"e"}, "e/", nullptr, "D=. E=e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (onwindows() ? c.notonwindows != nullptr : !c.drives.empty()) continue;
        runsetup setup;
        setup.args = {c.typed.empty() ? c.input : c.typed, "out.txt"};
        setup.files = {{c.input, text}};
        setup.env = c.env;
        setup.dirs = c.dirs;
        setup.drives = c.drives;
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_EQ(workfiles(r.files), std::vector<std::string>{c.workdir + "SRT#.000"});
    }
}

TEST(Names, MissingWorkDirectory) {
    std::string text;
    for (int i = 0; i <= MAXRECS; i++) text += "line" + std::to_string(i % 977) + "\n";
    for (const std::string dir : {"missing/", "in.txt/"}) {
        auto r = runzephra({"in.txt", "out.txt"}, {{"in.txt", text}}, {{"ZEPTEMP", dir}});
        EXPECT_EQ(r.code, 5);
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex("\nCouldn't open file \"" + dir +
                              "SRT[0-9]{5,}\\.000\" for temporary use\\.\n")))
            << r.err;
        EXPECT_EQ(r.files.size(), 2u);
    }
}

}  // namespace
