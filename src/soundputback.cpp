#include "soundputback.h"

#include "QsLog.h"
#include "QsLogDest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

const int kRecordFd = 3;
const int kFirstCallFd = 4;
// A blocked exit has a cast worker or two in the server at most; more are not waited for.
const int kMaxCalls = 16;
// Above every number the descriptors take in the new process, so that no dup2 there
// overwrites a descriptor still to be given.
const int kFirstFreeFd = 64;

int movedUp(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
}

// Until end of file on fd, or the time is up.
bool waitForEnd(int fd, const QElapsedTimer& clock, int limitMs)
{
    for (;;) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN)
            return true; // nothing more will come from there either
    }
}

// Until each of the count pidfds is readable (its process has ended), or the time is up.
bool waitForCalls(int count, const QElapsedTimer& clock, int limitMs)
{
    std::vector<pollfd> calls;
    for (int fd = kFirstCallFd; fd < kFirstCallFd + qBound(0, count, kMaxCalls); ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            calls.push_back(pollfd{fd, POLLIN, 0});
    }
    while (!calls.empty()) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            return false;
        const int ready = ::poll(calls.data(), calls.size(), int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (auto it = calls.begin(); it != calls.end();) {
            if (it->revents != 0) {
                ::close(it->fd);
                it = calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}

} // namespace

const char SoundPutBack::kVariable[] = "TOLVEKCAST_SOUND_PUTBACK";
const char SoundPutBack::kCallsVariable[] = "TOLVEKCAST_SOUND_PUTBACK_CALLS";
const char SoundPutBack::kExitWaitVariable[] = "TOLVEKCAST_SOUND_PUTBACK_EXIT_WAIT_MS";
const char SoundPutBack::kPatienceVariable[] = "TOLVEKCAST_SOUND_PUTBACK_PATIENCE_MS";

PulseAudioChanges::HandOver SoundPutBack::start(const QString& path, int recordFd, const QList<int>& calls, int exitWaitMs,
                                                int patienceMs)
{
    PulseAudioChanges::HandOver handed;
    if (recordFd < 0)
        return handed;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return handed;
    const int exitEnd = movedUp(ends[0]);
    const int record = movedUp(recordFd);
    if (exitEnd < 0 || record < 0) {
        for (int fd : {exitEnd, record, ends[0], ends[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return handed;
    }
    std::vector<int> given;
    for (int i = 0; i < calls.size() && i < kMaxCalls; ++i) {
        const int fd = movedUp(calls.at(i));
        if (fd >= 0)
            given.push_back(fd);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, exitEnd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, record, kRecordFd);
    for (size_t i = 0; i < given.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, given[i], kFirstCallFd + int(i));
    // Nothing else of this process goes with it: it must not hold what the exit lets go
    // (the instance lock, sockets, the display).
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstCallFd + int(given.size()));

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: the end of the terminal or the process group the program was
    // started from must not end the put-back with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray variable = QByteArray(kVariable) + '=' + QFile::encodeName(path);
    const QByteArray callCount = QByteArray(kCallsVariable) + '=' + QByteArray::number(int(given.size()));
    const QByteArray exitWait = QByteArray(kExitWaitVariable) + '=' + QByteArray::number(exitWaitMs);
    const QByteArray patience = QByteArray(kPatienceVariable) + '=' + QByteArray::number(patienceMs);
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray name = QByteArray(*entry).split('=').value(0);
        if (name != kVariable && name != kCallsVariable && name != kExitWaitVariable && name != kPatienceVariable)
            environment.push_back(*entry);
    }
    for (const QByteArray* given : {&variable, &callCount, &exitWait, &patience})
        environment.push_back(const_cast<char*>(given->constData()));
    environment.push_back(nullptr);
    char name[] = "tolvekcast-sound-putback";
    char* arguments[] = {name, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    for (int fd : given)
        ::close(fd);
    for (int fd : {exitEnd, record, ends[0]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (spawned != 0) {
        ::close(ends[1]);
        return handed;
    }
    handed.process = pid;
    handed.exitFd = ends[1];
    return handed;
}

bool SoundPutBack::asked()
{
    if (!qEnvironmentVariableIsSet(kVariable))
        return false;
    // What the program hands its put-back process, and a start by hand does not have: the
    // exit's pipe, and the record's descriptor.
    struct stat input;
    struct stat record;
    const bool started = ::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode) && ::fstat(kRecordFd, &record) == 0
        && S_ISREG(record.st_mode) && record.st_uid == ::geteuid();
    if (!started) {
        std::fprintf(stderr, "tolvekcast: %s is set, but this is no put-back process the program started: a usual start\n", kVariable);
        forgetVariables();
    }
    return started;
}

void SoundPutBack::forgetVariables()
{
    // Neither the tools it runs nor the programs the window opens are put-back processes.
    qunsetenv(kVariable);
    qunsetenv(kCallsVariable);
    qunsetenv(kExitWaitVariable);
    qunsetenv(kPatienceVariable);
}

int SoundPutBack::run()
{
    const QString path = QFile::decodeName(qgetenv(kVariable));
    const int calls = qEnvironmentVariableIntValue(kCallsVariable);
    // Each wait as the exit asks, never longer than its usual length.
    const auto limit = [](const char* variable, int usual) {
        bool given = false;
        const int asked = qEnvironmentVariableIntValue(variable, &given);
        return given ? qBound(0, asked, usual) : usual;
    };
    const int exitWait = limit(kExitWaitVariable, PulseAudioChanges::kPutBackExitWaitMs);
    const int patience = limit(kPatienceVariable, kPatienceMs);
    forgetVariables();
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::InfoLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());
    const int status = work(path, calls, exitWait, patience);
    QsLogging::Logger::destroyInstance();
    return status;
}

int SoundPutBack::work(const QString& path, int calls, int exitWaitMs, int patienceMs)
{
    if (!acceptablePath(path)) {
        QLOG_ERROR() << "sound put-back: not a handover record of the runtime folder:" << path;
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    if (!waitForEnd(STDIN_FILENO, clock, exitWaitMs)) {
        QLOG_WARN() << "sound put-back: the program has not ended; its changes stay on record in"
                    << QFileInfo(path).fileName() << "for the next start";
        return 1;
    }
    // The calls wait for the same server as this process will: as long as its patience.
    clock.restart();
    if (!waitForCalls(calls, clock, patienceMs)) {
        QLOG_WARN() << "sound put-back: the program's calls to the sound server are still waiting; its changes stay on"
                    << "record in" << QFileInfo(path).fileName() << "for the next start";
        return 1;
    }
    return PulseAudioChanges::finishHandOver(path, kRecordFd, patienceMs) ? 0 : 1;
}

bool SoundPutBack::acceptablePath(const QString& path)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo record(path);
    return QDir::cleanPath(record.absolutePath()) == QDir::cleanPath(runtime)
        && PulseAudioChanges::isHandOverFileName(record.fileName());
}
