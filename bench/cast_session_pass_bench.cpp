// cast_session_pass_bench [seconds]
//
// What the cast session's worker costs while a cast runs and the receiver is quiet: the
// session loop's pass every 20 ms and the heartbeat every second, nothing else. One session
// (desktop_rtsp with stand-in senders that do nothing, so that only the session's own
// thread works) casts to a receiver played by this program on loopback (every request
// answered at once with an empty reply, as the fake receiver answers: the cast goes on, no
// sound). The program's English translation table is installed, as the program installs it
// in the C locale: a pass that asks Qt for a translated text pays for the lookup there.
//
// After 2 s of start, the session thread's CPU time is read over the given seconds (default
// 30) in five rounds; prints each round's share of one core and the median, and the
// thread's wakeups per second (voluntary context switches).
#include "benchsockets.h"
#include "castsenders.h"
#include "castsessionbench.h"
#include "desktop_rtsp.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A video sender whose stream is up and whose frames go nowhere; no sound; a reverse control
// that does nothing.
struct QuietVideo : CastVideoSender {
    void startMirror() override {}
    void stopMirror() override {}
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    bool isPaused() const override { return paused; }
    void silence() override {}
    int statusErrorCode() const override { return 0; }
    bool isConnectSuccess() const override { return true; }
    CaptureState captureState() const override { return CaptureReady; }
    std::atomic<bool> paused{false};
};

struct QuietControl : CastControlReceiver {
    void setPaused(bool) override {}
    void silence() override {}
    void clearMouseSender() override {}
};

struct QuietSenders : CastSenderFactory {
    CastVideoSender* createVideoSender(const QString&, int, int, bool, bool) override { return new QuietVideo; }
    CastAudioSender* createAudioSender(const QString&, int) override { return nullptr; }
    CastControlReceiver* createControlReceiver(const QString&) override { return new QuietControl; }
};

long voluntarySwitches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 30.0;

    QTranslator translator;
    if (!installEnglishTable(app, translator)) {
        std::fprintf(stderr, "cast_session_pass_bench: the translation table could not be installed\n");
        return 1;
    }

    const int server = listenOn("127.0.0.1", 0);
    if (server < 0)
        return 1;
    std::atomic<bool> stop{false};
    std::thread receiver(serveCastControl, server, std::cref(stop));

    QuietSenders senders;
    MeasuredThread* worker = nullptr;
    auto* session = new desktop_rtsp("127.0.0.1", 0, 0, false, &senders, quint16(boundPort(server)), [&worker] {
        // The first thread made is the worker; the session may make more (its connection's
        // reader).
        auto* thread = new MeasuredThread;
        if (worker == nullptr)
            worker = thread;
        return thread;
    });
    session->startRTSP();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (worker == nullptr || !worker->known) {
        std::fprintf(stderr, "cast_session_pass_bench: the session's thread did not start\n");
        return 1;
    }

    const int rounds = 5;
    std::vector<double> shares;
    const long switchesBefore = voluntarySwitches(worker->tid);
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        const double cpuBefore = threadCpuSeconds(worker->handle);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / rounds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double share = 100.0 * (threadCpuSeconds(worker->handle) - cpuBefore) / wall;
        shares.push_back(share);
        std::printf("round %d: session thread %.3f %% of a core\n", round + 1, share);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double wakeups = double(voluntarySwitches(worker->tid) - switchesBefore) / wall;

    session->stopRTSP();
    delete session;
    stop = true;
    receiver.join();
    close(server);

    std::sort(shares.begin(), shares.end());
    std::printf("session thread, median of %d rounds: %.3f %% of a core\n", rounds, shares[rounds / 2]);
    std::printf("session thread wakeups: %.1f per second\n", wakeups);
    std::printf("load average: %s\n", loadAverage().c_str());
    return 0;
}
