#include "runs/split.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <cstring>
#include <thread>
#include <utility>

#include "common/limits.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "records/input.h"
#include "records/kinds.h"
#include "records/threadpolicy.h"
#include "runs/spill.h"

// Part p takes every record x with split[p] <= x < split[p + 1] (no lower
// bound for the first, no upper for the last). Each run and the last batch
// are sorted, so a part's records are one stretch of each, and the plain
// merge writes all records of a part before any of the next, ties being
// equal keys and so in one part. Merging a part's stretches by the plain
// merge's pick (a later run wins on equal keys, an in-memory record loses
// to a run record it equals) makes the plain merge's picks for them, and
// a run's retirement follows its last record, in that record's part.
constexpr unsigned MAXPARTS = MAXTHREADS - 1;
static_assert(MAXRUNS <= PICKRETIRE && PICKRETIRE + MAXRUNS <= PICKMEMORY && PICKMEMORY < 256,
              "a pick is one byte: a run, a run retired, or the next in-memory record");
constexpr uint32_t MAXPICKS = uint32_t(MAXRUNS) * MAXRECS + MAXRECS + MAXRUNS;
constexpr size_t WINDOW = 4096;  // bytes of a run a part reads at once
constexpr size_t MAXRECORD = MAXLINE - 1; // a line with its newline
static_assert(WINDOW >= 2 * MAXLINE);

// A part's view of one run: a window of its bytes and the current record
// in it (at pos, len bytes), a text record's terminator put in place of
// the byte after it (saved), so that the rules read it as a record block.
struct alignas(CACHELINE) runcursor {
    int fd;
    uint64_t size;      // the run's bytes
    uint64_t next;      // the offset of the byte after the window
    size_t pos, fill, len;
    char saved;
    bool live;          // the run has a current record in this part
    bool ended;         // that record is the run's last: the phantom head
    uint64_t prefix;
    char window[WINDOW + 1 + BLOCKPAD];
};

// States of a part: not yet taken by a thread; taken, finding its
// stretches; merging them; dropped by the main thread before any thread
// took it.
enum : uint32_t { IDLE, TAKEN, SEARCHED, DROPPED };
constexpr uint32_t FINISHED = 0xFFFFFFFF;
constexpr uint32_t PUBLISHEVERY = 256;
constexpr uint32_t LOOKEVERY = 2048;        // picks between looks at a part's CPU time
// ns since the part began, at least: over shorter spans a thread of an
// idle machine was seen to have had less than half of them
constexpr int64_t LEASTLOOK = 2000000;

struct alignas(CACHELINE) partstate {
    std::atomic<uint32_t> state;
    uint32_t total;  // picks made, once made is FINISHED
    bool failed;     // a read failed or gave what the run cannot hold
};

static partmark made[MAXPARTS];  // picks published so far, or FINISHED
static partstate states[MAXPARTS];
static std::atomic<bool> cancelled;
// A part whose thread has had less than half of the time since it began
// on a CPU: the CPUs are busy with other work, and the parts only take
// them from the main thread.
static std::atomic<bool> starved;

// What a part works in: its view of each run, and its picks.
struct partroom {
    runcursor cursors[MAXRUNS];
    uint8_t picks[MAXPICKS];
};
// The split points: sampled records, each copied with its terminator and
// the block padding; split[p] bounds part p below (none for part 0).
constexpr size_t SAMPLEROOM = MAXRECORD + 1 + BLOCKPAD;
struct splitroom {
    runcursor probe;                      // the main thread's, for the samples
    char samples[MAXPARTS][SAMPLEROOM];   // the split points
    char scratch[MAXRUNS][SAMPLEROOM];    // the samples of one split point
    partroom parts[MAXPARTS];             // as many as there are parts
};
// Taken when a split starts and given back when it ends; where it cannot
// be had, the plain merge runs. Only the pages that the split uses are
// touched.
static splitroom *room;
static const char *split[MAXPARTS + 1];
static uint64_t splitprefix[MAXPARTS + 1];
static unsigned parts;      // parts handed out; 0 when no split runs
static uint16_t memrecords; // records of the last batch

static size_t roomsize(unsigned count) {
    return offsetof(splitroom, parts) + count * sizeof(partroom);
}

