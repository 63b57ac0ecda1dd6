// cast_latency_bench [--changes N] [--warmup N]
//
// How long a change on the screen takes to reach the receiver as a decoded picture. A
// whole cast session (desktop_rtsp with the real video sender and reverse-control
// receiver) casts the X display in DISPLAY (run it under a private 1920x1080 Xvfb:
// python3 tests/rig/session.py -- build/bench/cast_latency_bench) to a receiver played
// by this program on a random 127.x.y.z address: it answers the control connection
// (DESCRIBE allowed, no audio data port, so the cast runs without sound) and decodes the
// video stream with FFmpeg's H.264 decoder. The program paints a square on the root
// window, black and white in turn, and measures the time from the drawing (after XSync)
// to the first decoded picture whose square has the new shade. The next change follows
// after a random pause of 0-100 ms, so that changes fall on every phase of the sender's
// 20 frames per second.
//
// Prints the figures (ms): count, median, 95th percentile, mean, min, max, timeouts.
#include "benchsockets.h"
#include "desktop_rtsp.h"
#include "latencyfigures.h"
#include "mirrorvideowatch.h"
#include "testsquare.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRandomGenerator>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void holdConnection(int server, const std::atomic<bool>& stop)
{
    const int fd = acceptOne(server, stop);
    while (fd >= 0 && !stop) {
        char buffer[256];
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    if (fd >= 0)
        close(fd);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("changes"), QStringLiteral("Changes measured (200)."), QStringLiteral("N"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("warmup"), QStringLiteral("Changes not counted (10)."), QStringLiteral("N"), QStringLiteral("10")});
    parser.process(app);
    const int changes = parser.value(QStringLiteral("changes")).toInt();
    const int warmup = parser.value(QStringLiteral("warmup")).toInt();

    TestSquare square;
    if (!square.ok()) {
        std::fprintf(stderr, "cast_latency_bench: no X display (run it under tests/rig/session.py)\n");
        return 1;
    }
    std::printf("screen %dx%d\n", square.screenWidth(), square.screenHeight());
    square.paint(0);

    // A loopback address of its own, so that the real ports are free.
    QRandomGenerator* random = QRandomGenerator::global();
    const std::string address = "127." + std::to_string(random->bounded(1, 255)) + "."
                                + std::to_string(random->bounded(1, 255)) + "." + std::to_string(random->bounded(2, 255));
    const int controlServer = listenOn(address, 51040);
    const int videoServer = listenOn(address, 51030);
    const int reverseServer = listenOn(address, 52020);
    if (controlServer < 0 || videoServer < 0 || reverseServer < 0)
        return 1;

    std::atomic<bool> stop {false};
    MirrorVideoWatch watch;
    std::thread control(serveCastControl, controlServer, std::cref(stop));
    std::thread video(&MirrorVideoWatch::acceptAndRun, &watch, videoServer, std::cref(stop));
    std::thread reverse(holdConnection, reverseServer, std::cref(stop));

    auto* session = new desktop_rtsp(address.c_str(), 0, 0, false);
    session->startRTSP();

    LatencyFigures latencies;
    int timeouts = 0;
    MirrorVideoWatch::Picture seen;
    if (!watch.waitForShade(0, std::chrono::seconds(20), &seen)) {
        std::fprintf(stderr, "cast_latency_bench: no picture of the black square within 20 s\n");
        stop = true;
    }
    for (int i = 1; !stop && i <= warmup + changes; ++i) {
        const int shade = i % 2;
        const Clock::time_point drawn = square.paint(shade);
        if (watch.waitForShade(shade, std::chrono::seconds(2), &seen)) {
            if (i > warmup)
                latencies.add(msSince(drawn, seen.decoded));
        } else {
            ++timeouts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random->bounded(0, 101)));
    }

    session->stopRTSP();
    delete session;
    stop = true;
    control.join();
    video.join();
    reverse.join();
    close(controlServer);
    close(videoServer);
    close(reverseServer);

    if (latencies.empty()) {
        std::printf("no change measured (timeouts %d)\n", timeouts);
        return 1;
    }
    latencies.print("");
    std::printf("timeouts %d\npictures %ld\n", timeouts, watch.pictures());
    return 0;
}
