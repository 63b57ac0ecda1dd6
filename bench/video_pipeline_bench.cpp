// video_pipeline_bench [--frames N]
// The cast's video pipeline on the X display in DISPLAY (meant for a 1920x1080 Xvfb, see
// bench/README.md) while a child process animates a full-screen test pattern: per-frame
// milliseconds for grab, convert/scale, encode and send (to a sink in another child
// process over loopback TCP, framed as on the receiver's stream), the grab-to-sent
// latency, and CPU seconds per frame; then, on the same display and pattern, the same
// figures for `ffmpeg -f x11grab ... -c:v libx264 -preset ultrafast -tune zerolatency` and
// for `gst-launch-1.0 ximagesrc ! videoconvert ! x264enc tune=zerolatency
// speed-preset=ultrafast`, so that the ratios come from one run on one machine load.
#include "desktop_encoder.h"
#include "mirrorframeheader.h"
#include "mirrorframewriter.h"
#include "x11screencapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Moving bars, a moving gradient and a changing block of noise: enough change per frame
// that the encoder works as it would on a busy desktop.
class Pattern : public QWidget
{
public:
    Pattern()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        connect(&m_timer, &QTimer::timeout, this, [this] { ++m_tick; update(); });
        // One step each 50 ms gives 20 changes a second, the same rate the two anchor commands are
        // told to capture at.
        m_timer.start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int w = width(), h = height();
        // Everything drawn derives from m_tick, so a given tick paints the same picture at a given
        // window size. At tick 10 and width 1920 the gradient starts at x 160 and ends at 160 +
        // 960 = 1120, with hues 50 and 230.
        QLinearGradient g(QPointF((m_tick * 16) % w, 0), QPointF((m_tick * 16) % w + w / 2, h));
        g.setColorAt(0, QColor::fromHsv((m_tick * 5) % 360, 200, 230));
        g.setColorAt(1, QColor::fromHsv((m_tick * 5 + 180) % 360, 200, 90));
        g.setSpread(QGradient::ReflectSpread);
        p.fillRect(rect(), g);
        // The bars start 160 pixels apart and bar i moves 4 + i pixels a tick, so they drift
        // against each other: at tick 10, bar 3 stands at 10 * 7 + 480 = 550.
        for (int i = 0; i < 12; ++i)
            p.fillRect(QRect((m_tick * (4 + i) + i * 160) % w, 0, 40, h), QColor::fromHsv(i * 30, 255, 255));
        QImage noise(320, 180, QImage::Format_RGB32);
        // Seeding from the tick changes the whole block on each step yet keeps it repeatable. The
        // unsigned arithmetic wraps by design, and RGB32 ignores the top byte of each pixel, so
        // raw seeds can be stored as they are.
        quint32 seed = quint32(m_tick) * 2654435761u;
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = seed;
            }
        }
        // The modulo keeps the block wholly inside the window, which must be wider than 320 and
        // taller than 180. At tick 100 on 1920x1080 it lands at 2300 % 1600 = 700 and 1100 % 900 =
        // 200.
        p.drawImage(QPoint((m_tick * 23) % (w - 320), (m_tick * 11) % (h - 180)), noise);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 48));
        p.drawText(QPoint(100, 200), QStringLiteral("frame %1").arg(m_tick));
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

int runPattern(QApplication& app)
{
    Pattern pattern;
    pattern.show();
    return app.exec();
}

// Reads and drops everything; prints its port first.
int runSink(QApplication& app)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, which is why the parent has to be told the number.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    // Stdout is a pipe here and so fully buffered; without the flush the parent would wait for the
    // port line until its timeout.
    std::fflush(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        // The sink serves a single run: when the sender disconnects, the event loop ends and the
        // process exits by itself.
        QObject::connect(s, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    });
    return app.exec();
}

double cpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Stats
{
    double median, p90, mean;
};