static bool takeroom(unsigned count) {
    room = static_cast<splitroom *>(
        ::operator new(roomsize(count), std::align_val_t(CACHELINE), std::nothrow));
    return room != nullptr;
}

static void giveroom() {
    if (room) ::operator delete(room, std::align_val_t(CACHELINE), std::nothrow);
    room = nullptr;
}

// What the main thread takes: the part, the picks taken of it and those
// it may take.
static unsigned taking;
static uint32_t taken, takeable;
static int partfd[MAXRUNS]; // the parts' own descriptors of the runs, -1 once closed

// Read on from the window's end, what is left of it moved to its start.
static bool fillwindow(runcursor &c) {
    if (c.pos) {
        std::memmove(c.window, c.window + c.pos, c.fill - c.pos);
        c.fill -= c.pos;
        c.pos = 0;
    }
    uint64_t want = WINDOW - c.fill;
    if (c.size - c.next < want) want = c.size - c.next;
    if (want == 0) return true;
    long got = readat(c.fd, c.window + c.fill, size_t(want), c.next);
    if (got <= 0) return false;  // the file is shorter than it was written
    c.fill += size_t(got);
    c.next += uint64_t(got);
    // The comparisons read words past a record's end: the bytes after
    // what was read are given values, as a record block's padding is.
    std::memset(c.window + c.fill, 0, 1 + BLOCKPAD);
    return true;
}

// Make the record at pos whole in the window: 1, 0 at the run's end, -1
// when it cannot be read or is not a record the run can hold.
static int loadhead(runcursor &c) {
    if (sortopts.recwidth) {
        size_t w = sortopts.recwidth;
        if (c.fill - c.pos < w && c.next < c.size && !fillwindow(c)) return -1;
        if (c.fill == c.pos) return 0;
        if (c.fill - c.pos < w) return -1;
        c.len = w;
    } else {
        const void *nl = std::memchr(c.window + c.pos, '\n', c.fill - c.pos);
        if (!nl && c.next < c.size) {
            if (!fillwindow(c)) return -1;
            nl = std::memchr(c.window + c.pos, '\n', c.fill - c.pos);
        }
        if (!nl) return c.fill == c.pos && c.next == c.size ? 0 : -1;
        c.len = size_t(static_cast<const char *>(nl) - (c.window + c.pos)) + 1;
        if (c.len > MAXRECORD) return -1;
        c.saved = c.window[c.pos + c.len];
        c.window[c.pos + c.len] = 0;
    }
    c.prefix = keyprefix(c.window + c.pos, activeplan);
    return 1;
}

static const char *head(const runcursor &c) { return c.window + c.pos; }

// The next record of the run; at its end the last stays, as the phantom.
static int advance(runcursor &c) {
    if (c.pos + c.len == c.fill && c.next == c.size) {
        c.ended = true;
        return 1;
    }
    if (!sortopts.recwidth) c.window[c.pos + c.len] = c.saved;
    c.pos += c.len;
    return loadhead(c);
}

// The cursor at the first record that starts at offset or after it.
static int placecursor(runcursor &c, uint64_t offset) {
    c.pos = c.fill = 0;
    c.ended = false;
    if (sortopts.recwidth) {
        uint64_t w = sortopts.recwidth;
        c.next = (offset + w - 1) / w * w;
        if (c.next > c.size) c.next = c.size;
        return loadhead(c);
    }
    if (offset == 0) {
        c.next = 0;
        return loadhead(c);
    }
    c.next = offset - 1;
    if (!fillwindow(c)) return -1;
    const void *nl = std::memchr(c.window, '\n', c.fill);
    if (!nl) return c.next == c.size ? 0 : -1;
    c.pos = size_t(static_cast<const char *>(nl) - c.window) + 1;
    return loadhead(c);
}

static void opencursor(runcursor &c, int n) {
    c.fd = partfd[n];
    c.size = runbytes[n];
    c.live = false;
}

// The comparison that draws the parts' edges: the prefixes where they
// differ, else the plain rule, which orders as the merge's fast form does.
// One function, so that the end of a part and the start of the next are
// found alike, and so that the searches, which are few, take little code.
static int16_t edge(uint64_t pa, const char *a, uint64_t pb, const char *b) {
    if (activeplan.prefixed && pa != pb) return pa < pb ? -1 : 1;
    return activeplan.rule(a, b);
}

