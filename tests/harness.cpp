/*
 * Turns a runsetup into a runresult. runzephra calls runonce, which fills a new temporary
 * directory through makefiles, forks, lets runchild set up descriptors, limits and environment
 * before it executes the program, then reads back the two streams and whatever collect finds. For
 * a Windows program it may repeat a spoiled run, and it turns CR LF into LF at the end.
 * runinprocess takes the same steps around a call of zephrarun, so it changes the working
 * directory, environment and descriptors of the test process itself and has to put them back in
 * order. The tempdir objects share the list livedirs, which an exit handler clears when
 * destructors do not run.
 */
#include "tests/harness.h"

#include <gtest/gtest.h>

#include "driver/args.h"
#include "driver/driver.h"
#include "records/rules.h"
#include "common/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string BANNER = "Zephyrine\nVersion 1.11 of 30 October 1988\n"
                           "Sorts text lines and fixed-width records, in memory or through work "
                           "files.\n\n";

// Tests look for this text exactly as it stands, so its spelling has to match what the program
// prints. It has no line end after the last line.
const std::string USAGE = "Usage:\tZEPHRA:  <infile> [<outfile>] [<options>]\n"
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

std::string summary(const std::string &in, const std::string &out) {
    return "Sorting file \"" + in + "\" into \"" + out + "\"\n\n";
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A variable that is set but empty counts as unset, so the path is never empty on its account.
std::string programpath() {
    const char *exe = std::getenv("ZEPHRA_TEST_EXE");
    return exe && *exe ? exe : ZEPHRA_EXE;
}

std::string budgetpath() {
    const char *exe = std::getenv("ZEPHRA_TEST_BUDGET_EXE");
    return exe && *exe ? exe : ZEPHRA_BUDGET_EXE;
}

// The ending of the name alone decides, not the system the tests run on, and it must be in lower
// case: "zephra.exe" counts, "ZEPHRA.EXE" does not.
static bool windowsprogram(const std::string &exe) {
    return exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

bool onwindows() { return windowsprogram(programpath()); }

std::string textfile(const std::string &text) {
    if (!onwindows()) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Looks back at the input, not at out, so a line end that already has its CR is left
        // alone: "a\r\nb\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

bool binaryargs(const std::vector<std::string> &args) {
    for (const auto &a : args)
        if (a.size() > 1 && (a[0] == '/' || a[0] == '-') && (a[1] == 'W' || a[1] == 'w')) return true;
    return false;
}

std::string created(const std::string &typed) {
    if (!onwindows()) return typed;
    std::string name = typed;
    // Only the part after the last slash is changed, and only the letters a to z, so the bytes of
    // a UTF-8 letter stay: "sub/in.txt" becomes "sub/IN.TXT".
    size_t last = name.find_last_of('/');
    for (size_t i = last == std::string::npos ? 0 : last + 1; i < name.size(); i++)
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = char(name[i] - 'a' + 'A');
    return name;
}

// A Windows program's line ends, checked and turned back into LF.
static std::string fromcrlf(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            // The CR before this LF has already been copied to out; it is checked here and then
            // dropped, so "a\r\n" gives "a\n", while a CR elsewhere in a line stays. At the first
            // bare LF the test is marked as failed, but goes on with the text unchanged.
            if (out.empty() || out.back() != '\r') {
                ADD_FAILURE() << "a line end without CR: " << testing::PrintToString(text);
                return text;
            }
            out.pop_back();
        }
        out += text[i];
    }
    return out;
}

std::string streamtext(const std::string &text) { return onwindows() ? fromcrlf(text) : text; }

// Each slash in rel ends one directory to make: "a/b/c.txt" makes a, then a/b, and leaves c.txt to
// the caller. A directory that exists already makes mkdir fail, which is ignored, so files may
// share parents.
static void makeparents(const std::string &root, const std::string &rel) {
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
        mkdir((root + "/" + rel.substr(0, at)).c_str(), 0755);
}

// Walks the tree depth first. root stays the same through the recursion while rel grows, so the
// keys in r.files are relative to the run's directory, as those in setup.files are.
static void collect(const std::string &root, const std::string &rel, runresult &r) {
    std::string path = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(path.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string sub = rel.empty() ? name : rel + "/" + name;
        std::string full = root + "/" + sub;
        struct stat st;
        // lstat does not follow symbolic links, so a link is recorded as a link, and one that
        // points back up the tree cannot make the walk endless.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink writes no closing NUL, so the string is built from the count it returns; a
            // failure (-1) gives an empty target.
            ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
            r.files[sub] = "-> " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISFIFO(st.st_mode)) {
            // Recorded without being opened: opening a FIFO for reading would wait for a writer.
            r.files[sub] = "|fifo";
        } else if (S_ISDIR(st.st_mode)) {
            r.dirs.push_back(sub);
            collect(root, sub, r);
        } else {
            r.files[sub] = slurp(full);
        }
    }
    closedir(d);
}

