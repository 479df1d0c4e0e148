// The promise of a sort that ended with exit code 0, checked from outside:
// the output holds the first /On input records in input order, then exactly
// the other records (less blank lines under /B, less some byte-identical
// copies under /D), in the order of the active comparison.
//
// The settings come from the program's own parser, so only arguments that
// the program accepted may be given (a rejected one ends the process).
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "check/show.h"
#include "common/settings.h"
#include "driver/args.h"
#include "records/rules.h"
#include "runs/names.h"

namespace oracle {

struct parsedargs {
    sortsettings opts;
    std::string inpath, outpath;  // as the program opens them
};

// Parse args (without the program's name) as the program does; the
// program's globals are left as they were.
inline parsedargs parse(const std::vector<std::string> &args) {
    sortsettings saved = sortopts;
    std::string names[4] = {inname, outname, intyped, outtyped};
    settableopts = sortsettings{};
    std::vector<std::string> store{"zephra"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    parseargs(int16_t(store.size()), argv.data());
    parsedargs p{sortopts, intyped, outtyped};
    if (!p.opts.outgiven) {
        pathparts in = splitpath(p.inpath), out = {in.drive, in.dir, in.base, ".BAK"};
        p.outpath.assign(joinpath(out, nullptr, 0), '?');
        joinpath(out, p.outpath.data(), p.outpath.size() + 1);
    }
    settableopts = saved;
    char *bufs[4] = {inname, outname, intyped, outtyped};
    for (int i = 0; i < 4; i++) std::strcpy(bufs[i], names[i].c_str());
    return p;
}

// The input's records as the program holds them in memory, and whether it
// is a DOS text file. Only for inputs that the program read in full. The
// text rules are those of a system whose text streams pass bytes
// unchanged, or with windows those of Windows text streams: every text
// file is a DOS one and ends at its first Ctrl-Z.
inline std::vector<std::string> inputrecords(const sortsettings &o, std::string data, bool *dos,
                                             bool windows = false) {
    std::vector<std::string> recs;
    *dos = false;
    if (o.recwidth) {
        for (size_t at = 0; at + o.recwidth <= data.size(); at += o.recwidth)
            recs.push_back(data.substr(at, o.recwidth));
        return recs;
    }
    if (windows) data = data.substr(0, data.find('\x1a'));
    if (!data.empty() && data.back() == '\x1a') data.pop_back();
    size_t nl = data.find('\n');
    *dos = windows || (nl != std::string::npos && nl > 0 && data[nl - 1] == '\r');
    std::string text;
    for (size_t i = 0; i < data.size(); i++) {
        if (*dos && data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        text += data[i];
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            recs.push_back(text.substr(start) + "\n");
            break;
        }
        recs.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return recs;
}

// The output's records; an empty result and a message when it cannot be
// cut into whole records.
inline std::vector<std::string> outputrecords(const sortsettings &o, const std::string &data,
                                              bool dos, std::string *problem) {
    std::vector<std::string> recs;
    if (o.recwidth) {
        if (data.size() % o.recwidth) *problem = "output is not whole records";
        for (size_t at = 0; at + o.recwidth <= data.size(); at += o.recwidth)
            recs.push_back(data.substr(at, o.recwidth));
        return recs;
    }
    if (!data.empty() && data.back() != '\n') *problem = "output does not end with a line end";
    std::string rec;
    for (size_t i = 0; i < data.size(); i++) {
        if (data[i] != '\n') {
            rec += data[i];
            continue;
        }
        if (dos) {
            if (rec.empty() || rec.back() != '\r') *problem = "DOS output line without CR LF";
            if (!rec.empty()) rec.pop_back();
        }
        recs.push_back(rec + "\n");
        rec.clear();
    }
    return recs;
}

inline bool blank(const std::string &rec) {
    return rec.find_first_not_of(" \t") == rec.size() - 1;
}

// Empty when output is what a successful sort of input under args may
// give; otherwise what is wrong.
inline std::string check(const std::vector<std::string> &args, const std::string &input,
                         const std::string &output, bool windows = false) {
    parsedargs p = parse(args);
    const sortsettings &o = p.opts;
    bool dos;
    std::vector<std::string> in = inputrecords(o, input, &dos, windows);
    std::string problem;
    std::vector<std::string> out = outputrecords(o, output, dos, &problem);
    if (!problem.empty()) return problem;
    size_t skip = o.skipcount;
    if (in.size() < skip) return "fewer input records than /O skips";
    if (out.size() < skip) return "fewer output records than /O skips";
    for (size_t i = 0; i < skip; i++)
        if (in[i] != out[i]) return "pass-through record " + std::to_string(i + 1) + " differs";
    // Under /D a record may lose copies, never all of them.
    std::map<std::string, std::pair<long, long>> count;  // record -> (in input, in output)
    for (size_t i = skip; i < in.size(); i++)
        if (o.recwidth || !o.noblanks || !blank(in[i])) count[in[i]].first++;
    for (size_t i = skip; i < out.size(); i++) {
        auto &[inputs, outputs] = count[out[i]];
        if (++outputs > inputs)
            return "output record not in the input, or too often: " + showbytes(out[i]);
    }
    for (auto &[rec, n] : count)
        if (n.second == 0 || (!o.dedupe && n.second < n.first))
            return "input record missing from the output: " + showbytes(rec);
    compareplan saved = activeplan;
    activeplan = chooseplan(o);
    comparefn compare = activeplan.rule;
    std::string order;
    for (size_t i = skip; i + 1 < out.size() && order.empty(); i++)
        if (compare(out[i].c_str(), out[i + 1].c_str()) > 0)
            order = "records " + std::to_string(i + 1) + " and " + std::to_string(i + 2) +
                    " out of order: " + showbytes(out[i]) + " | " + showbytes(out[i + 1]);
    activeplan = saved;
    return order;
}

}  // namespace oracle
