// An output file that is there already: it keeps its bytes until the sort
// writes its first byte to it, so that a sort that fails before that
// leaves the earlier result as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

#include "records/input.h"
#include "tests/harness.h"

namespace {

using namespace std::string_literals;

// An earlier result, longer than any new one here, so that a tail left of
// it would show.
const std::string EARLIER = [] {
    std::string text;
    for (int i = 0; i < 40; i++) text += "an earlier result, line " + std::to_string(i) + "\n";
    return text;
}();

struct keptcase {
    std::string name;
    runsetup setup;
    std::string outfile;  // the file made with EARLIER first and checked after; none for a device
    int code;
    std::string err;
    std::optional<std::string> want = std::nullopt;  // what the output holds after; none: EARLIER
};

runsetup given(std::vector<std::string> args, fileset files) {
    runsetup s;
    s.args = std::move(args);
    s.files = std::move(files);
    return s;
}

runsetup noerrors(runsetup s) {
    s.closestderr = true;
    return s;
}

// The output a FIFO read by cat into the file "got", which holds what came
// through once the sort has ended (the shell's redirection empties it
// first, so what it held before does not count). A sort that never opens
// the FIFO leaves cat waiting for a writer, for ten seconds at most.
runsetup readfifo(runsetup s) {
    s.fifos = {"out.fifo"};
    s.before = {"/bin/sh", "-c", "timeout 10 cat out.fifo >got & \"$@\"; rc=$?; wait; exit $rc", "sh"};
    return s;
}

std::string lines(unsigned n) {
    std::string text;
    for (unsigned i = 0; i < n; i++) text += std::to_string((i * 7919u) % 1000003u) + "\n";
    return text;
}

std::vector<keptcase> keptcases() {
    const std::string over = "b\n" + std::string(2047, 'x') + "\n";
    const std::string tenbytes = "cccccccccc" "aaaaaaaaaa" "bbbbbbbbbb";
    const std::string list = created("list.BAK"), out = created("out.txt"), bin = created("out.bin");
    const std::string null = onwindows() ? "NUL" : "/dev/null";
    return {
        // Failures before the first byte: the earlier result stays whole.
        {"OverLongLine", given({"list.txt"}, {{"list.txt", over}}), list, 4,
         "ZEPHRA: Input line 1 exceeds 2047 characters.\n"},
        {"Nul", given({"in.txt", "out.txt"}, {{"in.txt", "a\nb\0c\n"s}}), out, 4,
         "ZEPHRA: Input line 1 contains a NUL character.\n"},
        // With standard error closed the message goes nowhere: no file
        // opened takes the stream's place.
        {"NulWithStandardErrorClosed", noerrors(given({"in.txt", "out.txt"}, {{"in.txt", "a\nb\0c\n"s}})),
         out, 4, ""},
        {"IncompleteBinaryRecord", given({"/W10", "in.bin", "out.bin"}, {{"in.bin", tenbytes + "dddd"}}), bin,
         4, "\nZEPHRA: Record 3 was incompletely read, only 4 of 10 bytes.\n"},
        {"TooManyRuns", given({"in.txt", "out.txt"}, {{"in.txt", lines(17 * MAXRECS)}}), out, 5,
         "ZEPHRA: Too many temporary files!  Can't sort.\n"},
        // A failure after the records passed through: they alone are left.
        {"PassedThroughThenOverLongLine", given({"/O1", "in.txt", "out.txt"}, {{"in.txt", "c\n" + over}}),
         out, 4, "ZEPHRA: Input line 1 exceeds 2047 characters.\n", textfile("c\n")},
        {"BinaryPassedThroughThenIncomplete",
         given({"/W10", "/O1", "in.bin", "out.bin"}, {{"in.bin", tenbytes + "d"}}), bin, 4,
         "\nZEPHRA: Record 2 was incompletely read, only 1 of 10 bytes.\n", "cccccccccc"},
        // Sorts that end well: the output holds their records alone.
        {"EmptyInput", given({"in.txt", "out.txt"}, {{"in.txt", ""}}), out, 0, "", ""},
        {"ShorterOutput", given({"in.txt", "out.txt"}, {{"in.txt", "b\na\n"}}), out, 0, "",
         textfile("a\nb\n")},
        {"ShorterBinaryOutput", given({"/W10", "in.bin", "out.bin"}, {{"in.bin", tenbytes}}), bin, 0, "",
         "aaaaaaaaaa" "bbbbbbbbbb" "cccccccccc"},
        // What is no regular file is written as it is, never cut: a FIFO,
        // whose reader gets the records, and the null device.
        {"Fifo", readfifo(given({"in.txt", "out.fifo"}, {{"in.txt", "b\na\n"}})), "got", 0, "",
         textfile("a\nb\n")},
        {"EmptyInputToFifo", readfifo(given({"in.txt", "out.fifo"}, {{"in.txt", ""}})), "got", 0, "", ""},
        {"NullDevice", given({"in.txt", "--", null}, {{"in.txt", "b\na\n"}}), "", 0, ""},
        {"EmptyInputToNullDevice", given({"in.txt", "--", null}, {{"in.txt", ""}}), "", 0, ""},
    };
}

// Valgrind does not start without a standard error (exit 127).
bool undervalgrind() {
    const char *wrapper = std::getenv("ZEPHRA_TEST_WRAPPER");
    return wrapper && std::strstr(wrapper, "valgrind");
}

TEST(Output, KeptUntilFirstWrite) {
    for (auto &c : keptcases()) {
        SCOPED_TRACE(c.name);
        if (c.setup.closestderr && undervalgrind()) continue;
        runsetup s = c.setup;
        if (!c.outfile.empty()) s.files[c.outfile] = EARLIER;
        auto r = runzephra(s);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        if (!c.outfile.empty()) {
            const std::string &left = r.files[c.outfile];
            EXPECT_TRUE(left == c.want.value_or(EARLIER)) << left.substr(0, 200);
        }
    }
}

// A hidden or a system file is refused as output on Windows, as the
// system refuses to replace one, and keeps its bytes. The attribute is set
// by the system's own attrib, run just before the sort.
TEST(Output, HiddenOrSystemFileRefused) {
    if (!onwindows()) GTEST_SKIP() << "a file is hidden or a system file on Windows only";
    for (const std::string attribute : {"+h", "+s"}) {
        SCOPED_TRACE(attribute);
        runsetup s = given({"in.txt", "out.txt"}, {{"in.txt", "b\na\n"}, {created("out.txt"), EARLIER}});
        std::string attrib;
        for (const auto &word : command("cmd.exe")) attrib += "'" + word + "' ";
        s.before = {"/bin/sh", "-c", attrib + "/c attrib " + attribute + " OUT.TXT >/dev/null 2>&1 && exec \"$@\"",
                    "sh"};
        auto r = runzephra(s);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, "ZEPHRA: Couldn't open file \"OUT.TXT\" for output.\n");
        EXPECT_TRUE(r.files[created("out.txt")] == EARLIER);
    }
}

