#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

struct layoutcase {
    std::vector<std::string> args;
    std::string settings;  // after the line of file names
    int code = 0;
    std::string next = "\nReading... ";  // what the run prints after the summary
};

const std::string KEYS = "Sorting by keys\n";
const std::string COLUMNS = "Sorting by columns\n";

// The settings summary, byte for byte, between the banner and the first
// progress word. The input is empty, so every mode accepts it.
TEST(Summary, Layouts) {
    const std::vector<layoutcase> cases = {
        {{}, "\n"},
        // Option lines in their fixed order, whatever the order typed.
        {{"/v", "/i", "/r", "/c", "/b", "/d"},
         "Removing duplicate lines\nRemoving blank lines\nCase insensitive sort\n"
         "Backwards sort order\nIgnore leading whitespace\nVerbose mode\n\n"},
        // Column keys: the widths on a line of their own; only the key-5
        // width piece ends its line, so no empty line follows otherwise.
        {{"/D", "/V", "/N", "/F1", "/S10"},
         "Removing duplicate lines\nVerbose mode\n" + COLUMNS +
             " Key 1 =    1    Key 2 =   10   \nWidth 1=    9   Width 2= 2047   \n"},
        {{"/N", "/F1", "/S2", "/T3", "/Q4", "/P5"},
         COLUMNS +
             " Key 1 =    1    Key 2 =    2    Key 3 =    3    Key 4 =    4    Key 5 =    5"
             "\nWidth 1=    1   Width 2=    1   Width 3=    1   Width 4=    1   Width 5= 2047\n\n"},
        {{"/N", "/F3", "/P9"},
         COLUMNS + " Key 1 =    3    Key 5 =    9\nWidth 1=    6   Width 5= 2047\n\n"},
        {{"/C", "/N", "/S4", "/F2"},
         "Case insensitive sort\n" + COLUMNS +
             " Key 1 =    2    Key 2 =    4   \nWidth 1=    2   Width 2= 2047   \n"},
        // Without key 1 the width pieces continue the key line.
        {{"/N", "/S10"}, COLUMNS + " Key 2 =   10   Width 2= 2047   \n"},
        // Field keys: listed, widths not shown.
        {{"/M,", "/F2", "/S1"}, KEYS + " Key 1 =    2    Key 2 =    1   \n"},
        {{"/M;", "/P7"}, KEYS + " Key 5 =    7\n"},
        {{"/M|", "/F12345"}, KEYS + " Key 1 = 12345   \n"},
        // Binary mode: no keys, the width with its singular or plural noun.
        {{"/W1"}, "Binary mode - record width is 1 byte\n\n"},
        {{"/W80", "/F10", "/R", "/V", "/B"},
         "Removing blank lines\nBackwards sort order\nVerbose mode\n"
         "Binary mode - record width is 80 bytes\n\n"},
        {{"/W2047"}, "Binary mode - record width is 2047 bytes\n\n"},
        // Shown before the pass-through, also when it then fails.
        {{"/O5"}, "\n", 6, "Skipping"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"in.txt", "out.txt"});
        auto r = runzephra(args, {{"in.txt", ""}});
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string want = BANNER + "Sorting file \"IN.TXT\" into \"OUT.TXT\"\n" +
                                 c.settings + c.next;
        EXPECT_EQ(r.out.substr(0, want.size()), want);
    }
}

// The names as they stand once the output is settled: upper-cased, the
// derived one included, long ones whole.
TEST(Summary, FileNames) {
    const std::string longname = std::string(80, 'x') + ".txt";
    struct namecase {
        std::vector<std::string> args;
        std::string in, line;
    };
    const std::vector<namecase> cases = {
        {{"data.txt"}, "data.txt", "Sorting file \"DATA.TXT\" into \"DATA.BAK\"\n"},
        {{"Mixed.Txt", "lower.out"}, "Mixed.Txt",
         "Sorting file \"MIXED.TXT\" into \"LOWER.OUT\"\n"},
        {{longname, longname + "2"}, longname,
         "Sorting file \"" + std::string(80, 'X') + ".TXT\" into \"" + std::string(80, 'X') +
             ".TXT2\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        auto r = runzephra(c.args, {{c.in, "a\n"}});
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string want = BANNER + c.line + "\n\nReading... ";
        EXPECT_EQ(r.out.substr(0, want.size()), want);
    }
}

}  // namespace
