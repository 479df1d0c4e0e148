#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/args.h"
#include "common/settings.h"
#include "tests/harness.h"

namespace {

const std::string PFX = "ZEPHRA: ";
const std::string OFFSET = PFX + "key offset is greater than recwidth.\n";
const std::string NOKEY = PFX + "must have at least one field with /N or /M\n";
const std::string SORTED = "Sorted!\a\n";

std::string clash(const std::string &pair) { return PFX + "Can't have both " + pair + "\n"; }
std::string toowide(const std::string &what) {
    return PFX + what + " is wider than maximum record length\n";
}
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}
std::string cantopen(const std::string &name) {
    return PFX + "Can't open file \"" + name + "\" for input.\n";
}
std::string cantcreate(const std::string &name) {
    return PFX + "Couldn't open file \"" + name + "\" for output.\n";
}
std::string sameinput(const std::string &name) {
    return PFX + "Output file \"" + name + "\" is the input file.\n";
}
std::string standardstream(const std::string &name) {
    return PFX + "Output file \"" + name + "\" is also standard output or standard error.\n";
}

struct failcase {
    std::vector<std::string> args;
    int code;
    std::string err;
};

// Every error of the command line ends the run before any file is opened:
// only the banner on standard output, one message on standard error, and
// the directory as it was. The input "a" exists, so a check that wrongly
// passes shows as a sort.
TEST(CommandLine, Failures) {
    const fileset files = {{"a", "b\na\n"}, {"b", "x\n"}, {"c", "y\n"}, {"-in.txt", "z\n"}};
    const std::vector<failcase> cases = {
        {{}, 2, USAGE},
        // Letters outside the option table, and a switch with no letter.
        {{"/X", "a"}, 2, USAGE},
        {{"/e", "a"}, 2, USAGE},
        {{"/h", "a"}, 2, USAGE},
        {{"/7", "a"}, 2, USAGE},
        {{"/\xe9", "a"}, 2, USAGE},
        {{"/", "a"}, 2, USAGE},
        {{"-", "a"}, 2, USAGE},
        // Names: a third one, none at all, "--" alone.
        {{"a", "b", "c"}, 2, USAGE},
        {{"/R"}, 2, USAGE},
        {{"/W80", "/F10"}, 2, USAGE},
        {{"--"}, 2, USAGE},
        {{"-in.txt"}, 2, USAGE},  // an option (/I) before "--", so no input name
        {{"--", "a", "b", "/R"}, 2, USAGE},
        {{"--", "a", "--", "b"}, 2, USAGE},  // a second "--" is a name
        {{"a", std::string(PATHMAX, 'n')}, 2, USAGE},
        // An output name derived from the input that would not fit whole.
        {{std::string(PATHMAX - 6, 'd') + "/n"}, 2, USAGE},
        // The scan ends the run before any validation.
        {{"/N", "/M;", "a", "b", "c"}, 2, USAGE},
        {{"/N", "/M;", "/X", "a"}, 2, USAGE},
        // The conflicts, each alone and in their order.
        {{"/N", "/M;", "a"}, 2, clash("/N and /M")},
        {{"/N", "/M;", "/W10", "a"}, 2, clash("/N and /M")},
        {{"/N", "/M;"}, 2, clash("/N and /M")},
        {{"/m,", "/w10", "a"}, 2, clash("/M and /W")},
        {{"/W10", "/N", "/F1", "a"}, 2, clash("/W and /N")},
        {{"/W10", "/D", "a"}, 2, clash("/W and /D")},
        {{"/W10", "/I", "/D", "a"}, 2, clash("/W and /D")},
        {{"/W10", "/I", "a"}, 2, clash("/W and /I")},
        {{"/W10", "/C", "/I", "a"}, 2, clash("/W and /I")},
        {{"/W80", "/C", "/F90", "a"}, 2, clash("/W and /C")},
        // Binary key offsets beyond the record; numbers wrap at 65536.
        {{"/W80", "/F81", "a"}, 2, OFFSET},
        {{"/W80", "/P81", "a"}, 2, OFFSET},
        {{"/W80", "/F-1", "a"}, 2, OFFSET},
        {{"/W80", "/F65617", "a"}, 2, OFFSET},
        {{"/W2048", "/F3000", "a"}, 2, OFFSET},
        {{"/W80", "/F81"}, 2, OFFSET},  // checked before the missing name
        // /N or /M without a key, checked before the missing name.
        {{"/N", "a"}, 2, NOKEY},
        {{"/N"}, 2, NOKEY},
        {{"/M;", "a"}, 2, NOKEY},
        {{"/N", "/F0", "/Sxyz", "/T", "a"}, 2, NOKEY},
        {{"/N", "/F65536", "a"}, 2, NOKEY},
        {{"/N", "/F5", "/F", "a"}, 2, NOKEY},
        // Limits of column keys and of the record width.
        {{"/N", "/F2048", "a"}, 6, toowide("firstkey")},
        {{"/N", "/F1", "/S2048", "a"}, 6, toowide("secondkey")},
        {{"/N", "/T2048", "a"}, 6, toowide("thirdkey")},
        {{"/N", "/Q2048", "a"}, 6, toowide("fourthkey")},
        {{"/N", "/P2048", "a"}, 6, toowide("fifthkey")},
        {{"/N", "/P3000", "/S3000", "a"}, 6, toowide("secondkey")},
        {{"/N", "/F-1", "a"}, 6, toowide("firstkey")},
        {{"/N", "/F70000", "a"}, 6, toowide("firstkey")},
        {{"/W2048", "a"}, 6, toowide("recwidth")},
        {{"/W70000", "a"}, 6, toowide("recwidth")},
        {{"/W3000", "/F2500", "a"}, 6, toowide("recwidth")},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += (a.size() > 20 ? "<" + std::to_string(a.size()) + " bytes>" : a) + " ";
        SCOPED_TRACE(shown);
        auto r = runzephra(c.args, files);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.files, files);
    }
}

