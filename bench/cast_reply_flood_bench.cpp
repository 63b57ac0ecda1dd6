// cast_reply_flood_bench [seconds] [rounds]
//
// What a receiver's flood of replies to no request costs the cast session per byte it reads.
// One session (desktop_rtsp with stand-in senders that do nothing, so that only the session's
// own threads work) casts to a receiver played by a process of this program's own on
// 127.0.0.1, on a port the system picks: the receiver's CPU is not the session's. The receiver
// answers DESCRIBE (allow), the two SETUPs with bodies as a receiver sends them
// ({"streams":[{"type":110,"dataPort":51030}]} for the screen, {"streams":[{"type":96,
// "dataPort":...,"controlPort":...}]} for the sound) and every OPTIONS, each echoing its CSeq.
// Once the first heartbeat is answered, each round (5 by default) floods the connection at
// full speed for the given seconds (6 by default) with replies whose CSeq no request has (eight
// digits, counting up from 10000000), each with the body of a sound SETUP reply,
// {"streams":[{"type":96,"dataPort":7777}]} (an 85-byte binary property list), while the
// heartbeats are still answered. Then the round waits until the session has taken every byte:
// nothing left unacknowledged on the receiver's side, nothing left unread in the session's
// socket, and the session's threads fallen idle. A round's flood is then what the session read.
//
// Per round it prints the MB (10^6 bytes) of stray replies the session read, in how long, the
// CPU seconds of the session's threads (the whole process but its main thread, which only
// measures: the worker's and the other threads' apart, the connection's reading thread where
// there is one), CPU ms per MB and MB per CPU-second; then the medians.
#include "benchsockets.h"
#include "castsessionbench.h"
#include "desktop_rtsp.h"
#include "plistvariant.h"
#include "sessiontesthome.h"
#include "standinsenders.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The page the bench and the receiver's process share.
struct FloodControl {
    // The round the bench asks for, flooded while `flooding` is set.
    std::atomic<int> round{0};
    std::atomic<int> flooding{0};
    // The receiver has written the whole flood of this round, and the session's side of the
    // connection has taken it (nothing left unacknowledged).
    std::atomic<int> drainedRound{0};
    std::atomic<int> quit{0};
    std::atomic<long long> floodBytes{0};
    std::atomic<long long> floodReplies{0};
    std::atomic<int> heartbeats{0};
    std::atomic<int> connectionEnded{0};
    std::atomic<long long> receiverCpuNs{0};
};
static_assert(std::atomic<long long>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the page is shared between processes: its counters must not need a lock");

const int kFirstStrayCseq = 10000000;
const int kLastStrayCseq = 99999999;
// Replies per write of the flood: about 70 KB.
const int kRepliesPerBatch = 512;

long long monotonicNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

QByteArray streamsBody(const QVariantMap& stream)
{
    return toBinaryPlist(QVariantMap{{QStringLiteral("streams"), QVariantList{stream}}});
}

std::string reply(long long cseq, const QByteArray& body)
{
    return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + std::string(body.constData(), size_t(body.size()));
}

long long headerNumber(const std::string& head, const char* name)
{
    const size_t at = head.find(name);
    return at == std::string::npos ? -1 : std::atoll(head.c_str() + at + std::strlen(name));
}

// The receiver's side of the control connection, in a process of its own.
class FloodReceiver
{
public:
    FloodReceiver(int fd, FloodControl& control)
        : fd(fd)
        , control(control)
        , allow(toBinaryPlist(QVariantMap{{QStringLiteral("allow_deny_key"), QStringLiteral("allow")}}))
        , screenSetup(streamsBody({{QStringLiteral("type"), 110}, {QStringLiteral("dataPort"), 51030}}))
        , soundSetup(streamsBody(
              {{QStringLiteral("type"), 96}, {QStringLiteral("dataPort"), 7000}, {QStringLiteral("controlPort"), 7001}}))
    {
        const std::string stray = strayReply();
        cseqAt = stray.find(std::to_string(kFirstStrayCseq));
        for (int i = 0; i < kRepliesPerBatch; ++i)
            batch += stray;
    }

    // One stray reply, numbered kFirstStrayCseq.
    static std::string strayReply()
    {
        return reply(kFirstStrayCseq, streamsBody({{QStringLiteral("type"), 96}, {QStringLiteral("dataPort"), 7777}}));
    }

    // Until the connection ends, the bench says quit or the bench's process is gone (lifeline).
    void run(int lifeline)
    {
        int floodedRound = 0;
        while (!control.quit.load()) {
            const bool flooding = control.flooding.load() != 0;
            const int round = control.round.load();
            if (flooding && out.empty()) {
                appendFlood();
                floodedRound = round;
            }
            pollfd watched[2] = {{fd, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0}, {lifeline, POLLIN, 0}};
            if (::poll(watched, 2, 10) < 0 && errno != EINTR)
                break;
            if (watched[1].revents != 0)
                break;
            if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !takeRequests())
                break;
            if ((watched[0].revents & POLLOUT) != 0 && !writeOut())
                break;
            int unacknowledged = 0;
            if (!flooding && out.empty() && floodedRound == round && round > 0
                && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0)
                control.drainedRound = round;
            control.receiverCpuNs = monotonicNs(CLOCK_PROCESS_CPUTIME_ID);
        }
        control.connectionEnded = 1;
    }

private:
    void appendFlood()
    {
        for (int i = 0; i < kRepliesPerBatch; ++i) {
            const std::string digits = std::to_string(nextCseq);
            batch.replace(size_t(i) * (batch.size() / kRepliesPerBatch) + cseqAt, digits.size(), digits);
            nextCseq = nextCseq == kLastStrayCseq ? kFirstStrayCseq : nextCseq + 1;
        }
        out += batch;
        control.floodBytes += (long long)batch.size();
        control.floodReplies += kRepliesPerBatch;
    }

    bool writeOut()
    {
        const ssize_t sent = ::send(fd, out.data() + written, out.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        written += size_t(sent);
        if (written == out.size()) {
            out.clear();
            written = 0;
        }
        return true;
    }

    // Reads the session's requests and queues their answers behind what is queued (whole
    // replies, so the answers never split a stray one); false once the connection has ended.
    bool takeRequests()
    {
        char piece[16384];
        const ssize_t got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (got > 0)
            in.append(piece, size_t(got));
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos)
                return true;
            const std::string head = in.substr(0, end + 4);
            const long long length = std::max(0LL, headerNumber(head, "Content-Length: "));
            if (in.size() < end + 4 + size_t(length))
                return true;
            const QByteArray body(in.data() + end + 4, int(length));
            in.erase(0, end + 4 + size_t(length));
            out += answer(head.substr(0, head.find(' ')), headerNumber(head, "CSeq: "), body);
        }
    }

    std::string answer(const std::string& method, long long cseq, const QByteArray& body)
    {
        if (method == "DESCRIBE")
            return reply(cseq, allow);
        if (method == "SETUP") {
            const QVariantList streams = fromBinaryPlist(body).toMap().value(QStringLiteral("streams")).toList();
            const int type = streams.isEmpty() ? 0 : streams[0].toMap().value(QStringLiteral("type")).toInt();
            return reply(cseq, type == 110 ? screenSetup : type == 96 ? soundSetup : QByteArray());
        }
        if (method == "OPTIONS")
            ++control.heartbeats;
        return reply(cseq, QByteArray());
    }

    int fd;
    FloodControl& control;
    const QByteArray allow;
    const QByteArray screenSetup;
    const QByteArray soundSetup;
    std::string batch;
    size_t cseqAt = 0;
    int nextCseq = kFirstStrayCseq;
    std::string in;
    std::string out;
    size_t written = 0;
};

