// libFuzzer target for the text rules of Windows streams
// (platform/streamtext_win.cpp), built for the host with the streams'
// shared code (platform/stream.cpp) over a file in memory, whose reads and
// writes take pieces of sizes drawn from the data. What a stream delivers
// is checked against a plain reading of the rules: a text stream (work
// files included) ends at its first Ctrl-Z, a line ends at its LF, and a
// CR right before the LF goes with it; a line read that fills its buffer
// with a CR whose LF follows ends the line there. A binary stream passes
// every byte. Text written gets CR LF for each newline; binary passes.
//
// Byte 0: bit 0 binary, bit 1 a work file; the rest, with byte 1, seeds
//         the sizes of the raw reads and writes and of the record reads.
// The rest: the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/die.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/streamraw.h"

namespace {

std::string file, written;
size_t filepos;
uint32_t seed;

size_t draw(const size_t *table, size_t count) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return table[seed % count];
}

constexpr size_t PIECES[] = {1, 2, 3, 5, 8, 13, 64, 255, 1000, 2047, 2048, 5000};
size_t piece() { return draw(PIECES, sizeof PIECES / sizeof *PIECES); }

// The sizes a record read is given: the program's own (2047) most often.
constexpr size_t READS[] = {2, 3, 4, 7, 16, 100, 2047, 2047, 2047, 2047};
size_t readsize() { return draw(READS, sizeof READS / sizeof *READS); }

[[noreturn]] void fail(const char *what, const std::string &want, const std::string &got) {
    std::fprintf(stderr, "\n==== Windows text rules: %s\nwant (%zu):", what, want.size());
    for (unsigned char c : want) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\ngot (%zu):", got.size());
    for (unsigned char c : got) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

// The next line read of max - 1 bytes at most from raw at *pos, by the
// rules: it ends after the first newline or NUL.
std::string modelline(const std::string &raw, size_t *pos, size_t size) {
    size_t max = size - 1;
    std::string take = raw.substr(*pos, max);
    size_t nl = take.find_first_of(std::string("\n\0", 2));
    if (nl != std::string::npos && take[nl] == '\0') {
        *pos += nl + 1;
        return take.substr(0, nl + 1);
    }
    if (nl != std::string::npos) {
        std::string line = take.substr(0, nl + 1);
        *pos += nl + 1;
        if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
        return line;
    }
    *pos += take.size();
    if (take.size() == max && take.back() == '\r' && *pos < raw.size() && raw[*pos] == '\n') {
        take.back() = '\n';
        ++*pos;
    }
    return take;
}

} // namespace

// The file in memory, for the shared stream code.
int rawopen(const char *, bool writing) { return writing ? 4 : 3; }
long rawread(int, void *buf, size_t n) {
    size_t k = std::min({n, piece(), file.size() - filepos});
    std::memcpy(buf, file.data() + filepos, k);
    filepos += k;
    return long(k);
}
long rawwrite(int, const void *buf, size_t n) {
    size_t k = std::min(n, piece());
    written.append(static_cast<const char *>(buf), k);
    return long(k);
}
bool rawclose(int) { return true; }
bool rawempty(int) {
    written.clear();
    return true;
}
int createworkfile(const char *, int *kept) {
    *kept = 3;
    return 4;
}
bool rewindfile(int) { return true; }
// The stream code's one way out: memory for a stream's buffer running out.
void die(int code, const char *fmt, ...) {
    std::fprintf(stderr, "\n==== die(%d, %s)\n", code, fmt);
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    bool binary = data[0] & 1, own = data[0] & 2;
    seed = (uint32_t(data[0]) << 8 | data[1]) * 2654435761u | 1;
    file.assign(reinterpret_cast<const char *>(data) + 2, size - 2);
    filepos = 0;
    written.clear();
    const char *readmode = binary ? "rb" : "r", *writemode = binary ? "wb" : "w";
    int kept = -1;
    zstream *out = own ? screatework("run", writemode, &kept) : sopen("out", writemode, "out");
    zstream *in = own ? sreadwork(kept, readmode, "run") : sopen("in", readmode, "in");
    if (!in || !out) std::abort();
    if (!own && !binary && !stextkind(in)) fail("text input without CR LF", "", "");
    std::string raw = binary ? file : file.substr(0, file.find('\x1a'));
    std::string expectout;
    size_t pos = 0;
    char buf[2048];
    uint16_t num = 0;
    for (;;) {
        size_t n = readsize();
        std::string want, got;
        if (binary) {
            want = raw.substr(pos, n);
            pos += want.size();
            got.assign(buf, sread(in, buf, n));
        } else {
            want = modelline(raw, &pos, n);
            size_t k = sgets(in, buf, n);
            got.assign(buf, k);
            if (k && buf[k] != 0) fail("line read without its terminator", want, got);
        }
        if (got != want) fail(binary ? "block read" : "line read", want, got);
        if (want.empty()) {
            if (!in->eof || in->err) fail("end of input not marked", "", "");
            break;
        }
        bool ok = binary ? sputblock(out, buf, got.size(), num) : sputs(out, buf, got.size(), num);
        if (!ok) fail("write failed", "", "");
        num++;
        for (char c : got) expectout += !binary && c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    if (!sclose(out)) fail("close failed", "", "");
    sclose(in);
    if (written != expectout) fail("written", expectout, written);
    return 0;
}
