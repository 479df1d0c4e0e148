// zephra.exe as batch files call it: real .BAT files run by cmd under
// Wine, their view of the exit codes, of the names a FOR loop hands on, of
// redirected output and of the work directory.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

#include "common/settings.h"
#include "tests/harness.h"

namespace {

// The Windows form of a Unix path, through Wine's drive Z:.
std::string onz(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// Lines in CR LF, as a batch file is written.
std::string crlf(const std::string &lines) {
    std::string out;
    for (char c : lines) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Runs body as TEST.BAT (added to setup's files) with cmd, zephra.exe on
// the PATH.
runresult runbatch(const std::string &body, runsetup &setup) {
    std::string exe = programpath();
    std::string head = "@ECHO OFF\nSET PATH=" + onz(exe.substr(0, exe.rfind('/'))) + ";%PATH%\n";
    setup.files["TEST.BAT"] = crlf(head + body);
    setup.exe = "cmd.exe";
    setup.args = {"/c", "TEST.BAT"};
    return runzephra(setup);
}

struct codecase {
    std::string args;
    int code;
};

// %ERRORLEVEL% holds the exit code, IF ERRORLEVEL n holds for every n up
// to it, and the batch ends with it. (Exit code 1, no memory for the
// work-file names, cannot be brought about from outside.)
TEST(Batch, ExitCodes) {
    if (!onwindows()) GTEST_SKIP() << "batch files are run by cmd, on Windows";
    const std::vector<codecase> cases = {
        {"IN.TXT OUT.TXT", 0}, {"", 2},
        {"DATA.BAK", 3},       {"MISSING.TXT", 4},
        {"IN.TXT NODIR\\OUT.TXT", 5}, {"IN.TXT /N /F2048", 6},
    };
    std::string tests;
    for (int n = 1; n <= 7; n++)
        tests += "IF ERRORLEVEL " + std::to_string(n) + " ECHO " + std::to_string(n) + "\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        runsetup setup;
        setup.files = {{"IN.TXT", "b\na\n"}, {"DATA.BAK", "b\na\n"}};
        auto r = runbatch("ZEPHRA " + c.args + " >NUL 2>NUL\nECHO %ERRORLEVEL%\n" + tests +
                              "IF NOT ERRORLEVEL 1 ECHO none\n",
                          setup);
        std::string want = std::to_string(c.code) + "\n";
        for (int n = 1; n <= c.code; n++) want += std::to_string(n) + "\n";
        if (c.code == 0) want += "none\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, c.code) << "the batch's own exit code";
    }
}

// A full batch and then a line too long: run 0 is written and stays where
// the work directory put it.
std::string runthenfail() {
    std::string text;
    for (int i = 0; i < MAXRECS; i++) text += "line" + std::to_string(MAXRECS - i) + "\r\n";
    return text + std::string(3000, 'x') + "\r\n";
}

// The work files, taken out of files, with the process id as '#'.
std::vector<std::string> takeworkfiles(fileset &files) {
    static const std::regex name("(.*/)?SRT[0-9]{5,}(\\.[0-9]{3})");
    std::vector<std::string> found;
    for (auto it = files.begin(); it != files.end();) {
        std::smatch m;
        if (!std::regex_match(it->first, m, name)) {
            ++it;
            continue;
        }
        found.push_back(m[1].str() + "SRT#" + m[2].str());
        it = files.erase(it);
    }
    return found;
}

struct batchcase {
    std::string name;
    std::string body;          // TEST.BAT after the lines that put zephra on the PATH
    fileset files;             // the files made before
    std::vector<std::string> dirs;
    std::string drives;
    std::string out;           // what cmd writes on standard output
    fileset made;              // files the batch makes, besides work files
    std::optional<std::string> workfile;  // where run 0 must lie, if the sort fails
};

const std::string UE = "\xC3\xBC";  // ü in UTF-8

TEST(Batch, AsUsersWriteThem) {
    if (!onwindows()) GTEST_SKIP() << "batch files are run by cmd, on Windows";
    const std::string sorted = "\r\nReading... Sorting.... Writing... Sorted!\a\r\n";
    const std::string banner = crlf(BANNER);
    const std::string failing = runthenfail();
    const std::string sortfails = "ZEPHRA IN.TXT OUT.TXT >NUL 2>NUL\nECHO %ERRORLEVEL%\n";
    const std::string windowstemp = "SET TMP=%CD%\\AppData\\Local\\Temp\nSET TEMP=%TMP%\n";
    const std::vector<batchcase> cases = {
        // Each name in quotes: spaces and a letter outside ASCII reach the
        // program whole; the output names are cut at whole characters.
        {"FOR over names with spaces",
         "FOR %%F IN (*.TXT) DO ZEPHRA \"%%F\" >NUL\nECHO %ERRORLEVEL%\n",
         {{"My Notes.txt", "b\r\na\r\n"},
          {"Notes f" + UE + "r Anna.txt", "d\r\nc\r\n"},
          {"x.txt", "f\r\ne\r\n"}},
         {}, "", "0\n",
         {{"MY NOTES.BAK", "a\r\nb\r\n"},
          {"NOTES F" + UE + ".BAK", "c\r\nd\r\n"},
          {"X.BAK", "e\r\nf\r\n"}},
         std::nullopt},
        // Standard output and error into files: every line in CR LF.
        {"output redirected",
         "ZEPHRA IN.TXT OUT.TXT > LOG.TXT\nZEPHRA MISSING.TXT >> LOG.TXT 2> ERR.TXT\n",
         {{"IN.TXT", "b\r\na\r\n"}}, {}, "", "",
         {{"OUT.TXT", "a\r\nb\r\n"},
          {"LOG.TXT", banner + crlf(summary("IN.TXT", "OUT.TXT")) + sorted + banner},
          {"ERR.TXT", "ZEPHRA: Can't open file \"MISSING.TXT\" for input.\r\n"}},
         std::nullopt},
        // The file that standard output or error goes to is no outfile:
        // refused, and it holds the banner or the message alone.
        {"outfile that the output goes to",
         "ZEPHRA IN.TXT LOG.TXT > LOG.TXT 2>NUL\nECHO %ERRORLEVEL%\n"
         "ZEPHRA IN.TXT ERR.TXT >NUL 2> ERR.TXT\nECHO %ERRORLEVEL%\n",
         {{"IN.TXT", "b\r\na\r\n"}}, {}, "", "5\n5\n",
         {{"LOG.TXT", banner},
          {"ERR.TXT", "ZEPHRA: Output file \"ERR.TXT\" is also standard output or standard error.\r\n"}},
         std::nullopt},
        // A tab in quotes is one argument with the option; by field 2.
        {"tab separator in quotes", "ZEPHRA IN.TXT OUT.TXT \"/M\t\" /F2 >NUL\n",
         {{"IN.TXT", "a\tz\r\nb\ty\r\n"}}, {}, "", "", {{"OUT.TXT", "b\ty\r\na\tz\r\n"}},
         std::nullopt},
        {"ZEPTEMP on another drive", "SET ZEPTEMP=D:\\WORK\\\n" + sortfails,
         {{"IN.TXT", failing}}, {"work"}, "D=.", "4\n", {{"OUT.TXT", ""}}, "work/"},
        // Windows sets TMP and TEMP without a closing backslash: the work
        // files go to the directory above, unless ZEPTEMP adds one.
        {"TMP and TEMP as Windows sets them", windowstemp + sortfails, {{"IN.TXT", failing}},
         {"AppData/Local/Temp"}, "", "4\n", {{"OUT.TXT", ""}}, "AppData/Local/"},
        {"ZEPTEMP=%TEMP%\\", windowstemp + "SET ZEPTEMP=%TEMP%\\\n" + sortfails,
         {{"IN.TXT", failing}}, {"AppData/Local/Temp"}, "", "4\n", {{"OUT.TXT", ""}},
         "AppData/Local/Temp/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runsetup setup;
        setup.files = c.files;
        setup.dirs = c.dirs;
        setup.drives = c.drives;
        auto r = runbatch(c.body, setup);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        fileset want = setup.files;
        want.insert(c.made.begin(), c.made.end());
        std::vector<std::string> work = takeworkfiles(r.files);
        EXPECT_EQ(r.files, want);
        EXPECT_EQ(work, c.workfile ? std::vector<std::string>{*c.workfile + "SRT#.000"}
                                   : std::vector<std::string>{});
    }
}

// The lines of README.txt from the one that begins with first to the one
// that begins with last, as a batch file holds them: without the two
// blanks of the README's indent.
std::string readmelines(const std::string &first, const std::string &last) {
    std::istringstream readme(slurp(ZEPHRA_WINDOWS_README));
    std::string line, lines;
    bool in = false;
    while (std::getline(readme, line)) {
        in = in || line.rfind("  " + first, 0) == 0;
        if (!in) continue;
        lines += line.substr(2) + "\n";
        if (line.rfind("  " + last, 0) == 0) return lines;
    }
    return "";
}

struct readmecase {
    std::string name;
    const std::string &body;  // lines of the README
    fileset files;
    std::vector<std::string> dirs;
    std::string out;  // what cmd writes on standard output
    fileset made;     // files the batch makes that must hold these bytes
    bool usage = false;  // out holds the usage text too, before or after the rest
};

// The README's examples, taken from README.txt and run as it tells: the
// batch example from C:\DATA, in the branches that the sort's own
// failures take (not Ctrl-C's: nothing here can interrupt a program that
// cmd has started), its FOR loop, the usage text paged, and the log that
// PowerShell leaves to cmd.
TEST(Batch, ReadmeExamplesDoWhatTheySay) {
    if (!onwindows()) GTEST_SKIP() << "batch files are run by cmd, on Windows";
    // runbatch gives the batch its own @ECHO OFF.
    const std::string example = [] {
        std::string lines = readmelines("@ECHO OFF", ":END");
        return lines.substr(lines.find('\n') + 1);
    }();
    const std::string loop = readmelines("FOR %%F IN (*.TXT) DO (", ")");
    const std::string paged = readmelines("zephra /? 2>&1 | more", "zephra /? 2>&1 | more");
    const std::string logged = readmelines("  cmd /c \"zephra", "  cmd /c \"zephra");
    const std::string bar = readmelines("zephra TABLE.TXT OUT.TXT \"/M|\"", "zephra TABLE.TXT OUT.TXT \"/M|\"");
    for (const std::string *lines : {&example, &loop, &paged, &logged, &bar}) ASSERT_NE(*lines, "");
    const std::string quietbar = bar.substr(0, bar.size() - 1) + " >NUL\n";
    const std::string orders = "o1;bob;2024\r\no2;al;2023\r\no3;bob;2022\r\n";
    const std::vector<readmecase> cases = {
        {"sorted", example, {{"ORDERS.TXT", orders}}, {}, "Orders sorted.\n",
         {{"ORDERS.SRT", "o2;al;2023\r\no1;bob;2024\r\no3;bob;2022\r\n"}}},
        {"exit 4", example, {{"ORDERS.TXT", "a;b\r\n" + std::string(2046, 'x') + "\r\n"}}, {},
         "Could not read ORDERS.TXT or a work file, or a line is too long or\n"
         "holds a NUL character. See SORT.LOG.\n",
         {}},
        {"exit 5", example, {{"ORDERS.TXT", orders}}, {"ORDERS.SRT"},
         "Could not make or write ORDERS.SRT or a work file (a full disk, a\n"
         "missing folder, no right to write there, more than 16 work files),\n"
         "or ORDERS.SRT names ORDERS.TXT. See SORT.LOG.\n",
         {}},
        // Every name reaches zephra as a name, the one that begins with -
        // too; the failure is reported, and the loop goes on.
        {"FOR loop", loop,
         {{"-draft.txt", "b\r\na\r\n"}, {"My Notes.txt", "d\r\nc\r\n"},
          {"bad.txt", std::string(3000, 'x') + "\r\n"}, {"zz.txt", "f\r\ne\r\n"}},
         {}, "bad.txt was not sorted.\n",
         {{"-DRAFT.SRT", "a\r\nb\r\n"}, {"MY NOTES.SRT", "c\r\nd\r\n"},
          {"ZZ.SRT", "e\r\nf\r\n"}}},
        // A | in quotes is the separator, not a pipe: by field 2.
        {"separator |", quietbar, {{"TABLE.TXT", "b|2\r\na|1\r\nc|0\r\n"}}, {}, "",
         {{"OUT.TXT", "c|0\r\na|1\r\nb|2\r\n"}}},
        // The usage text and the banner, both through the pipe.
        {"usage paged", paged, {}, {}, BANNER, {}, true},
        // Written as cmd writes it: CR LF, the message as it is (here
        // NAMES.TXT is missing).
        {"log through cmd", logged, {}, {}, "",
         {{"SORT.LOG", crlf(BANNER + "ZEPHRA: Can't open file \"NAMES.TXT\" for input.\n")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runsetup setup;
        setup.files = c.files;
        setup.dirs = c.dirs;
        if (&c.body == &example) setup.drives = "C/DATA=.";
        if (&c.body == &example || &c.body == &loop) setup.env = {{"TEMP", "C:\\TEMP"}};
        auto r = runbatch(c.body, setup);
        if (c.usage) {
            size_t at = r.out.find(USAGE);
            ASSERT_NE(at, std::string::npos) << r.out;
            r.out.erase(at, USAGE.size());
        }
        EXPECT_EQ(r.out, c.out);
        for (const auto &[name, bytes] : c.made) EXPECT_EQ(r.files[name], bytes) << name;
    }
}

}  // namespace
