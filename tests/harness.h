// Runs the built program in a fresh temporary directory and collects what
// it leaves: standard output, standard error, exit code and files.
#pragma once
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <type_traits>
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
    bool closestderr = false;       // start with standard error closed
    rlim_t filesizelimit = RLIM_INFINITY;  // RLIMIT_FSIZE for the run
    rlim_t addresslimit = RLIM_INFINITY;   // RLIMIT_AS for the run
    std::string drives;             // Windows: drive letters for the run, "D=. E=sub C/SUB=sub"
    int fileowner = -1;             // owner (user and group) of the files made, root only
    std::vector<std::string> fifos; // FIFOs to make
    std::map<std::string, std::string> links;  // hard links to make: name -> a file made
    std::vector<std::string> before; // words that start the command, before any wrapper
    unsigned timeout = 300;         // seconds until the run is ended by SIGALRM
};

// A Windows program's standard output and error must end every line in
// CR LF; they come back with LF alone, so that one expected text serves
// both builds (a bare LF fails the test).
struct runresult {
    std::string out, err;
    int code = -1;     // exit code, or -1 when ended by a signal
    int signal = 0;    // the signal that ended it, if any
    fileset files;     // every file left, symbolic links as "-> target", FIFOs as "|fifo"
    std::vector<std::string> dirs;  // every directory left
    std::string dir;   // the directory it ran in (removed afterwards)
};

// The program under test: ZEPHRA_TEST_EXE, else the build's own zephra;
// likewise ZEPHRA_TEST_BUDGET_EXE for the build with a heap budget.
std::string programpath();
std::string budgetpath();
// Whether the program under test is the Windows build, run under Wine.
bool onwindows();
// A text as the program writes it to a text file: on Windows every line
// end that is a bare LF becomes CR LF.
std::string textfile(const std::string &text);
// Whether a command line asks for binary records (/W), whose files are
// written byte for byte on every platform.
bool binaryargs(const std::vector<std::string> &args);
// The name that a file created under the typed name gets: on Windows,
// where names ignore case, files are created under the upper-cased name
// (the directories keep theirs).
std::string created(const std::string &typed);

// Standard output or error of the program under test, read from a file:
// with a Windows program's CR LF line ends checked and turned into LF.
std::string streamtext(const std::string &text);
// The words that start a program as the harness starts it: the wrapper's
// (ZEPHRA_TEST_WRAPPER), then the program.
std::vector<std::string> command(const std::string &exe);

// Replace this process by words (the first a path), with nothing in the
// environment but PATH and env.
[[noreturn]] void execwithpath(std::vector<std::string> words, const envmap &env = {});

runresult runzephra(const runsetup &setup);
// The same run in this process, through zephrarun (driver/driver.h): its
// files, directories and environment (the variables the program reads)
// as runzephra makes them, standard output and error caught in files for
// its time. Only args, files, env and dirs of the setup count.
runresult runinprocess(const runsetup &setup);
runresult runzephra(const std::vector<std::string> &args, const fileset &files = {},
                    const envmap &env = {});

// The banner every run prints first.
extern const std::string BANNER;
// The usage text on standard error.
extern const std::string USAGE;
// The settings summary of a run without options: input and output names.
std::string summary(const std::string &in, const std::string &out);

// A directory of the test's own, TMPDIR/zephra-TAG-XXXXXX (/tmp without
// TMPDIR), removed with all it holds when the object goes, or when the
// process that made it exits (a death test's child, which ends by exit);
// path is empty when it cannot be made.
struct tempdir {
    std::string path;
    explicit tempdir(const std::string &tag);
    ~tempdir();
    tempdir(const tempdir &) = delete;
    tempdir &operator=(const tempdir &) = delete;
};
// The directory for temporary files: TMPDIR, else /tmp.
std::string tempbase();
// Remove a file or a directory with all it holds.
void removetree(const std::string &path);

// The names in a directory, sorted, those beginning with a dot left out.
std::vector<std::string> dirnames(const std::string &dir);

// The whole of a file, as bytes; empty when it cannot be read.
std::string slurp(const std::string &path);
// Puts a global of the program back as it was when the guard goes, however
// the test ends (a failed ASSERT returns from it): a variable, a struct or
// an array (a file name buffer).
template <class T>
struct keep {
    static_assert(std::is_trivially_copyable_v<T>);
    T &var;
    T saved;
    explicit keep(T &v) : var(v) { std::memcpy(&saved, &v, sizeof(T)); }
    ~keep() { std::memcpy(&var, &saved, sizeof(T)); }
    keep(const keep &) = delete;
    keep &operator=(const keep &) = delete;
};
// Puts an environment variable back (set as it was, or unset) when it goes.
struct keepenv {
    std::string name;
    std::optional<std::string> saved;
    explicit keepenv(std::string var);
    ~keepenv();
    keepenv(const keepenv &) = delete;
    keepenv &operator=(const keepenv &) = delete;
};

// Settings as the command line "zephra in <options>" gives them, read
// into the program's globals in this process.
void setoptions(const std::vector<std::string> &options);
