// A plain model of a whole run of the program, for the fuzz targets to
// check it against: what it should print on standard output and standard
// error, its exit code, and the output file's bytes. It shares
// no code with the program: its own table of options, its own names, its
// own comparisons, and the batch sort and the merge step by step on
// strings, so that it knows every count of the statistics but the times.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace model {

// The kinds of the places in the model's stdout where the program prints
// what depends on the clock: a time, and the rate.
enum class hole { time, rate };

// What a case sets up for the program.
struct world {
    std::vector<std::string> args;           // the arguments after the program's name
    std::string input;                       // the input file's bytes
    bool inputexists = false;                // the first name is a regular file
    std::set<std::string> dirs;              // directories in the case's directory
    std::map<std::string, std::string> env;  // ZEPTEMP, TMP, TEMP where set
    // Only the work files' names use it, so opening gives the same answer while it is still 0.
    long pid = 0;
    size_t budget = SIZE_MAX;  // bytes of record blocks allowed
    size_t maxrecs = 12288;    // slots of the record table
    bool outputexists = false; // the output's name holds a regular file already,
    std::string earlier;       // with these bytes
};

// Filled in step by step by detail::run. After a failure it holds what was printed and written up
// to that point, with the exit code that stop carried.
struct result {
    int code = 0;
    std::string out, err;                        // standard output (less the holes), standard error
    std::vector<std::pair<size_t, hole>> holes;  // where in out, in order
    std::string output;   // what the output file holds at the end
    bool opened = false;  // whether the output was opened (else it is left alone)
    bool cut = false;     // whether its earlier bytes are gone: at its first write, or at the end
    std::string outname;  // its name, as it is opened
};

namespace detail {

// A text record, its newline counted, has at most LINEBUF - 1 = 2046 bytes, so 2045 before the
// newline.
constexpr size_t LINEBUF = 2047;
constexpr int RUNS = 16;
const char *const PFX = "ZEPHRA: ";

// Thrown by die and usage to leave the run from any depth, and caught in simulate. The message is
// in r.err before the throw.
struct stop {
    int code;
};

// pos 0 means that the key was not given. parse works out width under /N or /W only; otherwise
// 2047 stays and no comparison reads it.
struct key {
    uint16_t pos = 0, width = 2047;
};

struct options {
    bool flag[256] = {};  // B C D I N R V, by letter
    key keys[5];
    uint16_t skip = 0, width = 0;
    unsigned char sep = 0;
    bool on(char c) const { return flag[static_cast<unsigned char>(c)]; }
};

// Kept in 64 bits, but stats prints them cut to 32. Records passed over by /O enter none of them.
struct counts {
    uint64_t read = 0, blanks = 0, dupes = 0, exchanges = 0, compares = 0;
};

inline std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *f, ...) {
    va_list ap, again;
    va_start(ap, f);
    va_copy(again, ap);
    // The first call only measures, and uses up ap, hence the copy for the second.
    std::string text(size_t(std::vsnprintf(nullptr, 0, f, ap)), '\0');
    std::vsnprintf(text.data(), text.size() + 1, f, again);
    va_end(again);
    va_end(ap);
    return text;
}

inline std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

// One simulated run, used once. whole goes through open, cutinput, summary, the skipped records,
// sortfile and stats, which share r, o and n; open, the skipping and sortfile may leave early by
// throwing stop.
struct run {
    const world &w;
    result r;
    options o;
    std::string intyped, outtyped, inshown, outshown;
    bool outgiven = false;
    counts n;
    // input
    std::vector<std::string> recs;                    // the input's records as read, in order
    size_t next = 0;                                  // the next record to read
    enum { none, nul, toolong, partial } bad = none;  // what ends the input after recs
    std::string badtail;                              // the partial binary record
    bool dos = false;
    size_t heapused = 0;
    size_t bufsize() const { return o.width ? o.width : LINEBUF; }

    // Keeps a reference, so the world must outlive the run.
    explicit run(const world &wd) : w(wd) {}

    [[noreturn]] void die(int code, const std::string &msg) {
        r.err += msg;
        throw stop{code};
    }