// Takes the values by copy because it sorts them, and needs at least one. With 200 values the
// median is element 100, the upper of the middle two, and p90 is element 180.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    return {v[v.size() / 2], v[size_t(v.size() * 0.9)], sum / double(v.size())};
}

double nowMs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Counts only the calling thread, so a stage's wall time minus this shows how long the thread
// waited or was off the processor.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Keeps the first three fields of the file, the 1, 5 and 15 minute averages, and drops the process
// counts after them. Gives "?" if the file cannot be opened.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

struct AnchorRun
{
    double cpuSeconds = 0;
    double wallSeconds = 0;
    int status = -1;
};

// Runs a command line to its end; its CPU time is the child's rusage (all its threads).
AnchorRun runAnchor(const std::vector<std::string>& argv)
{
    // execvp wants a null-ended array of mutable pointers but does not write through them, so the
    // cast is sound. The pointers borrow from argv, which outlives the call, and the array is
    // built before fork so the child only has to exec.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    AnchorRun run;
    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(args[0], args.data());
        // Reached only when exec failed. _exit leaves the parent's buffered output and exit
        // handlers, copied by fork, alone; 127 then shows up as the anchor's exit status.
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    // wait4 names this child, so it cannot reap the pattern or sink processes that QProcess looks
    // after. A failed fork or a death by signal leaves status at -1.
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        run.cpuSeconds = cpuSeconds(usage);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.wallSeconds = (nowMs() - start) / 1000.0;
    return run;
}

// An anchor's CPU per frame in its steady state: a long and a short run of the same
// command differ only by the extra frames, so start-up and warm-up cancel out. The whole
// long run over its frames is given as well.
struct Anchor
{
    const char* name = "";
    AnchorRun longRun, shortRun;
    int longFrames = 0, shortFrames = 0;
    // With 240 and 30 frames costing 2.5 s and 0.4 s, this gives 2.1 / 210 = 0.01 s a frame, while
    // the whole-run figure is 2.5 / 240 = 0.0104. longFrames must exceed shortFrames.
    double steadyCpuPerFrame() const
    {
        return (longRun.cpuSeconds - shortRun.cpuSeconds) / (longFrames - shortFrames);
    }
    double wholeCpuPerFrame() const { return longRun.cpuSeconds / longFrames; }
};

} // namespace