void removetree(const std::string &path) {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return;
}

std::vector<std::string> dirnames(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') found.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, so the names are sorted to make comparisons repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string tempbase() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// The directories that live, each with the process that made it: a child
// forked by a death test inherits the list, but not the directories.
static std::vector<std::pair<pid_t, std::string>> livedirs;

static void removelivedirs() {
    for (auto &[pid, path] : livedirs)
        if (pid == getpid()) removetree(path);
}

tempdir::tempdir(const std::string &tag) {
    std::string name = tempbase() + "/zephra-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's inside name itself, so path is taken from it only after success. On
    // failure path stays empty, which callers test for and the destructor skips.
    if (!mkdtemp(name.data())) return;
    path = name;
    // A local static is initialised once, so the handler is registered with the first directory
    // only, however many follow. Exit handlers run in reverse order, so it runs while livedirs
    // still exists.
    static bool registered = std::atexit(removelivedirs) == 0;
    (void)registered;
    livedirs.emplace_back(getpid(), path);
}

tempdir::~tempdir() {
    if (path.empty()) return;
    // Taken off the list first, so that the exit handler does not try to remove the directory
    // again.
    std::erase(livedirs, std::pair<pid_t, std::string>(getpid(), path));
    removetree(path);
}

// ZEPHRA_TEST_WRAPPER, split at blanks, goes before the program (a memory
// checker, say); its first word is looked up in PATH.
static std::vector<std::string> wrapper() {
    std::vector<std::string> words;
    const char *w = std::getenv("ZEPHRA_TEST_WRAPPER");
    std::istringstream in(w ? w : "");
    for (std::string word; in >> word;) words.push_back(word);
    // execve does not search PATH, so a bare first word has to become a path here. A word with a
    // slash is used as it is, and one that is found nowhere stays bare. The PATH searched is the
    // test's own, not the short one the program gets.
    if (words.empty() || words[0].find('/') != std::string::npos) return words;
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');)
        if (access((dir + "/" + words[0]).c_str(), X_OK) == 0) {
            words[0] = dir + "/" + words[0];
            break;
        }
    return words;
}

std::vector<std::string> command(const std::string &exe) {
    std::vector<std::string> words = wrapper();
    words.push_back(exe);
    return words;
}

void execwithpath(std::vector<std::string> words, const envmap &env) {
    std::vector<char *> argv;
    // argv and envp hold pointers into the strings, so each vector of strings must be complete
    // before its pointers are taken; adding a word later could move them.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = {"PATH=/usr/bin:/bin"};
    for (const auto &[name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers copied
    // from the test process; 127 is the shell's code for a command not found.
    _exit(127);
}

// Runs in the forked child and never returns: it ends in the program or in _exit(127).
static void runchild(const runsetup &setup, const std::string &dir, const std::string &outpath,
                     const std::string &errpath) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    // Closed only now: had a stream been closed before the opens above, open would have handed out
    // its number again. The file exists all the same, so the parent reads it as empty.
    if (setup.closestdout) close(1);
    if (setup.closestderr) close(2);
    // The hard limit is lowered with the soft one. Limits, like the alarm below, stay in force
    // across execve and so apply to the program.
    if (setup.filesizelimit != RLIM_INFINITY) {
        rlimit lim{setup.filesizelimit, setup.filesizelimit};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    alarm(setup.timeout);
    std::string exe = setup.exe.empty() ? programpath() : setup.exe;
    // The command is put together as setup.before, the wrapper's words, the program, then its
    // arguments. Whatever comes first is what execve starts, so a first word in setup.before must
    // be a path.
    std::vector<std::string> argstore = setup.before, words = command(exe);
    argstore.insert(argstore.end(), words.begin(), words.end());
    argstore.insert(argstore.end(), setup.args.begin(), setup.args.end());
    std::vector<char *> argv;
    for (auto &a : argstore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envstore{"PATH=/usr/bin:/bin"};
    for (auto &[k, v] : setup.env) envstore.push_back(k + "=" + v);
    if (!setup.drives.empty()) envstore.push_back("ZEPHRA_WINE_DRIVES=" + setup.drives);
    std::vector<char *> envp;
    for (auto &e : envstore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Set last: this process allocates nothing after it.
    if (setup.addresslimit != RLIM_INFINITY) {
        rlimit lim{setup.addresslimit, setup.addresslimit};
        setrlimit(RLIMIT_AS, &lim);
    }
    execve(argstore[0].c_str(), argv.data(), envp.data());
    _exit(127);
}

// One run in a directory of its own; standard output and error as they
// came.
// The files and directories of a run's setup, in dir.
static void makefiles(const runsetup &setup, const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    for (auto &[rel, data] : setup.files) {
        makeparents(dir, rel);
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before its owner changes or the program starts.
        std::ofstream(dir + "/" + rel, std::ios::binary) << data;
        if (setup.fileowner >= 0 && chown((dir + "/" + rel).c_str(), uid_t(setup.fileowner),
                                          gid_t(setup.fileowner)) != 0)
            throw std::runtime_error("chown failed");
    }
    for (auto &rel : setup.dirs) {
        // The added slash makes makeparents create rel itself too: "a/b/" yields a and a/b.
        makeparents(dir, rel + "/");
        mkdir((dir + "/" + rel).c_str(), 0755);
    }
    // A hard link needs an existing target, so links come after the files.
    for (auto &[rel, target] : setup.links) {
        makeparents(dir, rel);
        if (link((dir + "/" + target).c_str(), (dir + "/" + rel).c_str()) != 0)
            throw std::runtime_error("link failed");
    }
    for (auto &rel : setup.fifos) {
        makeparents(dir, rel);
        if (mkfifo((dir + "/" + rel).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
}

static runresult runonce(const runsetup &setup) {
    tempdir made("test");
    if (made.path.empty()) throw std::runtime_error("mkdtemp failed");
    const std::string &root = made.path;
    std::string dir = root + "/work";
    makefiles(setup, dir);
    // The captured streams lie beside work, not in it, so collect does not report them as files
    // the program left.
    std::string outpath = root + "/stdout", errpath = root + "/stderr";
    pid_t pid = fork();
    if (pid == 0) runchild(setup, dir, outpath, errpath);
    int status = 0;
    waitpid(pid, &status, 0);
    runresult r;
    r.out = slurp(outpath);
    r.err = slurp(errpath);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // Everything must be read before the return, when made goes and takes the directory with it;
    // r.dir is then only a name.
    collect(dir, "", r);
    r.dir = dir;
    return r;
}

// Descriptor fd onto the file at path until the guard goes.
struct redirect {
    int fd, saved;
    // saved keeps the old file open under another number, so that the destructor can put it back
    // on fd.
    redirect(int which, const std::string &path) : fd(which), saved(dup(which)) {
        int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(to, fd);
        close(to);
    }
    ~redirect() {
        dup2(saved, fd);
        close(saved);
    }
};

runresult runinprocess(const runsetup &setup) {
    tempdir made("inprocess");
    if (made.path.empty()) throw std::runtime_error("mkdtemp failed");
    const std::string &root = made.path;
    std::string dir = root + "/work";
    makefiles(setup, dir);
    std::vector<std::unique_ptr<keepenv>> kept;
    // These variables are cleared so that the tester's own values do not reach the program. Only
    // the ones listed are put back, so a further variable that tests set through setup.env belongs
    // here too.
    for (const char *var : {"ZEPTEMP", "TMP", "TEMP", "ZEPHRA_THREADS", "ZEPHRA_EXACT_BLOCKS"}) {
        kept.push_back(std::make_unique<keepenv>(var));
        unsetenv(var);
    }
    for (auto &[name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = {"zephra"};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string outpath = root + "/stdout", errpath = root + "/stderr";
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    runresult r;
    // Text the test has already buffered must go out before the descriptors change, or it would
    // end up in the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    {
        redirect out(1, outpath), err(2, errpath);
        r.code = zephrarun(int(argv.size() - 1), argv.data());
        // Flushed inside the block, while the descriptors still point at the files; later the
        // program's last output would go to the test's own streams.
        std::fflush(stdout);
        std::fflush(stderr);
    }
    // Back before made removes the directory the process is standing in.
    if (chdir(here) != 0) throw std::runtime_error("chdir failed");
    r.out = slurp(outpath);
    r.err = slurp(errpath);
    collect(dir, "", r);
    r.dir = dir;
    return r;
}

// The line of standard error in which Wine reports a failure of its own
// (its client losing the way to its server, as a process ends), or empty.
static std::string winefailure(const std::string &err) {
    static const std::string mark = "wine client error:";
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, mark.size(), mark) == 0) return line;
    return "";
}

// Wine now and then ends a run with exit code 1 before the program has
// started: nothing on either stream. The program itself always writes its
// banner first, so it never ends that way; cmd may, so its runs are left
// as they are.
static bool winenostart(const runsetup &setup, const runresult &r) {
    const std::string &exe = setup.exe;
    // The length test comes first because size() - 7 would wrap round for a shorter name. An empty
    // exe, meaning the default program, is not a shell.
    bool shell = exe.size() >= 7 && exe.compare(exe.size() - 7, 7, "cmd.exe") == 0;
    return !shell && r.code == 1 && r.out.empty() && r.err.empty();
}

// A Windows program's run that Wine itself spoiled is run once more,
// afresh, and the test's log says so; never a second time.
runresult runzephra(const runsetup &setup) {
    runresult r = runonce(setup);
    if (!windowsprogram(setup.exe.empty() ? programpath() : setup.exe)) return r;
    // Searched for in the raw text, before fromcrlf, which would fail the test over a line end
    // without CR even though the run is about to be repeated.
    std::string failure = winefailure(r.err);
    if (!failure.empty()) {
        std::printf("harness: Wine failed (\"%s\"), exit code %d: the run is made once more\n",
                    failure.c_str(), r.code);
        std::fflush(stdout);
        // runonce makes a new directory from the unchanged setup, so nothing from the spoiled run
        // carries over.
        r = runonce(setup);
    } else if (winenostart(setup, r)) {
        std::printf("harness: Wine ended the run with exit code 1 and no output: the run is made once more\n");
        std::fflush(stdout);
        r = runonce(setup);
    }
    r.out = fromcrlf(r.out);
    r.err = fromcrlf(r.err);
    return r;
}

runresult runzephra(const std::vector<std::string> &args, const fileset &files, const envmap &env) {
    runsetup setup;
    setup.args = args;
    setup.files = files;
    setup.env = env;
    return runzephra(setup);
}

keepenv::keepenv(std::string var) : name(std::move(var)) {
    // Copied at once, since a later setenv may invalidate what getenv returned. saved stays empty
    // only for an unset variable; one set to "" is restored as "".
    if (const char *v = std::getenv(name.c_str())) saved = v;
}

keepenv::~keepenv() {
    if (saved)
        setenv(name.c_str(), saved->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void setoptions(const std::vector<std::string> &options) {
    // Reset first, so that options from an earlier call do not linger. The settings outlive this
    // call; a test that needs the old ones back holds them in a keep guard.
    settableopts = sortsettings{};
    std::vector<std::string> args = {"zephra", "in"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    parseargs(int16_t(argv.size()), argv.data());
    // The plan is chosen from sortopts, so this has to follow parseargs.
    activeplan = chooseplan(sortopts);
}