    [[noreturn]] void usage() {
        r.err += std::string("Usage:\t") + PFX + " <infile> [<outfile>] [<options>]\n" +
                 "\tif <outfile> is unspecified, <infile> will be rewritten as .BAK\n\n"
                 "\t<options> are:\n"
                 "\t\t/F# specify first key field number\n"
                 "\t\t/S# specify second key field number\n"
                 "\t\t/T# specify third key field number\n"
                 "\t\t/Q# specify fourth key field number\n"
                 "\t\t/P# specify fifth key field number\n"
                 "\t\t/Mc specify field separation character\n"
                 "\t\t/N  reguard key numbers as column numbers\n\n"
                 "\t\t/B  remove blank lines\n"
                 "\t\t/C  case insensitive sort\n"
                 "\t\t/D  remove duplicate lines\n"
                 "\t\t/I  ignore leading whitespace\n"
                 "\t\t/On leave first n records of file in order\n"
                 "\t\t/R  sort in reverse order\n"
                 "\t\t/V  display sort stats\n"
                 "\t\t/W# specify record width and use binary mode";
        throw stop{2};
    }

    // ---- the command line
    static uint16_t number(const std::string &a) {
        size_t i = 2;
        while (i < a.size() && (a[i] == ' ' || a[i] == '\t')) i++;
        bool neg = false;
        if (i < a.size() && (a[i] == '+' || a[i] == '-')) neg = a[i++] == '-';
        // Held to 16 bits at every digit, so a long number wraps: /F65537 gives 1. A minus sign
        // wraps too, /F-1 giving 65535, and no digits at all give 0.
        uint32_t v = 0;
        for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; i++)
            v = (v * 10 + unsigned(a[i] - '0')) & 0xFFFF;
        return uint16_t(neg ? (0x10000 - v) & 0xFFFF : v);
    }

    void option(std::string a) {
        // The whole argument is raised, the separator included: /Ma separates at 'A', not at 'a'.
        a = upper(a);
        if (a.size() < 2) usage();
        static const std::string flags = "BCDINRV", keyletters = "FSTQP";
        char c = a[1];
        if (flags.find(c) != std::string::npos) {
            o.flag[static_cast<unsigned char>(c)] = true;
        } else if (size_t k = keyletters.find(c); k != std::string::npos) {
            // The letter's place in FSTQP is the key's index, so /Q sets keys[3]. A repeated
            // option replaces the earlier value.
            o.keys[k].pos = number(a);
        } else if (c == 'O') {
            o.skip = number(a);
        } else if (c == 'W') {
            o.width = number(a);
        } else if (c == 'M') {
            o.sep = a.size() > 2 ? static_cast<unsigned char>(a[2]) : 0;
        } else {
            usage();
        }
    }

    // The order of the checks decides which message a command line with several errors gets, so
    // moving one changes the result.
    void parse() {
        int names = 0;
        bool ended = false;
        for (const std::string &a : w.args) {
            // Only the first -- ends the options; a second one is a file name.
            if (!ended && a == "--") {
                ended = true;
            } else if (!ended && !a.empty() && (a[0] == '/' || a[0] == '-')) {
                option(a);
            } else {
                if (names == 2 || a.size() >= 4096) usage();
                (names == 0 ? intyped : outtyped) = a;
                (names == 0 ? inshown : outshown) = upper(a);
                // Kept apart from outtyped, since an empty second name is still given: names then
                // makes no .BAK name, and open refuses the empty one.
                if (names == 1) outgiven = true;
                names++;
            }
        }
        struct pair {
            char x, y;
            const char *text;
        };
        // The first pair that matches gives the message: with /N, /M and /W all set it is "/N and
        // /M".
        static const pair pairs[] = {{'N', 'M', "/N and /M"}, {'M', 'W', "/M and /W"},
                                     {'W', 'N', "/W and /N"}, {'W', 'D', "/W and /D"},
                                     {'W', 'I', "/W and /I"}, {'W', 'C', "/W and /C"}};
        auto given = [&](char c) {
            if (c == 'M') return o.sep != 0;
            if (c == 'W') return o.width != 0;
            return o.on(c);
        };
        for (const pair &p : pairs)
            if (given(p.x) && given(p.y)) die(2, fmt("%sCan't have both %s\n", PFX, p.text));
        bool anykey = false;
        for (const key &k : o.keys) {
            if (o.width && k.pos > o.width)
                die(2, fmt("%skey offset is greater than recwidth.\n", PFX));
            anykey = anykey || k.pos;
        }
        if (!anykey && (o.on('N') || o.sep))
            die(2, fmt("%smust have at least one field with /N or /M\n", PFX));
        // Comes after the option checks, so options that conflict are reported even when no file
        // is named.
        if (names == 0) usage();
        if (!o.on('N') && !o.width) return;
        if (o.width > LINEBUF) die(6, fmt("%srecwidth is wider than maximum record length\n", PFX));
        static const char *const ord[5] = {"first", "second", "third", "fourth", "fifth"};
        for (int k = 0; k < 5; k++)
            if (o.keys[k].pos > LINEBUF)
                die(6, fmt("%s%skey is wider than maximum record length\n", PFX, ord[k]));
        // A key runs up to the next greater position of any key. /N /F3 /S1 gives the marks 0, 1
        // and 3: the second key gets width 2, and the first, with no mark above it, 2047. /W10 /F2
        // gives 0, 2 and 10, so the first key gets width 8.
        std::set<unsigned> marks;
        for (const key &k : o.keys) marks.insert(k.pos);
        if (o.width) marks.insert(o.width);
        for (key &k : o.keys) {
            // upper_bound wants a strictly greater mark, so keys at the same position get the same
            // width and none gets 0.
            auto m = marks.upper_bound(k.pos);
            k.width = m == marks.end() ? (o.width ? o.width : LINEBUF) : uint16_t(*m - k.pos);
        }
    }

    // ---- names
    struct parts {
        // drive keeps its colon, dir its last separator and ext its dot.
        std::string drive, dir, base, ext;
    };
    // The length of the well-formed UTF-8 character at t[i], decoded; 0
    // when none starts there.
    static size_t u8len(const std::string &t, size_t i) {
        unsigned char c = t[i];
        // The leading bits of the first byte give the length; a continuation byte, or one from
        // 0xF8 up, gives 0.
        size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        if (!n || i + n > t.size()) return 0;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            unsigned char d = t[i + k];
            if ((d & 0xC0) != 0x80) return 0;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms, surrogates and values past U+10FFFF are not well formed: C0 80 decodes
        // to 0, below the 0x80 that two bytes must reach.
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return n;
    }
    // The first n characters of t: UTF-8 ones when the whole path is UTF-8.
    static std::string first(const std::string &t, size_t n, bool utf8) {
        if (!utf8) return t.substr(0, n);
        // u8len gives no 0 here, because split cuts a valid path only beside ASCII bytes, never
        // inside a character.
        size_t end = 0;
        while (n-- && end < t.size()) end += u8len(t, end);
        return t.substr(0, end);
    }
    static parts split(std::string p) {
        parts s;
        bool utf8 = true;
        // Tests the whole path before any cut: one bad byte in the directory makes the base and
        // the extension count in bytes too.
        for (size_t i = 0, n; utf8 && i < p.size(); i += n) utf8 = (n = u8len(p, i)) != 0;
        if (p.size() >= 2 && p[1] == ':') {
            s.drive = p.substr(0, 2);
            p = p.substr(2);
        }
        size_t sep = p.find_last_of("/\\"), dot = p.rfind('.');
        size_t b = sep == std::string::npos ? 0 : sep + 1;
        s.dir = p.substr(0, b);
        // A dot before the last separator belongs to the directory: a.b/c has no extension.
        bool ext = dot != std::string::npos && dot >= b;
        // Eight characters of the base are kept, and of the extension the dot and three more:
        // longfilename.text becomes longfile.tex.
        s.base = first(p.substr(b, (ext ? dot : p.size()) - b), 8, utf8);
        if (ext) s.ext = first(p.substr(dot), 4, utf8);
        return s;
    }
    static std::string join(const parts &s) {
        std::string p;
        if (!s.drive.empty()) p += s.drive.substr(0, 1) + ":";
        if (!s.dir.empty()) p += s.dir + (s.dir.back() == '/' || s.dir.back() == '\\' ? "" : "/");
        p += s.base;
        if (!s.ext.empty()) p += (s.ext[0] == '.' ? "" : ".") + s.ext;
        return p;
    }

    void names() {
        parts in = split(intyped);
        // The extension is already cut to four characters, so x.bakery is refused as x.bak is.
        if (upper(in.ext) == ".BAK") die(3, fmt("%sCan't sort a file with extention .BAK\n", PFX));
        if (!outgiven) {
            // Built from the cut base name: longfilename.txt gives longfile.BAK.
            outtyped = join({in.drive, in.dir, in.base, ".BAK"});
            // The added extension can take a name that parse let through past the limit.
            if (outtyped.size() >= 4096) usage();
            outshown = upper(outtyped);
        }
        wk = in;
        // The first variable that is set decides, even when empty, and the later ones are not
        // looked at. With none set, the work files go to the input's drive and directory.
        for (const char *var : {"ZEPTEMP", "TMP", "TEMP"}) {
            auto e = w.env.find(var);
            if (e == w.env.end()) continue;
            // Only what ends in a separator counts as a directory: W.D/ sends the work files
            // there, while W.D is read as a file name and leaves dir empty.
            parts v = split(e->second);
            wk.drive = v.drive;
            wk.dir = v.dir;
            break;
        }
        // At least five digits, filled up with zeros: process 42 and run 0 make SRT00042.000.
        wk.base = fmt("SRT%5.5ld", w.pid);
    }
    parts wk;  // the work files' names, less their extension
    // The name of work file k, made when a run needs it.
    std::string workname(size_t k) {
        wk.ext = fmt(".%3.3d", int(k));
        return join(wk);
    }

    // ---- the input, cut into records up front; a bad record ends it
    void cutinput() {
        std::string d = w.input;
        if (o.width) {
            size_t at = 0;
            for (; at + o.width <= d.size(); at += o.width) recs.push_back(d.substr(at, o.width));
            // Kept aside, not reported yet: the whole records before it are still handed out, and
            // read fails only on reaching it.
            if (at < d.size()) {
                bad = partial;
                badtail = d.substr(at);
            }
            return;
        }
        size_t nl = d.find('\n');
        // The first newline decides for the whole file. put then ends every line with CR LF, even
        // one that came with a bare newline.
        dos = nl != std::string::npos && nl > 0 && d[nl - 1] == '\r';
        // One Ctrl-Z at the end of a text file is dropped; under /W it is data.
        if (!d.empty() && d.back() == '\x1a') d.pop_back();
        size_t at = 0;
        while (at < d.size()) {
            size_t e = d.find('\n', at);
            std::string line =
                d.substr(at, e == std::string::npos ? std::string::npos : e + 1 - at);
            at = e == std::string::npos ? d.size() : e + 1;
            if (dos && line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
                line.erase(line.size() - 2, 1);
            // What one read takes: at most LINEBUF - 1 bytes.
            if (line.find('\0') < LINEBUF - 1) {
                bad = nul;
                return;
            }
            if (line.back() != '\n') {
                // The test is >= here and > below for one and the same limit: this line has yet to
                // get its newline, and 2046 bytes would become 2047.
                if (line.size() >= LINEBUF - 1) {
                    bad = toolong;
                    return;
                }
                line += '\n';
            } else if (line.size() > LINEBUF - 1) {
                bad = toolong;
                return;
            }
            recs.push_back(line);
        }
    }

    // The next record, false at the end; a bad record ends the program.
    bool read(std::string *rec) {
        if (next < recs.size()) {
            *rec = std::move(recs[next++]);  // each record is read once
            return true;
        }
        if (bad == nul)
            die(4, fmt("%sInput line %lu contains a NUL character.\n", PFX, (unsigned long)n.read));
        if (bad == toolong)
            die(4, fmt("%sInput line %lu exceeds %u characters.\n", PFX, (unsigned long)n.read,
                       2047u));
        if (bad == partial)
            die(4, fmt("\n%sRecord %lu was incompletely read, only %u of %u bytes.\n", PFX,
                       (unsigned long)n.read, unsigned(badtail.size()), unsigned(o.width)));
        return false;
    }

    // The output's earlier bytes go when its first record is written.
    void put(std::string *file, const std::string &rec) {
        if (file == &r.output && !r.cut) {
            file->clear();
            r.cut = true;
        }
        if (!dos) {
            *file += rec;
            return;
        }
        for (char c : rec) {
            if (c == '\n') *file += '\r';
            *file += c;
        }
    }

    // ---- the order
    static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
    // Byte i of a text record, its terminator (0) past its end.
    static unsigned char at(const std::string &s, size_t i) {
        return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
    }
    static size_t skipblanks(const std::string &s, size_t i) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        return i;
    }
    // The two strings from i and j, at most w bytes: -1, 0 or 1.
    int strings(const std::string &a, size_t i, const std::string &b, size_t j, size_t w) const {
        for (size_t k = 0; k < w; k++) {
            unsigned char x = at(a, i + k), y = at(b, j + k);
            if (o.on('C')) x = fold(x), y = fold(y);
            if (x != y) return x < y ? -1 : 1;
            // A text record holds no NUL, so 0 means that both strings have ended. The newline is
            // compared like any byte: "a" followed by a tab (9) sorts before "a" alone (newline,
            // 10).
            if (x == 0) return 0;
        }
        return 0;
    }
    size_t fieldat(const std::string &s, size_t from, unsigned k) const {
        size_t i = from;
        for (; k > 0; k--) {
            size_t f = s.find(char(o.sep), i);
            if (f == std::string::npos) return s.size();
            i = f + 1;
        }
        return i;
    }
    int field(const std::string &a, size_t i, const std::string &b, size_t j, uint16_t f) const {
        // Only the low eight bits of f - 1 count: field 257 is field 1, and 0, a first key that
        // was not given, passes 255 separators.
        unsigned k = unsigned(uint16_t(f - 1)) % 256;
        i = fieldat(a, i, k);
        j = fieldat(b, j, k);
        for (;; i++, j++) {
            unsigned char x = at(a, i), y = at(b, j);
            if (x == y) {
                // The field ends in a tie only where both records have the separator or their end.
                // Where one ends first, its separator or newline is compared with the other's
                // byte.
                if (x == o.sep || x == 0) return 0;
                continue;
            }
            if (!o.on('C')) return int(x) - int(y);
            x = fold(x), y = fold(y);
            if (x != y) return int(x) - int(y);
        }
    }
    int onekey(const std::string &a, size_t i, const std::string &b, size_t j, const key &k) const {
        // Returns before the blanks below are skipped: with /M, /I affects the start of the line
        // only.
        if (o.sep) return field(a, i, b, j, k.pos);
        // Happens for the first key alone, as compare stops at a later key without a position; the
        // tie passes on to the second key.
        if (k.pos == 0) return 0;
        // Columns count from 1, under /I from the first character that is not blank. A column past
        // the end is held to the end, so that the key is empty.
        size_t s = std::min(i + k.pos - 1, a.size()), t = std::min(j + k.pos - 1, b.size());
        if (o.on('I')) s = skipblanks(a, s), t = skipblanks(b, t);
        return strings(a, s, b, t, k.width);
    }
    int compare(const std::string &x, const std::string &y) {
        n.compares++;
        // /R swaps the records, so that ties stay ties and the callers' tests need no change.
        const std::string &a = o.on('R') ? y : x, &b = o.on('R') ? x : y;
        if (o.width) {
            // Positions count from 0 here, so a first key that was not given begins at the
            // record's start; with no keys at all it spans the whole record.
            for (int k = 0; k < 5; k++) {
                if (k > 0 && o.keys[k].pos == 0) return 0;
                for (size_t p = o.keys[k].pos;
                     p < size_t(o.keys[k].pos) + o.keys[k].width && p < o.width; p++)
                    if (a[p] != b[p])
                        return static_cast<unsigned char>(a[p]) < static_cast<unsigned char>(b[p])
                                   ? -1
                                   : 1;
            }
            return 0;
        }
        size_t i = o.on('I') ? skipblanks(a, 0) : 0, j = o.on('I') ? skipblanks(b, 0) : 0;
        if (!o.on('N') && !o.sep) return strings(a, i, b, j, SIZE_MAX);
        for (int k = 0; k < 5; k++) {
            if (k > 0) {
                if (o.keys[k].pos == 0) return 0;
                // Every key after the first counts as one more call: a pair that ties in the first
                // of two keys adds 2.
                n.compares++;
            }
            if (int r = onekey(a, i, b, j, o.keys[k])) return r;
        }
        return 0;
    }

    // ---- the batch sort, the batch write, the spill and the merge
    void progress(const std::string &s) { r.out += s; }

    // A Shell sort. Its steps settle where tied records end up as well as the counts, so another
    // algorithm for the same order could change both the output and the statistics.
    void sort(std::vector<std::string> &t) {
        if (t.empty()) return;
        progress("Sorting...");
        size_t h = 1;
        while (h <= t.size()) h = 3 * h + 1;
        // The gaps are 1, 4, 13, 40 and so on. Five records raise h to 13, then passes run with
        // gaps 4 and 1 and print two dots.
        while ((h /= 3) > 0) {
            for (size_t i = h; i < t.size(); i++)
                for (long j = long(i - h); j >= 0 && compare(t[size_t(j)], t[size_t(j) + h]) > 0;
                     j -= long(h)) {
                    n.exchanges++;
                    std::swap(t[size_t(j)], t[size_t(j) + h]);
                }
            progress(".");
        }
        progress(" ");
    }

    bool alloc(size_t size) {
        // The subtraction cannot wrap, since heapused never exceeds the budget; a sum of the two
        // sizes could.
        if (size > w.budget - heapused) return false;
        heapused += size;
        return true;
    }

    // A load; true when input may remain. sizes: the blocks it took.
    bool load(std::vector<std::string> &t, std::vector<size_t> &sizes) {
        progress("\nReading... ");
        t.clear();
        sizes.clear();
        if (!alloc(bufsize())) die(1, fmt("%sNot enough memory\n", PFX));
        std::string rec;
        for (;;) {
            if (!read(&rec)) {
                // The read buffer goes back, but the records' blocks stay held, as this batch
                // remains in memory.
                heapused -= bufsize();
                return false;
            }
            n.read++;
            // The newline is always last, so a line is blank when nothing but it follows the
            // spaces and tabs.
            if (!o.width && o.on('B') && skipblanks(rec, 0) == rec.size() - 1) {
                n.blanks++;
                continue;
            }
            size_t size = o.width ? o.width : rec.size() + 1;
            t.push_back(std::move(rec));
            if (!alloc(size)) {
                // With no block left for a copy, the record stays in the read buffer, which
                // becomes its block. The buffer is therefore not given back here, but with the
                // other sizes in sortfile.
                sizes.push_back(bufsize());
                return true;
            }
            sizes.push_back(size);
            // A full table reports more input without looking, so an input of exactly maxrecs
            // records still makes a work file, followed by an empty batch.
            if (t.size() == w.maxrecs) {
                heapused -= bufsize();
                return true;
            }
        }
    }

    // The batch, less identical neighbours under /D; t is left empty.
    std::vector<std::string> dedupe(std::vector<std::string> &t) {
        // Marked in a pass of its own: the loop below moves records out, and a moved record could
        // not be compared with the next.
        std::vector<bool> dupe(t.size());
        for (size_t i = 1; i < t.size(); i++) dupe[i] = o.on('D') && t[i] == t[i - 1];
        std::vector<std::string> kept;
        for (size_t i = 0; i < t.size(); i++) {
            if (dupe[i]) {
                n.dupes++;
                continue;
            }
            kept.push_back(std::move(t[i]));
        }
        t.clear();
        return kept;
    }

    // Looked up in w.dirs, so without the closing slash. A backslash does not separate here:
    // X\SRT00042.000 is one file name.
    std::string fileof(const std::string &path) const {
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }

    // Merges the sorted runs with last, the sorted batch still in memory. Runs "a c" and "b" with
    // "b" in memory give a, the run's b, the b from memory, then c.
    void merge(std::vector<std::vector<std::string>> &runs, std::vector<std::string> &last) {
        progress("\nMerging...");
        std::vector<size_t> pos(runs.size(), 0);
        std::vector<bool> live(runs.size(), true);
        size_t mem = 0;
        bool memlive = !last.empty();
        // A run read to its end still shows its last record until it is picked again and retired,
        // and those comparisons are counted. No run is empty, since a spilled batch has at least
        // one record.
        auto head = [&](size_t k) -> const std::string & {
            return runs[k][pos[k] < runs[k].size() ? pos[k] : runs[k].size() - 1];
        };
        // The batch in memory has not been through dedupe, so its duplicates are dropped here.
        auto writemem = [&](size_t i) {
            if (i > 0 && o.on('D') && last[i] == last[i - 1]) {
                n.dupes++;
                return;
            }
            put(&r.output, last[i]);
        };
        for (;;) {
            long pick = -1;
            // The first live run is compared with itself, which adds one to the count, and <= lets
            // the later run win a tie.
            for (size_t k = 0; k < runs.size(); k++) {
                if (!live[k]) continue;
                if (pick < 0) pick = long(k);
                if (compare(head(k), head(size_t(pick))) <= 0) pick = long(k);
            }
            if (pick < 0) break;
            const std::string &smallest = head(size_t(pick));
            // Strictly less, so on a tie the run's record goes out before the one in memory.
            while (memlive && compare(last[mem], smallest) < 0) {
                writemem(mem);
                if (++mem == last.size()) memlive = false;
            }
            size_t k = size_t(pick);
            // The record shown was written before; this pick only closes the run and prints its
            // dot.
            if (pos[k] >= runs[k].size()) {
                live[k] = false;
                progress(".");
                continue;
            }
            put(&r.output, smallest);
            pos[k]++;
        }
        for (; memlive && mem < last.size(); mem++) writemem(mem);
        progress(" Merged!\n");
    }

    void sortfile() {
        std::vector<std::string> t;
        std::vector<size_t> sizes;
        bool more = load(t, sizes);
        sort(t);
        if (!more) {
            progress("Writing... ");
            for (const std::string &rec : dedupe(t)) put(&r.output, rec);
            return;
        }
        std::vector<std::vector<std::string>> runs;
        // Each turn spills the sorted batch, then loads and sorts the next. The last one, perhaps
        // empty, stays in t for merge.
        while (more) {
            size_t k = runs.size();
            std::string name = workname(k);
            std::string dir = fileof(name);
            // A work file's name that is the input's or the output's is
            // refused. The harness's names have no directory part, so a
            // name of the same file is the same string.
            if ((!dir.empty() && !w.dirs.count(dir)) || name == intyped || name == outtyped)
                die(5, fmt("\nCouldn't open file \"%s\" for temporary use.\n", name.c_str()));
            progress("Writing... ");
            runs.push_back(dedupe(t));
            // The batch's blocks go back first, then the run takes a buffer that it keeps to the
            // end, so each later batch has bufsize() bytes less to fill.
            for (size_t s : sizes) heapused -= s;
            if (!alloc(bufsize()))
                die(5, fmt("%sCouldn't setup temporary buffer #%d\n", PFX, int(k)));
            // Tested once the seventeenth run has its buffer, so a lack of memory is reported
            // first.
            if (runs.size() == RUNS + 1)
                die(5, fmt("%sToo many temporary files!  Can't sort.\n", PFX));
            more = load(t, sizes);
            sort(t);
        }
        runcount = int(runs.size());
        merge(runs, t);
    }

    void stats() {
        if (!o.on('V')) return;
        const char *noun = o.width ? "records" : " lines ";
        // A hole is the length of out at that moment, so T must be called exactly where the time
        // would be printed.
        auto T = [this] { r.holes.push_back({r.out.size(), hole::time}); };
        r.out += fmt("\nTemporary files used     : %10d\n", runcount);
        r.out += fmt("Total %s read       : %10lu  Time Read   : ", noun,
                     (unsigned long)uint32_t(n.read));
        T();
        r.out += fmt("\nBlank %s removed    : %10lu  Time Writing: ", noun,
                     (unsigned long)uint32_t(n.blanks));
        T();
        r.out += fmt("\nDuplicate %s removed: %10lu  Time Sorting: ", noun,
                     (unsigned long)uint32_t(n.dupes));
        T();
        // Derived from the counts, so the records that /O put out are not in it.
        r.out += fmt("\nTotal %s written    : %10lu  Time Merging: ", noun,
                     (unsigned long)uint32_t(n.read - n.blanks - n.dupes));
        T();
        r.out += fmt("\n\nCompare routine calls    : %10lu  ", (unsigned long)uint32_t(n.compares));
        r.out += "Elapsed time      :  ";
        T();
        r.out += fmt("\nExchanges during sort    : %10lu  ", (unsigned long)uint32_t(n.exchanges));
        r.out += fmt("%s per second: ", noun);
        r.holes.push_back({r.out.size(), hole::rate});
        r.out += "\n\n";
    }
    int runcount = 0;

    void summary() {
        r.out += fmt("Sorting file \"%s\" into \"%s\"\n", inshown.c_str(), outshown.c_str());
        static const std::pair<char, const char *> lines[] = {
            {'D', "Removing duplicate lines"},  {'B', "Removing blank lines"},
            {'C', "Case insensitive sort"},     {'R', "Backwards sort order"},
            {'I', "Ignore leading whitespace"}, {'V', "Verbose mode"}};
        for (auto &[c, text] : lines)
            if (o.on(c)) r.out += std::string(text) + "\n";
        if (o.on('N') || o.sep) {
            r.out += fmt("Sorting by %s\n", o.on('N') ? "columns" : "keys");
            for (int k = 0; k < 5; k++)
                if (o.keys[k].pos)
                    r.out +=
                        fmt(" Key %d = %4u%s", k + 1, unsigned(o.keys[k].pos), k < 4 ? "   " : "");
        }
        if (o.on('N'))
            for (int k = 0; k < 5; k++)
                if (o.keys[k].pos)
                    r.out += fmt("%sWidth %d= %4u%s", k == 0 ? "\n" : "", k + 1,
                                 unsigned(o.keys[k].width), k < 4 ? "   " : "\n");
        if (o.width)
            r.out += fmt("Binary mode - record width is %d byte%s\n", int(o.width),
                         o.width > 1 ? "s" : "");
        r.out += "\n";
    }

    // The command line, the names and the files, up to the output's open.
    void open() {
        r.out = "Zephyrine\nVersion 1.11 of 30 October 1988\n"
                "Sorts text lines and fixed-width records, in memory or through work files.\n\n";
        if (w.args.empty()) usage();
        parse();
        // Comes before the input is looked for: a .BAK input ends with code 3 even if there is no
        // such file.
        names();
        r.outname = outtyped;
        if (!w.inputexists)
            die(4, fmt("%sCan't open file \"%s\" for input.\n", PFX, inshown.c_str()));
        if (outtyped == intyped)
            die(5, fmt("%sOutput file \"%s\" is the input file.\n", PFX, outshown.c_str()));
        if (outtyped.empty() || w.dirs.count(outtyped) || outtyped.size() > 255)
            die(5, fmt("%sCouldn't open file \"%s\" for output.\n", PFX, outshown.c_str()));
        r.opened = true;
    }

    void whole() {
        open();
        // Stays until put writes the first record, so a sort that fails before then leaves the
        // earlier bytes.
        if (w.outputexists) r.output = w.earlier;
        cutinput();
        summary();
        if (o.skip) {
            r.out += fmt("Skipping %u record%s\n", unsigned(o.skip), o.skip > 1 ? "s" : "");
            std::string rec;
            // These records go straight to the output, blank lines and duplicates included, ahead
            // of everything sorted.
            for (unsigned i = 0; i < o.skip; i++) {
                if (!read(&rec))
                    die(6, fmt("%sthere weren't enough input records to skip %u\n", PFX,
                               unsigned(o.skip)));
                put(&r.output, rec);
            }
        }
        sortfile();
        if (!r.cut) r.output.clear();  // a sort that wrote nothing leaves nothing
        r.cut = true;
        r.out += "Sorted!\a\n";
        stats();
    }
};

}  // namespace detail