// The receiver's process: accepts the session's connection on server and serves it.
int runReceiver(int server, int lifeline, FloodControl& control)
{
    // Gone with the bench, however the bench ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        pollfd watched[2] = {{server, POLLIN, 0}, {lifeline, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (watched[1].revents != 0)
            return 0;
        if (watched[0].revents != 0)
            break;
    }
    const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    if (fd < 0)
        return 1;
    FloodReceiver(fd, control).run(lifeline);
    ::close(fd);
    return 0;
}

// CPU seconds of a thread of this process by its system id, from the scheduler's figures
// (nanoseconds); -1 once the thread is gone.
double taskCpuSeconds(pid_t tid)
{
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    return schedstat >> ns ? double(ns) / 1e9 : -1;
}

std::string threadName(pid_t tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ids.insert(pid_t(std::atoi(entry->d_name)));
        }
        ::closedir(tasks);
    }
    return ids;
}

// No thread of this process but the calling one is running or waiting to run.
bool sessionAsleep()
{
    const pid_t self = pid_t(syscall(SYS_gettid));
    for (pid_t tid : threadIds()) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t nameEnd = line.rfind(')');
        if (tid != self && nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'R')
            return false;
    }
    return true;
}

// The session's threads: the whole process but the calling (main) thread, which only measures.
double sessionCpuSeconds()
{
    return double(monotonicNs(CLOCK_PROCESS_CPUTIME_ID) - monotonicNs(CLOCK_THREAD_CPUTIME_ID)) / 1e9;
}