// The same executable plays three roles: it starts itself again with --pattern and --sink, and
// those copies return from their own event loops before any measuring code. The parent then
// measures its own pipeline, runs the anchors while the pattern still moves, and prints everything
// at the end.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--pattern")))
        return runPattern(app);
    if (args.contains(QStringLiteral("--sink")))
        return runSink(app);
    const int at = args.indexOf(QStringLiteral("--frames"));
    const int frames = at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : 200;
    const int warmup = 10;

    QProcess pattern;
    pattern.start(app.applicationFilePath(), {QStringLiteral("--pattern")});
    QProcess sink;
    sink.start(app.applicationFilePath(), {QStringLiteral("--sink")});
    // The sink prints its port only after listen succeeded, so waiting for its first output also
    // guarantees that the connection below finds a listener.
    if (!pattern.waitForStarted() || !sink.waitForStarted() || !sink.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start the pattern or the sink\n");
        return 1;
    }
    const quint16 port = quint16(sink.readLine().trimmed().toUInt());
    // Gives the pattern 1.5 s to map its window and start moving, so that the first grabs do not
    // show an empty screen.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        app.processEvents(QEventLoop::AllEvents, 50);

    X11ScreenCapture capture;
    if (capture.init() != 0) {
        std::fprintf(stderr, "no X display to capture\n");
        return 1;
    }
    desktop_video_encoder_t* encoder = video_encoder_create(
        capture.width, capture.height, capture.width, capture.height, 4194304, 20, 864000, 17,
        0.5f, 0.5f, 0.7f, 0.5f);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!encoder || !socket.waitForConnected(3000)) {
        std::fprintf(stderr, "no encoder or no sink\n");
        return 1;
    }
    // Turns off Nagle's algorithm, which could otherwise hold back small writes and blur the send
    // figures.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::atomic<bool> noStop {false};

    const QByteArray loadBefore = loadAverage();
    std::vector<double> grabMs, convertMs, encodeMs, sendMs, latencyMs;
    // CPU of this (the calling) thread per stage; the encoder's own threads show as the
    // process's CPU minus this thread's.
    double grabCpu = 0, convertCpu = 0, encodeCpu = 0, sendCpu = 0, threadStart = 0;
    rusage before {}, after {};
    double wallStart = 0;
    long long bytes = 0;
    // i advances only when a grab gave a frame, so exactly warmup + frames pictures pass through
    // the encoder, however many grabs came back empty.
    for (int i = 0; i < warmup + frames;) {
        // The baselines are taken as the first measured frame begins. If that grab gives nothing,
        // i stays at warmup and they are taken afresh, so the totals start with the last such
        // attempt.
        if (i == warmup) {
            getrusage(RUSAGE_SELF, &before);
            wallStart = nowMs();
            threadStart = threadCpuMs();
        }
        const double c0 = threadCpuMs();
        const double t0 = nowMs();
        AVFrame* frame = capture.grab();
        const double t1 = nowMs();
        const double c1 = threadCpuMs();
        if (!frame)
            continue;
        video_encoder_scale(encoder, frame);
        const double t2 = nowMs();
        const double c2 = threadCpuMs();
        // Goes in as the room in the output buffer and is read afterwards as the number of bytes
        // produced; a picture that yields none is not sent but still counts in the timings.
        int size = kVideoEncoderOutputCapacity;
        video_encoder_encode_picture(encoder, encoder->outputBuffer, &size);
        const double t3 = nowMs();
        const double c3 = threadCpuMs();
        if (size > 0) {
            MirrorFrameHeader header;
            header.payload_length = uint32_t(size);
            header.payload_type = MIRROR_VIDEO_FRAME;
            header.timestamp = mirrorTimestamp();
            writeMirrorFrame(&socket, header, encoder->outputBuffer, size, 1, &noStop);
        }
        const double t4 = nowMs();
        const double c4 = threadCpuMs();
        if (i >= warmup) {
            grabCpu += c1 - c0;
            convertCpu += c2 - c1;
            encodeCpu += c3 - c2;
            sendCpu += c4 - c3;
            grabMs.push_back(t1 - t0);
            convertMs.push_back(t2 - t1);
            encodeMs.push_back(t3 - t2);
            sendMs.push_back(t4 - t3);
            // Latency runs from the end of the grab, so the wait for the capture tick is left out:
            // it is the sum of the convert, encode and send times.
            latencyMs.push_back(t4 - t1);
            bytes += size;
        }
        ++i;
    }
    getrusage(RUSAGE_SELF, &after);
    const double threadCpu = threadCpuMs() - threadStart;
    const double wall = (nowMs() - wallStart) / 1000.0;
    const double ourCpu = (cpuSeconds(after) - cpuSeconds(before)) / frames;
    // Process CPU minus this thread's, per frame in milliseconds: 0.012 s in all and 8 ms on this
    // thread leave 4 ms. CPU of any other thread in the process lands here too.
    const double encoderThreadsMs = ourCpu * 1000.0 - threadCpu / frames;
    socket.disconnectFromHost();
    video_encoder_free(encoder);

    // The anchors on the same display and pattern: the same number of frames after the
    // same warm-up, and a run of the warm-up alone.
    const std::string display = qgetenv("DISPLAY").toStdString();
    const std::string videoSize = QStringLiteral("%1x%2").arg(capture.width).arg(capture.height).toStdString();
    const auto ffmpeg = [&](int count) {
        return runAnchor({"ffmpeg", "-nostdin", "-v", "fatal", "-f", "x11grab", "-framerate", "20",
                          "-video_size", videoSize, "-i", display, "-c:v", "libx264", "-preset",
                          "ultrafast", "-tune", "zerolatency", "-frames:v", std::to_string(count),
                          "-f", "null", "-"});
    };
    const auto gstreamer = [&](int count) {
        return runAnchor({"gst-launch-1.0", "-q", "ximagesrc", "display-name=" + display,
                          "show-pointer=true", "num-buffers=" + std::to_string(count), "!",
                          "video/x-raw,framerate=20/1", "!", "videoconvert", "!", "x264enc",
                          "tune=zerolatency", "speed-preset=ultrafast", "!", "fakesink"});
    };
    // With the default 200 frames the long run has 10 + 200 + 30 = 240 and the short one 30, so
    // the steady figure rests on 210 frames.
    const int shortFrames = 3 * warmup;
    Anchor anchors[2];
    anchors[0].name = "ffmpeg x11grab + libx264";
    anchors[1].name = "gst-launch ximagesrc + x264enc";
    for (Anchor& a : anchors) {
        a.longFrames = warmup + frames + shortFrames;
        a.shortFrames = shortFrames;
    }
    anchors[0].longRun = ffmpeg(anchors[0].longFrames);
    anchors[1].longRun = gstreamer(anchors[1].longFrames);
    anchors[0].shortRun = ffmpeg(shortFrames);
    anchors[1].shortRun = gstreamer(shortFrames);
    const QByteArray loadAfter = loadAverage();

    // The pattern has to live until here, since the anchors capture the same moving screen.
    pattern.kill();
    pattern.waitForFinished();
    sink.kill();
    sink.waitForFinished();

    const Stats g = stats(grabMs), c = stats(convertMs), e = stats(encodeMs), s = stats(sendMs),
                l = stats(latencyMs);
    std::printf("video pipeline at %dx%d, %d frames after %d of warm-up; load average %s before, %s after\n",
                capture.width, capture.height, frames, warmup, loadBefore.constData(),
                loadAfter.constData());
    std::printf("%-28s %9s %9s %9s %11s\n", "per frame (ms)", "median", "p90", "mean", "CPU (mean)");
    std::printf("%-28s %9.2f %9.2f %9.2f %11.2f\n", "grab (incl. wait for tick)", g.median, g.p90,
                g.mean, grabCpu / frames);
    std::printf("%-28s %9.2f %9.2f %9.2f %11.2f\n", "convert/scale", c.median, c.p90, c.mean,
                convertCpu / frames);
    // The calling thread's clock misses work done on the encoder's threads, so their share is
    // added to make this row's CPU complete; its wall times need no such correction.
    std::printf("%-28s %9.2f %9.2f %9.2f %11.2f\n", "encode", e.median, e.p90, e.mean,
                encodeCpu / frames + encoderThreadsMs);
    std::printf("%-28s %9s %9s %9s %11.2f\n", "  of which encoder threads", "", "", "", encoderThreadsMs);
    std::printf("%-28s %9.2f %9.2f %9.2f %11.2f\n", "send", s.median, s.p90, s.mean, sendCpu / frames);
    std::printf("%-28s %9.2f %9.2f %9.2f\n", "grab-to-sent latency", l.median, l.p90, l.mean);
    std::printf("frames per second: %.1f, stream %.0f kbit/s\n", frames / wall, bytes * 8.0 / wall / 1000.0);
    std::printf("CPU seconds per frame: ours %.4f (page faults per frame %.0f)\n", ourCpu,
                double(after.ru_minflt - before.ru_minflt) / frames);
    for (const Anchor& a : anchors) {
        // A ratio below 1 means this pipeline spends less CPU per frame than the anchor. Read it
        // only beside exit 0: a command that could not run shows 127 and its CPU figures mean
        // nothing.
        std::printf("  %-31s %.4f steady (whole run %.4f, %.1f frames/s, exit %d); ours / it %.2f\n",
                    a.name, a.steadyCpuPerFrame(), a.wholeCpuPerFrame(),
                    a.longFrames / a.longRun.wallSeconds, a.longRun.status,
                    ourCpu / a.steadyCpuPerFrame());
    }
    return 0;
}