// With whole false the run ends after open, before a byte of the input is read. Either way a stop
// becomes the result's exit code.
inline result simulate(const world &w, bool whole = true) {
    detail::run m(w);
    try {
        whole ? m.whole() : m.open();
        m.r.code = 0;
    } catch (const detail::stop &s) {
        m.r.code = s.code;
    }
    return std::move(m.r);
}

// The output's name and whether it is opened: they depend on the command
// line, the environment and the files there, never on the input's bytes.
inline result opening(const world &w) { return simulate(w, false); }

// Whether the program's stdout is the model's, with a time or a rate in
// each of its holes.
inline bool sameout(const result &want, const std::string &got) {
    size_t g = 0, h = 0;
    // Goes one past the last character, since a hole may stand at the very end of out.
    for (size_t i = 0; i <= want.out.size(); i++) {
        for (; h < want.holes.size() && want.holes[h].first == i; h++) {
            size_t start = g;
            while (g < got.size() && got[g] == ' ') g++;
            size_t digits = g;
            while (g < got.size() && got[g] >= '0' && got[g] <= '9') g++;
            if (g == digits) return false;
            if (want.holes[h].second == hole::rate) {
                if (g - start < 10) return false;
                continue;
            }
            // A time has at least seven characters before its dot and two digits after it: six
            // spaces and 0.03 just fit.
            if (g - start < 7 || g + 3 > got.size() || got[g] != '.') return false;
            if (got[g + 1] < '0' || got[g + 1] > '9' || got[g + 2] < '0' || got[g + 2] > '9')
                return false;
            g += 3;
        }
        if (i == want.out.size()) break;
        if (g >= got.size() || got[g] != want.out[i]) return false;
        g++;
    }
    // Anything left over in got is a difference too.
    return g == got.size();
}

}  // namespace model