struct okcase {
    std::vector<std::string> args;
    std::string in, input;  // the input's name and contents
    std::string settings;   // the settings summary after the file line
    std::string out, output;
    const char *notonwindows = nullptr;  // why Windows has no such case
};

const std::string KEYS = "Sorting by keys\n";
const std::string COLUMNS = "Sorting by columns\n";

// Accepted command lines, shown through the settings summary and the file
// the sort makes.
TEST(CommandLine, Accepted) {
    const std::string ba = "b\na\n", ab = "a\nb\n";
    const std::string longin = std::string(70, 'l') + ".txt", longout = std::string(90, 'o');
    const std::vector<okcase> cases = {
        {{"in", "out"}, "in", ba, "\n", "out", ab},
        // Numbers: sign, blanks and tabs, trailing text, modulo 65536. A key
        // beyond every field or column compares nothing: the order stays.
        {{"/M;", "/F-1", "in", "out"}, "in", ba, KEYS + " Key 1 = 65535   \n", "out", ba},
        {{"/M;", "/F70000", "in", "out"}, "in", ba, KEYS + " Key 1 = 4464   \n", "out", ba},
        {{"/M;", "/T-65535", "in", "out"}, "in", ba, KEYS + " Key 3 =    1   \n", "out", ba},
        {{"/M;", "/F12abc", "/S \t+7", "in", "out"}, "in", ba,
         KEYS + " Key 1 =   12    Key 2 =    7   \n", "out", ba},
        // Letters in either case after / or -; the last value counts.
        {{"/M;", "/F9", "-f3", "/s4", "in", "out"}, "in", "1;9;b\n2;8;a\n",
         KEYS + " Key 1 =    3    Key 2 =    4   \n", "out", "2;8;a\n1;9;b\n"},
        {{"/M;", "/F3/S4", "in", "out"}, "in", "1;9;b\n2;8;a\n", KEYS + " Key 1 =    3   \n",
         "out", "2;8;a\n1;9;b\n"},
        // Field numbers have no limit; column keys up to 2047.
        {{"/M;", "/F2048", "in", "out"}, "in", ba, KEYS + " Key 1 = 2048   \n", "out", ba},
        {{"/N", "/F2047", "in", "out"}, "in", ba,
         COLUMNS + " Key 1 = 2047   \nWidth 1= 2047   \n", "out", ba},
        // A later /M with nothing after it leaves field mode, so /N is allowed.
        {{"/M,", "/M", "/N", "/F2", "in", "out"}, "in", "xb\nya\n",
         COLUMNS + " Key 1 =    2   \nWidth 1= 2047   \n", "out", "ya\nxb\n"},
        // The separator is upper-cased with the rest of its argument.
        {{"/mx", "/F2", "in", "out"}, "in", "bXa\naXb\nxa\n", KEYS + " Key 1 =    2   \n", "out",
         "xa\nbXa\naXb\n"},
        {{"/Rxyz", "in", "out"}, "in", ab, "Backwards sort order\n\n", "out", ba},
        // Binary widths, also past 65535; an offset equal to the width passes.
        {{"/W65538", "in", "out"}, "in", "bbaa", "Binary mode - record width is 2 bytes\n\n", "out",
         "aabb"},
        {{"/W2", "/F2", "in", "out"}, "in", "bbaa", "Binary mode - record width is 2 bytes\n\n",
         "out", "bbaa"},
        {{"/W2", "/B", "/R", "/O1", "/V", "in", "out"}, "in", "aabbcc", "", "out", "aaccbb"},
        {{"/N", "/F1", "/B", "/C", "/D", "/I", "/O0", "/R", "/V", "in", "out"}, "in", ba, "",
         "out", ba},
        // Files are opened under the names as typed.
        {{"in", "IN"}, "in", ba, "\n", "IN", ab, "names ignore case: IN is the input"},
        {{"/R", "--", "-in.txt", "-out.txt"}, "-in.txt", ab, "Backwards sort order\n\n",
         "-out.txt", ba},
        {{longin, longout}, longin, ba, "\n", longout, ab},
        // Names outside ASCII (UTF-8) open as typed; only a to z change case.
        {{"n\xc3\xa9.txt", "tri\xc3\xa9.txt"}, "n\xc3\xa9.txt", ba, "\n", "tri\xc3\xa9.txt", ab},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        if (onwindows() && c.notonwindows) continue;
        auto r = runzephra(c.args, {{c.in, c.input}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string head = BANNER + "Sorting file \"" + upper(c.in) + "\" into \"" +
                           upper(c.out) + "\"\n" + c.settings;
        if (!c.settings.empty()) {
            EXPECT_EQ(r.out.substr(0, head.size()), head);
        }
        EXPECT_NE(r.out.find(SORTED), std::string::npos);
        const std::string output = binaryargs(c.args) ? c.output : textfile(c.output);
        EXPECT_EQ(r.files, (fileset{{c.in, c.input}, {created(c.out), output}}));
    }
}

struct opencase {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
    bool windowsonly = false;
};

// Opening the files: the input first, then the refusal of an output that
// is the input, then the output. None of these shows the settings summary
// or changes a file.
TEST(CommandLine, OpeningFiles) {
    const std::string toolong = std::string(PATHMAX - 1, 'm');
    // Its output name, with ".BAK", takes PATHMAX - 1 bytes.
    const std::string derivedlongest = std::string(PATHMAX - 7, 'd') + "/n";
    const std::vector<opencase> cases = {
        {"missing input", {"missing.txt", "out.txt"}, 4, cantopen("MISSING.TXT")},
        {"missing input and output directory", {"missing.txt", "nodir/out.txt"}, 4,
         cantopen("MISSING.TXT")},
        {"name too long to open, held whole", {toolong, "out.txt"}, 4, cantopen(upper(toolong))},
        {"the longest output name derived", {derivedlongest}, 4, cantopen(upper(derivedlongest))},
        {"output in a missing directory", {"in.txt", "nodir/out.txt"}, 5,
         cantcreate("NODIR/OUT.TXT")},
        {"output is a directory", {"in.txt", "sub"}, 5, cantcreate("SUB")},
        {"output is the input", {"in.txt", "in.txt"}, 5, sameinput("IN.TXT")},
        {"output is the input through ./", {"./in.txt", "in.txt"}, 5, sameinput("IN.TXT")},
        {"output is the input through a directory", {"in.txt", "sub/../in.txt"}, 5,
         sameinput("SUB/../IN.TXT")},
        // Where names ignore case, the same letters in capitals name the input.
        {"output is the input in capitals", {"in.txt", "IN.TXT"}, 5, sameinput("IN.TXT"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.windowsonly && !onwindows()) continue;
        runsetup setup;
        setup.args = c.args;
        setup.files = {{"in.txt", "b\na\n"}};
        setup.dirs = {"sub"};
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.files, setup.files);
    }
}

// Links are followed when the output is compared with the input; names
// after "--" may be absolute. The files live in a directory of the test's
// own, named by absolute paths.
TEST(CommandLine, OutputThatIsTheInputThroughLinks) {
    if (onwindows()) GTEST_SKIP() << "Wine sees no Windows links; Unix paths work only under Wine";
    tempdir made("cli");
    ASSERT_FALSE(made.path.empty());
    const std::string dir = made.path, in = dir + "/in.txt";
    std::ofstream(in) << "b\na\n";
    ASSERT_EQ(link(in.c_str(), (dir + "/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("in.txt", (dir + "/soft.txt").c_str()), 0);
    for (const std::string &out : {in, dir + "/./in.txt", dir + "/hard.txt", dir + "/soft.txt"}) {
        SCOPED_TRACE(out);
        auto r = runzephra({"--", in, out});
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, sameinput(upper(out)));
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(slurp(in), "b\na\n");
    }
    const std::string soft = dir + "/soft.txt", out = dir + "/out.txt";
    auto r = runzephra({"--", soft, out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(out), "a\nb\n");
    const std::string head = BANNER + summary(upper(soft), upper(out));
    EXPECT_EQ(r.out.substr(0, head.size()), head);
}

struct streamcase {
    std::string name;
    std::string shell;  // runs the program, "$@", with its streams redirected
    std::vector<std::string> args;
    int code;
    fileset after;  // the files besides in.txt once it has ended
    std::string out, err;
    const char *notonwindows = nullptr;
};

// An output that is the regular file standard output or error writes to
// (the banner went there already) is refused before the summary, and
// neither file is touched again; a pipe or a device on standard output
// may be the output too. The program's streams are set by a shell, so
// that one test sees both.
TEST(CommandLine, OutputThatIsAStandardStream) {
    const std::string banner = textfile(BANNER);
    const std::vector<streamcase> cases = {
        {"standard output", "exec \"$@\" >out.txt", {"in.txt", "out.txt"}, 5,
         {{"out.txt", banner}}, "", standardstream("OUT.TXT")},
        {"standard output appended", "exec \"$@\" >>log", {"in.txt", "log"}, 5,
         {{"log", "earlier\n" + banner}}, "", standardstream("LOG")},
        {"standard error", "exec \"$@\" 2>err.txt", {"in.txt", "err.txt"}, 5,
         {{"err.txt", textfile(standardstream("ERR.TXT"))}}, BANNER, ""},
        {"standard output through a link", "ln -s out.txt lnk && exec \"$@\" >out.txt",
         {"in.txt", "lnk"}, 5, {{"lnk", "-> out.txt"}, {"out.txt", banner}}, "",
         standardstream("LNK"), "Wine sees no Windows links"},
        {"standard output a pipe", "{ \"$@\"; echo $? >rc; } | cat", {"--", "in.txt", "/dev/stdout"},
         0, {{"rc", "0\n"}},
         BANNER + summary("IN.TXT", "/DEV/STDOUT") + "\nReading... Sorting.... Writing... a\nb\nSorted!\a\n", "",
         "/dev/stdout is a Unix name"},
        {"standard output the null device", "exec \"$@\" >/dev/null", {"--", "in.txt", "/dev/null"}, 0,
         {}, "", "", "/dev/null is a Unix name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (onwindows() && c.notonwindows) continue;
        runsetup setup;
        setup.args = c.args;
        setup.files = {{"in.txt", "b\na\n"}, {"log", "earlier\n"}};
        setup.before = {"/bin/sh", "-c", c.shell, "sh"};
        auto r = runzephra(setup);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        fileset want = c.after;
        want.insert(setup.files.begin(), setup.files.end());
        EXPECT_EQ(r.files, want);
    }
}

// A closed standard output neither stops the sort nor receives a file.
TEST(CommandLine, ClosedStandardOutput) {
    runsetup setup;
    setup.args = {"/V", "in.txt", "out.txt"};
    setup.files = {{"in.txt", "b\na\n"}};
    setup.closestdout = true;
    auto r = runzephra(setup);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (fileset{{"in.txt", "b\na\n"}, {created("out.txt"), textfile("a\nb\n")}}));
}

// parseargs on a copy of the arguments, from the load-time settings; the
// globals are restored afterwards.
struct parsed {
    sortsettings opts;
    std::string in, out, intyped, outtyped;
};

parsed parse(std::vector<std::string> args) {
    const sortsettings kept = sortopts;
    settableopts = sortsettings{};
    inname[0] = outname[0] = intyped[0] = outtyped[0] = 0;
    args.insert(args.begin(), "zephra");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    parseargs(int16_t(args.size()), argv.data());
    parsed p{sortopts, inname, outname, intyped, outtyped};
    settableopts = kept;
    inname[0] = outname[0] = intyped[0] = outtyped[0] = 0;
    return p;
}

std::string describe(const parsed &p) {
    const sortsettings &o = p.opts;
    std::ostringstream s;
    s << "sep=" << int(o.separator) << " R" << int(o.reverse) << " I" << int(o.ignorews)
      << " O" << o.skipcount << " D" << int(o.dedupe) << " C" << int(o.nocase) << " B"
      << int(o.noblanks) << " V" << int(o.verbose) << " N" << int(o.columns) << " W"
      << o.recwidth << " out" << int(o.outgiven) << " keys";
    for (const keyspec &k : o.keys) s << " " << k.pos << "/" << k.width;
    s << " names " << p.in << "|" << p.out << "|" << p.intyped << "|" << p.outtyped;
    return s.str();
}

struct statecase {
    std::vector<std::string> args;
    std::string state;
};

const std::string W2047 = " keys 0/2047 0/2047 0/2047 0/2047 0/2047 names ";

// The scan: option letters, numbers, flags and names into the settings.
TEST(CommandLineUnit, ScanIntoSettings) {
    const std::string plain = "sep=0 R0 I0 O0 D0 C0 B0 V0 N0 W0 out0";
    const std::string longname = std::string(100, 'q');
    const std::vector<statecase> cases = {
        {{"data.txt"}, plain + W2047 + "DATA.TXT||data.txt|"},
        {{"-f3", "f"}, plain + " keys 3/2047 0/2047 0/2047 0/2047 0/2047 names F||f|"},
        {{"/f3", "/F5", "/F", "f"}, plain + W2047 + "F||f|"},
        {{"/F12abc", "/S \t+7", "/T-1", "/Q70000", "/P-65535", "f"},
         plain + " keys 12/2047 7/2047 65535/2047 4464/2047 1/2047 names F||f|"},
        {{"/F3/S4", "/Sxyz", "f"}, plain + " keys 3/2047 0/2047 0/2047 0/2047 0/2047 names F||f|"},
        {{"/M,", "/F1", "f"},
         "sep=44 R0 I0 O0 D0 C0 B0 V0 N0 W0 out0 keys 1/2047 0/2047 0/2047 0/2047 0/2047 names "
         "F||f|"},
        {{"/mx", "/F1", "f"},
         "sep=88 R0 I0 O0 D0 C0 B0 V0 N0 W0 out0 keys 1/2047 0/2047 0/2047 0/2047 0/2047 names "
         "F||f|"},
        {{"/M\t", "/F1", "f"},
         "sep=9 R0 I0 O0 D0 C0 B0 V0 N0 W0 out0 keys 1/2047 0/2047 0/2047 0/2047 0/2047 names "
         "F||f|"},
        {{"/M,", "/M", "f"}, plain + W2047 + "F||f|"},
        {{"/o7", "/Rxyz", "/b", "/C", "/d", "/I", "/v", "/Bno", "in", "Out"},
         "sep=0 R1 I1 O7 D1 C1 B1 V1 N0 W0 out1" + W2047 + "IN|OUT|in|Out"},
        {{"-in.txt", "x"}, "sep=0 R0 I1 O0 D0 C0 B0 V0 N0 W0 out0" + W2047 + "X||x|"},
        {{"/r", "--", "/abs/in", "-o"}, "sep=0 R1 I0 O0 D0 C0 B0 V0 N0 W0 out1" + W2047 +
                                            "/ABS/IN|-O|/abs/in|-o"},
        {{longname}, plain + W2047 + upper(longname) + "||" + longname + "|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(describe(parse(c.args)), c.state);
    }
}

// A switch character alone is the end of the option, and nothing after it
// is read: each argument is in an allocation of exactly its size, as the
// address sanitizer build then sees any byte read past it.
TEST(CommandLineUnit, LoneSwitchNotReadPastItsEnd) {
    for (const char *lone : {"/", "-"}) {
        SCOPED_TRACE(lone);
        EXPECT_EXIT(
            {
                std::vector<std::unique_ptr<char[]>> store;
                std::vector<char *> argv;
                for (const char *arg : {"zephra", "a", lone}) {
                    store.emplace_back(new char[std::strlen(arg) + 1]);
                    std::strcpy(store.back().get(), arg);
                    argv.push_back(store.back().get());
                }
                parseargs(int16_t(argv.size()), argv.data());
            },
            testing::ExitedWithCode(2), "Usage:");
    }
}

struct widthcase {
    std::vector<std::string> args;
    std::vector<unsigned> widths;
};

// Each key runs to the nearest marked position beyond it (keys, given or
// not, and the record width), else to the default width.
TEST(CommandLineUnit, KeyWidths) {
    const std::vector<widthcase> cases = {
        {{"/W80"}, {80, 80, 80, 80, 80}},
        {{"/W80", "/F10"}, {70, 10, 10, 10, 10}},
        {{"/W80", "/F50", "/S10"}, {30, 40, 10, 10, 10}},
        {{"/W80", "/F80"}, {80, 80, 80, 80, 80}},
        {{"/W65616", "/P79"}, {79, 79, 79, 79, 1}},
        {{"/N", "/F5", "/S20"}, {15, 2047, 5, 5, 5}},
        {{"/N", "/F5", "/S5"}, {2047, 2047, 5, 5, 5}},
        {{"/N", "/S10"}, {10, 2047, 10, 10, 10}},
        {{"/N", "/F20", "/S5"}, {2047, 15, 5, 5, 5}},
        {{"/N", "/F1", "/S2", "/T3", "/Q4", "/P5"}, {1, 1, 1, 1, 2047}},
        {{"/N", "/P2047", "/F1"}, {2046, 1, 1, 1, 2047}},
        {{"/M,", "/F2", "/S1"}, {2047, 2047, 2047, 2047, 2047}},
        {{"/F9", "/S3"}, {2047, 2047, 2047, 2047, 2047}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("f");
        SCOPED_TRACE(testing::PrintToString(args));
        parsed p = parse(args);
        std::vector<unsigned> widths;
        for (const keyspec &k : p.opts.keys) widths.push_back(k.width);
        EXPECT_EQ(widths, c.widths);
    }
}

}  // namespace
