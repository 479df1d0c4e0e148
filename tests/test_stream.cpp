#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/settings.h"
#include "platform/stream.h"
#include "tests/harness.h"

namespace {

using lines = std::vector<std::string>;

// Bytes the stream reads from the file in one go.
constexpr size_t FILL = 256 * 1024;
const std::string CTRLZ = "\x1a";

// A temporary directory per test.
class StreamUnit : public ::testing::Test {
protected:
    tempdir made{"stream"};
    const std::string &dir = made.path;

    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    std::string file(const std::string &name, const std::string &data) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
};

struct readresult {
    lines got;
    bool eof, err, dos;
};

// Every line sgets gives with the line buffer's size.
readresult readlines(zstream *s) {
    readresult r{};
    char buf[MAXLINE];
    for (size_t n; (n = sgets(s, buf, sizeof buf)) > 0;) r.got.emplace_back(buf, n);
    r.eof = s->eof;
    r.err = s->err;
    r.dos = stextkind(s);
    sclose(s);
    return r;
}

// A DOS file whose byte at offset `at` is the CR of a CR LF: short lines
// up to a line that reaches that place.
std::string crlfat(size_t at, lines &want) {
    std::string text;
    while (text.size() + 100 < at) {
        std::string body(98, char('a' + want.size() % 26));
        text += body + "\r\n";
        want.push_back(body + "\n");
    }
    std::string body(at - text.size(), 'z');
    text += body + "\r\n";
    want.push_back(body + "\n");
    return text;
}

struct textcase {
    std::string name, input;
    lines want;
    bool dos;
};

TEST_F(StreamUnit, TextInputKindAndEndMark) {
    const std::string l2045(2045, 'x'), l2046(2046, 'x');
    std::vector<textcase> cases = {
        {"empty", "", {}, false},
        {"Unix keeps CR of a later CR LF", "a\nb\r\nc\r\n", {"a\n", "b\r\n", "c\r\n"}, false},
        {"first line end decides: DOS", "a\r\nb\nc\r\n", {"a\n", "b\n", "c\n"}, true},
        {"DOS blank first line", "\r\nb\r\n", {"\n", "b\n"}, true},
        {"bare CR is data in a DOS file", "a\r\nb\rc\r\r\n", {"a\n", "b\rc\r\n"}, true},
        {"empty first line is Unix", "\nb\r\n", {"\n", "b\r\n"}, false},
        {"no line end at all", "abc", {"abc"}, false},
        {"last Ctrl-Z dropped", "a\n" + CTRLZ, {"a\n"}, false},
        {"last Ctrl-Z dropped in DOS", "a\r\n" + CTRLZ, {"a\n"}, true},
        {"Ctrl-Z alone", CTRLZ, {}, false},
        {"Ctrl-Z ending an open line", "a\nb" + CTRLZ, {"a\n", "b"}, false},
        {"only the last of two Ctrl-Z", "a\n" + CTRLZ + CTRLZ, {"a\n", CTRLZ}, false},
        {"Ctrl-Z inside kept", "a" + CTRLZ + "b\n" + CTRLZ + "\n", {"a" + CTRLZ + "b\n", CTRLZ + "\n"}, false},
        // The line read stores at most 2046 bytes: a CR LF whose CR takes the
        // last place still ends a DOS line; in a Unix file that CR is data.
        {"DOS 2045 and CR LF", "a\r\n" + l2045 + "\r\nb\r\n", {"a\n", l2045 + "\n", "b\n"}, true},
        {"DOS 2046 and CR LF", "a\r\n" + l2046 + "\r\n", {"a\n", l2046, "\n"}, true},
        {"Unix 2045 and CR LF", "a\n" + l2045 + "\r\n", {"a\n", l2045 + "\r", "\n"}, false},
        {"DOS 2045, CR and Ctrl-Z", "a\r\n" + l2045 + "\r" + CTRLZ, {"a\n", l2045 + "\r"}, true},
    };
    // A CR LF split by a refill of the buffer, one where the CR also fills
    // the line's last place, and a Ctrl-Z held back at a buffer's end.
    {
        textcase c{"CR LF across a refill", "", {}, true};
        c.input = crlfat(FILL - 1, c.want) + "end\r\n";
        c.want.push_back("end\n");
        cases.push_back(c);
    }
    {
        textcase c{"CR LF across a refill at the line's limit", "", {}, true};
        c.input = crlfat(FILL - 2048, c.want);
        c.input += l2045 + "\r\n";
        c.want.push_back(l2045 + "\n");
        ASSERT_EQ(c.input.size(), FILL + 1);
        cases.push_back(c);
    }
    {
        textcase c{"Ctrl-Z at a buffer's end is data", "", {}, true};
        c.input = crlfat(FILL - 3, c.want);  // CR LF at FILL - 3, then the last line
        c.input += CTRLZ + "q\r\n";
        c.want.push_back(CTRLZ + "q\n");
        ASSERT_EQ(c.input[FILL - 1], '\x1a');
        cases.push_back(c);
    }
    {
        textcase c{"last Ctrl-Z after a full buffer", "", {}, true};
        c.input = crlfat(FILL - 3, c.want) + CTRLZ;
        ASSERT_EQ(c.input.size(), FILL);
        cases.push_back(c);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zstream *s = sopen(file("in.txt", c.input).c_str(), "r", "IN.TXT");
        ASSERT_NE(s, nullptr);
        auto r = readlines(s);
        EXPECT_TRUE(r.got == c.want) << r.got.size() << " lines";
        EXPECT_TRUE(r.eof);
        EXPECT_FALSE(r.err);
        EXPECT_EQ(r.dos, c.dos);
    }
}

// Binary streams and work files take every byte as it is: no CR LF
// translation, no end-of-file mark.
TEST_F(StreamUnit, BinaryAndWorkFilesUnchanged) {
    const std::string data = "a\r\nb\r\n" + CTRLZ + "\r\n" + CTRLZ;
    std::string path = file("in.dat", data);

    zstream *b = sopen(path.c_str(), "rb", "IN.DAT");
    ASSERT_NE(b, nullptr);
    char buf[64];
    EXPECT_EQ(sread(b, buf, 7), 7u);
    EXPECT_EQ(std::string(buf, 7), data.substr(0, 7));
    EXPECT_EQ(sread(b, buf, 7), 3u);  // the rest, Ctrl-Z included
    EXPECT_EQ(std::string(buf, 3), data.substr(7));
    EXPECT_FALSE(b->eof);
    EXPECT_EQ(sread(b, buf, 7), 0u);
    EXPECT_TRUE(b->eof);
    EXPECT_FALSE(stextkind(b));
    sclose(b);

    auto r = readlines(sreadwork(open(path.c_str(), O_RDONLY), "r", "IN.DAT"));
    EXPECT_FALSE(r.dos);
    EXPECT_TRUE(r.got == (lines{"a\r\n", "b\r\n", CTRLZ + "\r\n", CTRLZ}));
    EXPECT_TRUE(r.eof);
}

struct writecase {
    std::string name;
    bool dos, own;
    std::string mode, want;
};

// Newlines become CR LF only in text output of a DOS input; work files
// and binary output get the bytes as handed over.
TEST_F(StreamUnit, WriteTranslation) {
    const std::string rec = "a\r\n\nb" + CTRLZ + "\n";
    const std::vector<writecase> cases = {
        {"Unix text", false, false, "w", rec},
        {"DOS text", true, false, "w", "a\r\r\n\r\nb" + CTRLZ + "\r\n"},
        {"DOS work file", true, true, "w", rec},
        {"DOS binary", true, false, "wb", rec},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/out";
        int kept = -1;
        zstream *s = c.own ? screatework(path.c_str(), c.mode.c_str(), &kept)
                           : sopen(path.c_str(), c.mode.c_str(), "OUT");
        ASSERT_NE(s, nullptr);
        settextkind(s, c.dos);  // the input's kind, handed over
        bool ok = c.mode == "wb" ? sputblock(s, rec.data(), rec.size(), 0)
                                 : sputs(s, rec.data(), rec.size(), 0);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(sclose(s));
        if (kept >= 0) close(kept);
        EXPECT_EQ(slurp(path), c.want);
    }
}

// Many records through the write buffer arrive whole and in order.
TEST_F(StreamUnit, BufferedWritesKeepOrder) {
    for (const char *mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        std::string path = dir + "/out", want;
        zstream *s = sopen(path.c_str(), mode, "OUT");
        ASSERT_NE(s, nullptr);
        for (unsigned i = 0; i < 30000; i++) {
            std::string rec = std::to_string(i * 7919u) + "\n";
            rec.resize(9, '.');
            want += rec;
            bool ok = mode[1] ? sputblock(s, rec.data(), rec.size(), uint16_t(i))
                              : sputs(s, rec.data(), rec.size(), uint16_t(i));
            ASSERT_TRUE(ok);
        }
        EXPECT_TRUE(sclose(s));
        EXPECT_TRUE(slurp(path) == want);
    }
}

// A write that fails names the record it concerns: for text the last one
// handed to the stream, for binary the first that did not reach the file.
TEST_F(StreamUnit, FailedWriteNamesRecord) {
    for (const char *mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        zstream *s = sopen("/dev/full", mode, "/DEV/FULL");
        ASSERT_NE(s, nullptr);
        for (uint16_t num : {4, 5, 6}) {
            bool ok = mode[1] ? sputblock(s, "abcd", 4, num) : sputs(s, "ab\n", 3, num);
            EXPECT_TRUE(ok);  // still in the buffer
        }
        uint16_t failnum = 0;
        EXPECT_FALSE(sclose(s, &failnum));
        EXPECT_EQ(failnum, mode[1] ? 4 : 6);
    }
}

// A read that fails is an error, not the end of the input; a directory
// is no input at all.
TEST_F(StreamUnit, ReadErrorIsNotEnd) {
    mkdir((dir + "/sub").c_str(), 0755);
    for (const char *mode : {"r", "rb"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(sopen((dir + "/sub").c_str(), mode, "SUB"), nullptr);
        // Reading the process's own memory at offset 0 fails with an I/O error.
        zstream *s = sopen("/proc/self/mem", mode, "MEM");
        ASSERT_NE(s, nullptr);
        char buf[MAXLINE];
        size_t n = mode[1] ? sread(s, buf, 10) : sgets(s, buf, sizeof buf);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(s->err);
        EXPECT_FALSE(s->eof);
        sclose(s);
    }
}

// A stream whose buffer cannot be had ends the program with the memory
// message, not as a file that cannot be opened. The address space is held
// to a little more than the process uses, so the buffer's allocation fails.
TEST_F(StreamUnit, NoMemoryForTheBuffer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process itself when memory runs out";
#elif defined(ZEPHRA_EMULATED)
    GTEST_SKIP() << "qemu-user does not apply an address-space limit that its program sets";
#else
    std::string path = file("in", "a\n");
    auto openshort = [&path] {
        unsigned long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + 64 * 1024;
        rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        sopen(path.c_str(), "r", "IN");
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openshort(), testing::ExitedWithCode(1), "^ZEPHRA: Not enough memory\n$");
#endif
}

}  // namespace
