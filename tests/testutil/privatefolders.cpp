#include "testutil/privatefolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testutil {

namespace {

// Names the folder of the test process to the processes it starts.
const char kFolderVariable[] = "TVC_TEST_FOLDER";
// "tvc-test-<pid of its owner>-<random>": the pid tells a folder whose test has ended.
const char kPrefix[] = "tvc-test-";

// Plain data, set up before the constructors run: the folder is made in one, before any
// global object of the program is constructed, and removed after every one is destroyed.
char* gFolder = nullptr;
pid_t gOwner = -1;

[[noreturn]] void fail(const std::string& what)
{
    const int error = errno;
    std::fprintf(stderr, "private test folders: %s: %s\n", what.c_str(), std::strerror(error));
    std::_Exit(1);
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isOwnDirectory(const std::string& path)
{
    struct stat facts;
    return ::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid();
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

// Links are removed, never followed; a file system a test mounted inside is left alone.
void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void removeOwnFolder()
{
    // A child that the test forked and that calls exit() leaves the folder to its test.
    if (gFolder && ::getpid() == gOwner)
        removeTree(gFolder);
}

// A test that ended without its exit (a crash, a sanitizer's abort, a fuzz target's finding,
// the time-out's kill) left its folder behind: the next test that starts removes it.
void sweepFoldersOfEndedTests(const std::string& base)
{
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return;
    const size_t prefixLength = std::strlen(kPrefix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefixLength, kPrefix) != 0)
            continue;
        char* end = nullptr;
        const long owner = std::strtol(name.c_str() + prefixLength, &end, 10);
        if (owner <= 0 || *end != '-')
            continue;
        if (::kill(pid_t(owner), 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = base + '/' + name;
        if (isOwnDirectory(path))
            removeTree(path);
    }
    ::closedir(dir);
}

// The sound server and the X server the environment gives stay reachable where they were
// found through the folders that are about to move.
void keepServersReachable()
{
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    if (variable("PULSE_SERVER").empty() && !runtime.empty()) {
        const std::string socket = runtime + "/pulse/native";
        struct stat facts;
        if (::stat(socket.c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode))
            ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    }
    const std::string home = variable("HOME");
    if (variable("XAUTHORITY").empty() && !home.empty()) {
        const std::string authority = home + "/.Xauthority";
        if (::access(authority.c_str(), R_OK) == 0)
            ::setenv("XAUTHORITY", authority.c_str(), 1);
    }
}

} // namespace

void enterPrivateFolders(FolderSharing sharing)
{
    if (sharing == FolderSharing::KeepTheStartersFolders && isOwnDirectory(variable(kFolderVariable)))
        return;

    std::string base = variable("TMPDIR");
    struct stat facts;
    if (base.empty() || base[0] != '/' || ::stat(base.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)
        || ::access(base.c_str(), W_OK | X_OK) != 0)
        base = "/tmp";
    sweepFoldersOfEndedTests(base);

    std::string pattern = base + '/' + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        fail("no folder of its own in " + base);
    gFolder = ::strdup(name.data());
    gOwner = ::getpid();
    std::atexit(removeOwnFolder);

    keepServersReachable();
    // The temporary folder lets other users through, as /tmp does, to what a test opens to
    // them (a folder it made 0777 for a loader run as nobody); they cannot list it. The
    // others are the user's alone: Qt takes a runtime folder only when it is.
    const struct {
        const char* variable;
        const char* folder;
        mode_t mode;
    } places[] = {{"HOME", "home", 0700},
                  {"XDG_DATA_HOME", "data", 0700},
                  {"XDG_CACHE_HOME", "cache", 0700},
                  {"XDG_RUNTIME_DIR", "runtime", 0700},
                  {"TMPDIR", "tmp", 0711}};
    if (::chmod(gFolder, 0711) != 0)
        fail(std::string("cannot open the way through ") + gFolder);
    for (const auto& place : places) {
        const std::string path = std::string(gFolder) + '/' + place.folder;
        if (::mkdir(path.c_str(), place.mode) != 0 || ::chmod(path.c_str(), place.mode) != 0)
            fail("cannot make " + path);
        ::setenv(place.variable, path.c_str(), 1);
    }
    ::setenv(kFolderVariable, gFolder, 1);
}

} // namespace testutil
