// libFuzzer target for the comparisons, in process: two records and the
// settings from the data, the fast form that the sort and the merge call
// against the plain rule, with and without the key prefix in front of it.
// Each record lies at the very end of a block of
// exactly its size: the plain rule's without padding, the fast form's with
// the record heap's padding and nothing after it, so that the sanitizer
// sees any read past either. A case fails (abort) when the two differ in
// sign (field keys: in value, where no prefix decides) or in what they add
// to the compare counter, or when the word window finds a key's field
// elsewhere than the plain search.
//
// Byte 0: bit 0 /R, bit 1 /C, bit 2 /I, bits 3 and 4 the kind: whole
//         lines, field keys, column keys, binary records.
// Byte 1: the separator (field keys), or the record width less 1 (binary).
// Bytes 2 to 11: the five key positions, 16 bits each, low byte first.
// The rest: text records up to a NUL byte each (a newline is added),
//           binary records of the record width each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/args.h"
#include "common/settings.h"
#include "platform/heap.h"
#include "records/kinds.h"
#include "records/prefix.h"
#include "report/counters.h"

namespace {

constexpr size_t HEAD = 12;

void setsettings(const uint8_t *data) {
    settableopts = sortsettings{};
    settableopts.reverse = data[0] & 1;
    int kind = (data[0] >> 3) & 3;
    bool anykey = false;
    for (int k = 0; k < 5; k++) {
        settableopts.keys[k].pos = uint16_t(data[2 + 2 * k] | data[3 + 2 * k] << 8);
        settableopts.keys[k].width = MAXLINE;
    }
    if (kind == 3) {
        settableopts.recwidth = uint16_t(data[1] + 1);
        for (keyspec &key : settableopts.keys) key.pos %= settableopts.recwidth + 1;
        derivewidths();
        return;
    }
    settableopts.nocase = (data[0] >> 1) & 1;
    settableopts.ignorews = (data[0] >> 2) & 1;
    if (kind == 0) return;
    if (kind == 2) {
        settableopts.columns = 1;
        for (keyspec &key : settableopts.keys) key.pos %= MAXLINE + 1;
    }
    for (const keyspec &key : settableopts.keys) anykey = anykey || key.pos != 0;
    if (!anykey) settableopts.keys[0].pos = 1; // the command line asks for a key
    if (kind == 2) {
        derivewidths();
        return;
    }
    // The command line upper-cases the separator and takes 0 as none.
    unsigned char sep = data[1];
    if (sep >= 'a' && sep <= 'z') sep = static_cast<unsigned char>(sep - 'a' + 'A');
    settableopts.separator = sep ? sep : ',';
}

// The next record from the data: a line and its newline up to a NUL, at
// most as long as the record buffer allows, or recwidth bytes (zeros where
// the data ends).
std::string nextrecord(const uint8_t *&at, const uint8_t *end) {
    const char *p = reinterpret_cast<const char *>(at);
    size_t left = size_t(end - at);
    if (sortopts.recwidth) {
        size_t n = left < sortopts.recwidth ? left : sortopts.recwidth;
        at += n;
        std::string rec(p, n);
        rec.resize(sortopts.recwidth, '\0');
        return rec;
    }
    const void *nul = std::memchr(p, 0, left);
    size_t n = nul ? size_t(static_cast<const char *>(nul) - p) : left;
    at += nul ? n + 1 : n;
    std::string rec(p, n < MAXLINE - 2 ? n : MAXLINE - 2);
    return rec + "\n";
}

// A block of exactly the record's size, text records with their
// terminator, followed by pad bytes: separators in field mode, else 0xFF,
// since a block's padding may hold anything.
std::unique_ptr<char[]> place(const std::string &rec, size_t pad) {
    size_t size = rec.size() + (sortopts.recwidth ? 0 : 1);
    std::unique_ptr<char[]> block(new char[size + pad]());
    std::memcpy(block.get(), rec.data(), rec.size());
    std::memset(block.get() + size, sortopts.separator ? sortopts.separator : 0xFF, pad);
    return block;
}

[[noreturn]] void fail(const char *what, const uint8_t *data, const std::string &a,
                       const std::string &b, int plain, int fast) {
    std::fprintf(stderr, "\n==== fast comparison differs from the plain rule: %s (%d, %d)\n",
                 what, plain, fast);
    std::fprintf(stderr, "settings:");
    for (size_t i = 0; i < HEAD; i++) std::fprintf(stderr, " %02x", data[i]);
    for (const std::string *rec : {&a, &b}) {
        std::fprintf(stderr, "\nrecord:");
        for (unsigned char c : *rec) std::fprintf(stderr, " %02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

int sign(int v) { return (v > 0) - (v < 0); }

// The prefix a byte at a time, read from a block without padding: the key's
// first bytes as the rule sees them, each folded under /C, up to and
// with the byte that ends it (a field's separator or terminator), the
// first highest and zeros after; complemented under /R.
uint64_t bytewiseprefix(const char *rec, const compareplan &plan) {
    if (!plan.prefixed) return 0;
    const keyspec &key = sortopts.keys[0];
    size_t most = 8;
    bool fields = plan.kind == keykind::field;
    const char *s = rec;
    if (plan.kind == keykind::block) {
        s += key.pos;
        most = keybytes(key);
    } else {
        if (sortopts.ignorews) s = skipws(s);
        if (plan.kind == keykind::column) {
            s += strnlen(s, size_t(key.pos - 1));
            if (sortopts.ignorews) s = skipws(s);
            most = key.width;
        }
        if (fields)
            s = reinterpret_cast<const char *>(fieldstart(s, fieldskip(key.pos), sortopts.separator));
    }
    auto *p = reinterpret_cast<const unsigned char *>(s);
    if (most > 8) most = 8;
    uint64_t x = 0;
    size_t n = 0;
    while (n < most) {
        unsigned char c = p[n++];
        x = x << 8 | (plan.nocase && plan.kind != keykind::block ? fold(c) : c);
        if (plan.kind != keykind::block && (c == 0 || (fields && c == sortopts.separator))) break;
    }
    x = n == 0 ? 0 : x << (8 * (8 - n));
    return plan.reverse ? ~x : x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < HEAD) return 0;
    setsettings(data);
    const uint8_t *at = data + HEAD, *end = data + size;
    std::string a = nextrecord(at, end), b = nextrecord(at, end);
    std::unique_ptr<char[]> plain[2] = {place(a, 0), place(b, 0)};
    std::unique_ptr<char[]> padded[2] = {place(a, BLOCKPAD), place(b, BLOCKPAD)};
    activeplan = chooseplan(sortopts);
    const compareplan &plan = activeplan;
    comparefn rule = plan.rule;
    uint64_t prefix[2] = {keyprefix(padded[0].get(), plan), keyprefix(padded[1].get(), plan)};
    if (bytewiseprefix(plain[0].get(), plan) != prefix[0] ||
        bytewiseprefix(plain[1].get(), plan) != prefix[1])
        fail("prefix differs from the bytewise one", data, a, b, 0, 0);
    withfast(plan, [&](auto fast) {
        withshortcut(plan, fast, [&](auto shortcut) {
            for (int i = 0; i < 2; i++)
                for (int j = 0; j < 2; j++) {
                    const std::string &x = i ? b : a, &y = j ? b : a;
                    uint32_t before = compares;
                    int want = rule(plain[i].get(), plain[j].get());
                    uint32_t plaincount = compares - before;
                    before = compares;
                    int got = fast(padded[i].get(), padded[j].get());
                    uint32_t fastcount = compares - before;
                    if (sign(got) != sign(want)) fail("sign", data, x, y, want, got);
                    // Field keys give the difference of the deciding bytes.
                    if (sortopts.separator && got != want) fail("value", data, x, y, want, got);
                    if (fastcount != plaincount)
                        fail("compares", data, x, y, int(plaincount), int(fastcount));
                    before = compares;
                    got = shortcut(prefix[i], padded[i].get(), prefix[j], padded[j].get());
                    fastcount = compares - before;
                    if (sign(got) != sign(want)) fail("prefix's sign", data, x, y, want, got);
                    if (fastcount != plaincount)
                        fail("prefix's compares", data, x, y, int(plaincount), int(fastcount));
                }
        });
    });
    // The word window, the field search of machines without SSE2, at each
    // key's field of each record.
    for (int i = 0; i < 2 && sortopts.separator; i++)
        for (const keyspec &key : sortopts.keys) {
            unsigned k = fieldskip(key.pos);
            auto *p = reinterpret_cast<const unsigned char *>(plain[i].get());
            auto *q = reinterpret_cast<const unsigned char *>(padded[i].get());
            int want = int(fieldstart(plain[i].get(), k, sortopts.separator) - p);
            int got = int(windowfieldstart<wordwindow>(padded[i].get(), k, sortopts.separator) - q);
            if (got != want) fail("word window's field start", data, a, b, want, got);
        }
    return 0;
}