// The cursor of run n at its first record that orders at or after bound
// (at its start without one): the least offset whose first record does,
// by halving, then record by record from the last offset that did not.
static bool findstart(runcursor &c, int n, const char *bound, uint64_t least) {
    opencursor(c, n);
    int got = placecursor(c, 0);
    if (got < 0) return false;
    if (got == 0 || !bound || edge(c.prefix, head(c), least, bound) >= 0) {
        c.live = got == 1;
        return true;
    }
    uint64_t lo = 0, hi = c.size;  // lo's record orders before bound; hi's not
    while (hi - lo > WINDOW / 2) {
        if (cancelled.load(std::memory_order_relaxed)) return false;
        uint64_t mid = lo + (hi - lo) / 2;
        got = placecursor(c, mid);
        if (got < 0) return false;
        if (got == 0 || edge(c.prefix, head(c), least, bound) >= 0)
            hi = mid;
        else
            lo = mid;
    }
    got = placecursor(c, lo);
    while (got == 1 && edge(c.prefix, head(c), least, bound) < 0) {
        got = advance(c);
        if (got == 1 && c.ended) got = 0;  // every record of the run orders before bound
    }
    if (got < 0) return false;
    c.live = got == 1 && !c.ended;
    return true;
}

// The first record of the last batch that orders at or after bound.
static uint32_t memorystart(const char *bound, uint64_t least) {
    if (!bound) return 0;
    uint32_t lo = 0, hi = memrecords;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (edge(rectable[mid].prefix, rectable[mid].rec, least, bound) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static void finishpart(unsigned p, uint32_t count, bool failed) {
    states[p].total = count;
    states[p].failed = failed;
    made[p].at.store(FINISHED, std::memory_order_release);
}

// Where part p starts in each run and in the last batch, and where it
// ends in the batch; false when a run cannot be read.
static bool searchpart(unsigned p, uint32_t *m, uint32_t *mend) {
    runcursor *c = room->parts[p].cursors;
    bool ok = true;
    for (int n = 0; n < runcount && ok; n++) ok = findstart(c[n], n, split[p], splitprefix[p]);
    *m = memorystart(split[p], splitprefix[p]);
    *mend = split[p + 1] ? memorystart(split[p + 1], splitprefix[p + 1]) : memrecords;
    states[p].state.store(SEARCHED, std::memory_order_release);
    return ok;
}

// The plain merge's picks for part p's records.
static void mergepart(unsigned p, bool ok, uint32_t m, uint32_t mend) {
    runcursor *c = room->parts[p].cursors;
    const char *hi = split[p + 1];
    uint64_t hiprefix = splitprefix[p + 1];
    // The live runs in order, and their current prefixes side by side,
    // so that the pick reads a line or two: where no prefix equals the
    // least before it, the least is the pick, as the linear scan finds.
    int live[MAXRUNS];
    uint64_t prefix[MAXRUNS];
    int lives = 0;
    // A search that failed left the later runs' cursors unset.
    for (int n = 0; ok && n < runcount; n++)
        if (c[n].live) {
            prefix[lives] = c[n].prefix;
            live[lives++] = n;
        }
    uint8_t *out = room->parts[p].picks;
    uint32_t count = 0, published = 0, looked = 0;
    auto began = std::chrono::steady_clock::now();
    int64_t cpubegan = threadcpuns();
    while (ok && lives > 0) {
        uint64_t least = prefix[0];
        int at = 0;
        bool tie = false;
        for (int i = 1; i < lives; i++) {
            uint64_t q = prefix[i];
            tie |= q == least;
            bool lower = q < least;
            least = lower ? q : least;
            at = lower ? i : at;
        }
        if (tie || !activeplan.prefixed) {
            at = 0;
            for (int i = 1; i < lives; i++)
                if (edge(prefix[i], head(c[live[i]]), prefix[at], head(c[live[at]])) <= 0) at = i;
        }
        int best = live[at];
        runcursor &b = c[best];
        if (hi && !b.ended && edge(b.prefix, head(b), hiprefix, hi) >= 0) break;
        while (m < mend && edge(rectable[m].prefix, rectable[m].rec, b.prefix, head(b)) < 0) {
            out[count++] = PICKMEMORY;
            m++;
        }
        if (b.ended) {
            out[count++] = uint8_t(PICKRETIRE + best);
            b.live = false;
            lives--;
            for (int i = at; i < lives; i++) {
                live[i] = live[i + 1];
                prefix[i] = prefix[i + 1];
            }
        } else {
            out[count++] = uint8_t(best);
            if (advance(b) < 0) ok = false;
            prefix[at] = b.prefix;
        }
        if (count - published >= PUBLISHEVERY) {
            published = count;
            made[p].at.store(count, std::memory_order_release);
            if (cancelled.load(std::memory_order_relaxed)) ok = false;
            if (count - looked >= LOOKEVERY && cpubegan >= 0) {
                looked = count;
                int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - began).count();
                if (wall > LEASTLOOK && 2 * (threadcpuns() - cpubegan) < wall)
                    starved.store(true, std::memory_order_relaxed);
            }
        }
    }
    while (ok && m < mend) {
        out[count++] = PICKMEMORY;
        m++;
    }
    finishpart(p, count, !ok);
}

// A part is run once, by the thread that takes it first: a worker, or the
// main thread for the first part (see nextpick); a dropped one by none.
static void runpart(unsigned p, void *) {
    uint32_t idle = IDLE;
    if (!states[p].state.compare_exchange_strong(idle, TAKEN, std::memory_order_acq_rel)) return;
    uint32_t m, mend;
    bool ok = searchpart(p, &m, &mend);
    mergepart(p, ok, m, mend);
}

// Copy a sample record into room; its prefix.
static uint64_t keepsample(char *room, const char *rec, size_t len) {
    std::memcpy(room, rec, len);
    std::memset(room + len, 0, SAMPLEROOM - len);
    return keyprefix(room, activeplan);
}

// The main thread reads the picks of the first part as they are made, and
// takes them faster than a part makes them: the first part is small, so
// that it waits little, and each part is about twice the one before, so
// that it is made by the time the main thread comes to it. Part p takes
// about (2^p) / (2^parts - 1) of the records.
static uint64_t upto(uint64_t total, unsigned k, unsigned want) {
    return total * ((uint64_t(1) << k) - 1) / ((uint64_t(1) << want) - 1);
}

// The split points: for each, the records at that share of every run's
// bytes and of the last batch; the middle one of them, as the rule orders
// them. Equal or lower ones are left out. False when a run cannot be read.
static bool choosesplits(unsigned want) {
    const char *cand[MAXRUNS + 1];
    uint64_t candprefix[MAXRUNS + 1];
    parts = 1;
    split[0] = nullptr;
    runcursor &probe = room->probe;
    for (unsigned k = 1; k < want; k++) {
        unsigned count = 0;
        for (int n = 0; n < runcount; n++) {
            opencursor(probe, n);
            int got = placecursor(probe, upto(probe.size, k, want));
            if (got < 0) return false;
            if (got == 0) continue;
            candprefix[count] = keepsample(room->scratch[count], head(probe), probe.len);
            cand[count] = room->scratch[count];
            count++;
        }
        if (memrecords) {
            const recslot &r = rectable[upto(memrecords, k, want)];
            cand[count] = r.rec;
            candprefix[count] = r.prefix;
            count++;
        }
        for (unsigned i = 1; i < count; i++)
            for (unsigned j = i; j > 0 && edge(candprefix[j], cand[j], candprefix[j - 1], cand[j - 1]) < 0; j--) {
                std::swap(cand[j], cand[j - 1]);
                std::swap(candprefix[j], candprefix[j - 1]);
            }
        if (count == 0) continue;
        const char *mid = cand[count / 2];
        uint64_t midprefix = candprefix[count / 2];
        if (parts > 1 && edge(midprefix, mid, splitprefix[parts - 1], split[parts - 1]) <= 0) continue;
        size_t len = sortopts.recwidth ? sortopts.recwidth : std::strlen(mid);
        splitprefix[parts] = keepsample(room->samples[parts], mid, len);
        split[parts] = room->samples[parts];
        parts++;
    }
    split[parts] = nullptr;
    return true;
}

// The parts read the runs through descriptors of their own, so that the
// main thread closes each run as it retires it, parts still running or not.
static void closedescriptors() {
    for (int &fd : partfd) {
        if (fd >= 0) closekept(fd);
        fd = -1;
    }
}

static bool keepdescriptors() {
    for (int &fd : partfd) fd = -1;
    for (int n = 0; n < runcount; n++) {
        partfd[n] = keepanother(runfd[n]);
        if (partfd[n] < 0) {
            closedescriptors();
            return false;
        }
    }
    return true;
}

// A split that cannot start gives back what it took; false.
static bool abandon() {
    parts = 0;
    giveroom();
    closedescriptors();
    return false;
}

void foreseesplit() {
    if (!sortopts.verbose && uint32_t(runcount) * MAXRECS + MAXRECS >= MINSPLIT) readyworkers();
}

bool startsplit(uint16_t memcount) {
    parts = 0;
    if (sortopts.verbose || runcount == 0) return false;
    uint32_t records = memcount;
    for (int n = 0; n < runcount; n++) {
        if (runrecords[n] == 0) return false;
        records += runrecords[n];
    }
    if (records < MINSPLIT) return false;
    char first;
    if (readat(runfd[0], &first, 1, 0) != 1) return false;  // the platform cannot read a run so
    // One part beside the main thread gains little where the CPUs are
    // free and costs where they are not (measured: two sorts on two CPUs,
    // a sixth slower than on one thread each).
    unsigned threads = mergethreads();
    if (threads < 3) return false;
    if (!keepdescriptors()) return false;
    memrecords = memcount;
    if (!takeroom(threads - 1) || !choosesplits(threads - 1)) return abandon();
    cancelled.store(false, std::memory_order_relaxed);
    starved.store(false, std::memory_order_relaxed);
    for (unsigned p = 0; p < parts; p++) {
        states[p].state.store(IDLE, std::memory_order_relaxed);
        made[p].at.store(0, std::memory_order_relaxed);
    }
    taking = 0;
    taken = takeable = 0;
    return handparts(runpart, nullptr, parts) || abandon();
}

// A part that no thread has taken yet when the main thread comes to it is
// waited for a little (the workers may wake late), then dropped: the main
// thread does not wait for a worker that has no CPU. The first of three
// parts or more, which is small, the main thread makes itself where no worker has
// taken it: its picks cost it less than the wait.
static constexpr auto TAKEWAIT = std::chrono::milliseconds(1);

static bool dropped(unsigned p) {
    uint32_t now = states[p].state.load(std::memory_order_acquire);
    if (now != IDLE) return now == DROPPED;
    if (p == 0 && parts > 2) {
        runpart(0, nullptr);
        return states[0].state.load(std::memory_order_acquire) == DROPPED;
    }
    {
        auto until = std::chrono::steady_clock::now() + TAKEWAIT;
        while (states[p].state.load(std::memory_order_acquire) == IDLE &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    uint32_t idle = IDLE;
    return states[p].state.compare_exchange_strong(idle, DROPPED, std::memory_order_acq_rel) ||
           idle == DROPPED;
}

int nextpick() {
    for (;;) {
        if (taken < takeable) return room->parts[taking].picks[taken++];
        if (taking == parts) return PICKSDONE;
        if (starved.load(std::memory_order_relaxed)) return PICKSSTOPPED;
        if (taken == 0 && takeable == 0 && dropped(taking)) return PICKSSTOPPED;
        uint32_t at = made[taking].at.load(std::memory_order_acquire);
        if (at == FINISHED) {
            if (taken < states[taking].total) {
                takeable = states[taking].total;
                continue;
            }
            if (states[taking].failed) return PICKSSTOPPED;
            taking++;
            taken = takeable = 0;
            continue;
        }
        if (at > taken) {
            takeable = at;
            continue;
        }
        awaitmark(made[taking], taken + 1);
    }
}

void stopsplit() { cancelled.store(true, std::memory_order_relaxed); }

void endsplit() {
    if (parts == 0) return;
    cancelled.store(true, std::memory_order_relaxed);
    finishparts();
    parts = 0;
    giveroom();
    closedescriptors();
}