// The session's end of the control connection: the socket of this process whose peer is
// 127.0.0.1:port; -1 when there is none.
int sessionSocket(int port)
{
    int found = -1;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            struct stat info{};
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (entry->d_name[0] == '.' || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)
                || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
                continue;
            if (ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK)
                found = fd;
        }
        ::closedir(fds);
    }
    return found;
}

int unreadBytes(int fd)
{
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct RoundFigures {
    double megabytes = 0;
    double seconds = 0;
    double cpu = 0;
    double worker = 0;
    double others = 0;
    // Each of the other threads, in the order of `others`.
    std::vector<double> each;
    double receiverShare = 0;
};

// What the stop leaves: the receiver told to end and waited for, a bounded time.
void endReceiver(FloodControl& control, pid_t receiver)
{
    control.quit = 1;
    int status = 0;
    if (!waitFor([&] { return ::waitpid(receiver, &status, WNOHANG) == receiver; }, 5)) {
        ::kill(receiver, SIGKILL);
        ::waitpid(receiver, &status, 0);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 6.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // The receiver's process is forked before Qt makes any thread.
    const int server = listenOn("127.0.0.1", 0);
    if (server < 0)
        return 1;
    const int port = boundPort(server);
    void* page = ::mmap(nullptr, sizeof(FloodControl), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int lifeline[2];
    if (page == MAP_FAILED || ::pipe2(lifeline, O_CLOEXEC) != 0) {
        std::perror("cast_reply_flood_bench: mmap/pipe");
        return 1;
    }
    FloodControl& control = *new (page) FloodControl;
    const pid_t receiver = ::fork();
    if (receiver < 0) {
        std::perror("cast_reply_flood_bench: fork");
        return 1;
    }
    if (receiver == 0) {
        ::close(lifeline[1]);
        ::_exit(runReceiver(server, lifeline[0], control));
    }
    ::close(lifeline[0]);
    ::close(server);

    QCoreApplication app(argc, argv);
    QTranslator translator;
    QTemporaryDir home;
    if (!installEnglishTable(app, translator) || !prepareSessionTestHome(home)) {
        std::fprintf(stderr, "cast_reply_flood_bench: no translation table or no settings folder of its own\n");
        endReceiver(control, receiver);
        return 1;
    }
    const std::string stray = FloodReceiver::strayReply();
    std::printf("stray reply: %zu bytes, a binary property list body of %zu bytes "
                "({\"streams\":[{\"type\":96,\"dataPort\":7777}]}), CSeq %d and up\n",
                stray.size(), stray.size() - stray.find("\r\n\r\n") - 4, kFirstStrayCseq);

    const std::set<pid_t> before = threadIds();
    StandInSenders senders;
    senders.video.connected = true;
    std::atomic<int> finalStatus{0};
    MeasuredThread* worker = nullptr;
    auto* session = new desktop_rtsp("127.0.0.1", 0, 0, false, &senders, quint16(port), [&worker] {
        // The first thread made is the worker; the session may make more (its connection's
        // reader).
        auto* thread = new MeasuredThread;
        if (worker == nullptr)
            worker = thread;
        return thread;
    });
    QObject::connect(session, &desktop_rtsp::onStreamError, session, [&finalStatus](int code) {
        if (code != 0)
            finalStatus = code;
    }, Qt::DirectConnection);
    session->startRTSP();

    int fd = -1;
    std::vector<pid_t> others;
    int failed = 0;
    if (!waitFor([&] { return control.heartbeats.load() > 0; }, 30) || worker == nullptr || !worker->known
        || (fd = sessionSocket(port)) < 0) {
        std::fprintf(stderr, "cast_reply_flood_bench: the cast did not start (no heartbeat within 30 s)\n");
        failed = 1;
    } else {
        for (pid_t tid : threadIds()) {
            if (before.count(tid) == 0 && tid != worker->tid)
                others.push_back(tid);
        }
        std::printf("session threads: worker tid %d (%s); started with the session:", int(worker->tid),
                    threadName(worker->tid).c_str());
        for (pid_t tid : others)
            std::printf(" tid %d (%s)", int(tid), threadName(tid).c_str());
        std::printf("%s\n", others.empty() ? " none" : "");
    }
    auto othersCpu = [&others] {
        std::vector<double> each;
        for (pid_t tid : others)
            each.push_back(std::max(0.0, taskCpuSeconds(tid)));
        return each;
    };

    std::vector<RoundFigures> figures;
    for (int round = 1; round <= rounds && !failed; ++round) {
        const double cpuBefore = sessionCpuSeconds();
        const double workerBefore = taskCpuSeconds(worker->tid);
        const std::vector<double> othersBefore = othersCpu();
        const long long bytesBefore = control.floodBytes.load();
        const long long receiverBefore = control.receiverCpuNs.load();
        const auto start = Clock::now();
        control.round = round;
        control.flooding = 1;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        control.flooding = 0;
        // Every byte written has reached the session's socket, none is left unread there, and no
        // thread of the session runs: what it had read is taken (its readers take all they
        // have read before they wait again).
        auto sessionEnded = [&] { return finalStatus.load() != 0 || control.connectionEnded.load() != 0; };
        const bool drained = waitFor([&] {
            return sessionEnded()
                || (control.drainedRound.load() == round && unreadBytes(fd) == 0 && sessionAsleep());
        }, 120);
        if (!drained || sessionEnded()) {
            std::fprintf(stderr, "cast_reply_flood_bench: round %d: the session did not read the flood "
                                 "(drained %d, status %d, connection ended %d)\n",
                         round, int(drained), finalStatus.load(), control.connectionEnded.load());
            failed = 1;
            break;
        }
        RoundFigures f;
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.megabytes = double(control.floodBytes.load() - bytesBefore) / 1e6;
        f.cpu = sessionCpuSeconds() - cpuBefore;
        f.worker = taskCpuSeconds(worker->tid) - workerBefore;
        const std::vector<double> othersAfter = othersCpu();
        for (size_t i = 0; i < others.size(); ++i) {
            f.each.push_back(othersAfter[i] - othersBefore[i]);
            f.others += f.each.back();
        }
        f.receiverShare = 100.0 * double(control.receiverCpuNs.load() - receiverBefore) / 1e9 / f.seconds;
        std::printf("round %d: %.2f MB read in %.2f s = %.2f MB/s; session CPU %.3f s (worker %.3f s, other "
                    "session threads %.3f s); %.1f ms per MB, %.2f MB per CPU-second; receiver %.0f %% of a core\n",
                    round, f.megabytes, f.seconds, f.megabytes / f.seconds, f.cpu, f.worker, f.others,
                    1000 * f.cpu / f.megabytes, f.megabytes / f.cpu, f.receiverShare);
        std::fflush(stdout);
        figures.push_back(f);
    }

    session->stopRTSP();
    delete session;
    endReceiver(control, receiver);
    ::close(lifeline[1]);
    if (failed)
        return 1;

    std::vector<double> perMb, mbPerCpu, rate, workerPerMb;
    std::vector<std::vector<double>> eachPerMb(others.size());
    for (const RoundFigures& f : figures) {
        perMb.push_back(1000 * f.cpu / f.megabytes);
        mbPerCpu.push_back(f.megabytes / f.cpu);
        rate.push_back(f.megabytes / f.seconds);
        workerPerMb.push_back(1000 * f.worker / f.megabytes);
        for (size_t i = 0; i < others.size(); ++i)
            eachPerMb[i].push_back(1000 * f.each[i] / f.megabytes);
    }
    std::printf("median of %d rounds: %.1f ms CPU per MB, %.2f MB per CPU-second, %.2f MB/s read\n", rounds,
                median(perMb), median(mbPerCpu), median(rate));
    std::printf("median CPU per MB by thread: worker %.1f ms", median(workerPerMb));
    for (size_t i = 0; i < others.size(); ++i)
        std::printf(", tid %d %.1f ms", int(others[i]), median(eachPerMb[i]));
    std::printf("\n");
    std::printf("load average: %s\n", loadAverage().c_str());
    return 0;
}
