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
#include "desktop_rtsp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRandomGenerator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int squareX = 100;
const int squareY = 100;
const int squareSize = 200;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

int listenOn(const std::string& address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        std::perror("listen");
        close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection, or gives -1 when stop is set first.
int acceptOne(int server, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p {server, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
            return accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool readExact(int fd, unsigned char* data, size_t length, const std::atomic<bool>& stop)
{
    size_t done = 0;
    while (done < length && !stop) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, data + done, length - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return done == length;
}

// The receiver's control connection: every request answered with an empty 200 reply,
// which lets the cast go on and names no audio data port.
void serveControl(int server, const std::atomic<bool>& stop)
{
    const int fd = acceptOne(server, stop);
    if (fd < 0)
        return;
    std::string pending;
    char buffer[4096];
    while (!stop) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        for (;;) {
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                break;
            const std::string head = pending.substr(0, end + 4);
            size_t length = 0;
            int cseq = 0;
            const size_t lengthAt = head.find("Content-Length: ");
            if (lengthAt != std::string::npos)
                length = std::stoul(head.substr(lengthAt + 16));
            const size_t cseqAt = head.find("CSeq: ");
            if (cseqAt != std::string::npos)
                cseq = std::stoi(head.substr(cseqAt + 6));
            if (pending.size() < end + 4 + length)
                break;
            pending.erase(0, end + 4 + length);
            const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nContent-Length: 0\r\n\r\n";
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    close(fd);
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

// The shade of the square in the latest decoded picture: 1 white, 0 black, -1 neither.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    int shade = -1;
    Clock::time_point at;
    long pictures = 0;
};

int shadeOf(const AVFrame* frame)
{
    // Luma of the square's middle, averaged over 16 x 16 samples.
    const int cx = squareX + squareSize / 2;
    const int cy = squareY + squareSize / 2;
    long sum = 0;
    for (int y = cy - 8; y < cy + 8; ++y)
        for (int x = cx - 8; x < cx + 8; ++x)
            sum += frame->data[0][y * frame->linesize[0] + x];
    const long mean = sum / 256;
    if (mean > 200)
        return 1;
    if (mean < 50)
        return 0;
    return -1;
}

void receiveVideo(int server, Seen* seen, const std::atomic<bool>& stop)
{
    const int fd = acceptOne(server, stop);
    if (fd < 0)
        return;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<unsigned char> payload;
    unsigned char header[128];
    while (!stop && readExact(fd, header, sizeof header, stop)) {
        const uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16
                                | uint32_t(header[3]) << 24;
        if (length > (64u << 20))
            break;
        payload.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
        std::fill(payload.begin() + length, payload.end(), 0);
        if (!readExact(fd, payload.data(), length, stop))
            break;
        packet->data = payload.data();
        packet->size = int(length);
        if (avcodec_send_packet(context, packet) < 0)
            continue;
        while (avcodec_receive_frame(context, frame) == 0) {
            const int shade = frame->width >= squareX + squareSize ? shadeOf(frame) : -1;
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> guard(seen->lock);
            ++seen->pictures;
            if (shade != seen->shade) {
                seen->shade = shade;
                seen->at = now;
            }
            seen->changed.notify_all();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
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

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cast_latency_bench: no X display (run it under tests/rig/session.py)\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    std::printf("screen %dx%d\n", DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display)));
    const GC gc = XCreateGC(display, root, 0, nullptr);
    auto paint = [&](int shade) {
        XSetForeground(display, gc, shade ? WhitePixel(display, DefaultScreen(display))
                                          : BlackPixel(display, DefaultScreen(display)));
        XFillRectangle(display, root, gc, squareX, squareY, squareSize, squareSize);
        XSync(display, False);
    };
    paint(0);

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
    Seen seen;
    std::thread control(serveControl, controlServer, std::cref(stop));
    std::thread video(receiveVideo, videoServer, &seen, std::cref(stop));
    std::thread reverse(holdConnection, reverseServer, std::cref(stop));

    auto* session = new desktop_rtsp(address.c_str(), 0, 0, false);
    session->startRTSP();

    std::vector<double> latencies;
    int timeouts = 0;
    {
        std::unique_lock<std::mutex> guard(seen.lock);
        if (!seen.changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.shade == 0; })) {
            std::fprintf(stderr, "cast_latency_bench: no picture of the black square within 20 s\n");
            stop = true;
        }
    }
    for (int i = 1; !stop && i <= warmup + changes; ++i) {
        const int shade = i % 2;
        paint(shade);
        const Clock::time_point drawn = Clock::now();
        std::unique_lock<std::mutex> guard(seen.lock);
        if (seen.changed.wait_for(guard, std::chrono::seconds(2), [&] { return seen.shade == shade; })) {
            if (i > warmup)
                latencies.push_back(msSince(drawn, seen.at));
        } else {
            ++timeouts;
        }
        guard.unlock();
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
    XFreeGC(display, gc);
    XCloseDisplay(display);

    if (latencies.empty()) {
        std::printf("no change measured (timeouts %d)\n", timeouts);
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double value : latencies)
        sum += value;
    auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size() - 1) + 0.5))];
    };
    std::printf("changes %zu\nmedian_ms %.1f\np95_ms %.1f\nmean_ms %.1f\nmin_ms %.1f\nmax_ms %.1f\ntimeouts %d\n"
                "pictures %ld\n",
                latencies.size(), percentile(0.5), percentile(0.95), sum / double(latencies.size()),
                latencies.front(), latencies.back(), timeouts, seen.pictures);
    return 0;
}
