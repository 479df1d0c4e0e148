// Runs the built program in a fresh temporary directory and collects what
// it leaves: standard output, standard error, exit code and files.
#pragma once
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

using fileset = std::map<std::string, std::string>;  // relative path -> contents
using envmap = std::map<std::string, std::string>;

struct runsetup {
    std::vector<std::string> args;  // after the program's name
    fileset files;                  // made before the run (directories as needed)
    envmap env;                     // the whole environment besides PATH
    std::string exe;                // default: the zephra under test
    std::vector<std::string> dirs;  // empty directories to make
    bool closestdout = false;       // start with standard output closed
    rlim_t filesizelimit = RLIM_INFINITY;  // RLIMIT_FSIZE for the run
};

struct runresult {
    std::string out, err;
    int code = -1;     // exit code, or -1 when ended by a signal
    int signal = 0;    // the signal that ended it, if any
    fileset files;     // every file left, symbolic links as "-> target"
    std::string dir;   // the directory it ran in (removed afterwards)
};

runresult runzephra(const runsetup &setup);
runresult runzephra(const std::vector<std::string> &args, const fileset &files = {},
                    const envmap &env = {});

// The banner every run prints first.
extern const std::string BANNER;
// The usage text on standard error.
extern const std::string USAGE;
// The settings summary of a run without options: input and output names.
std::string summary(const std::string &in, const std::string &out);

// The whole of a file, as bytes; empty when it cannot be read.
std::string slurp(const std::string &path);
// Settings as the command line "zephra in <options>" gives them, read
// into the program's globals in this process.
void setoptions(const std::vector<std::string> &options);