// A file that cannot be cut: a memory file sealed against shrinking, which
// the program opens by its descriptor's name. The cut fails as a write
// would, with the write's message; nothing of the sort reaches the file.
TEST(Output, CutThatFails) {
    if (onwindows()) GTEST_SKIP() << "no file that refuses the cut";
    struct cutcase {
        std::string name;
        std::vector<std::string> options;
        std::string input, err;  // err: its leading part, up to the file's name
    };
    const std::vector<cutcase> cases = {
        {"TextAtTheClose", {}, "b\na\n", "ZEPHRA: Can't write line 2 in file "},
        {"BinaryAtTheClose", {"/W1"}, "ba", "ZEPHRA: Can't write record 1 in file "},
        {"NothingWritten", {}, "", "ZEPHRA: Can't write line 1 in file "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = memfd_create("earlier", MFD_ALLOW_SEALING);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, EARLIER.data(), EARLIER.size()), ssize_t(EARLIER.size()));
        ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        runsetup s = given(c.options, {{"in.txt", c.input}});
        s.args.insert(s.args.end(), {"in.txt", "--", path});
        auto r = runzephra(s);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, c.err + "/PROC/SELF/FD/" + std::to_string(fd) + "\n");
        std::string left(EARLIER.size() + 10, '\0');
        EXPECT_EQ(pread(fd, left.data(), left.size(), 0), ssize_t(EARLIER.size()));
        EXPECT_TRUE(left.substr(0, EARLIER.size()) == EARLIER);
        close(fd);
    }
}

}  // namespace
