// The video sender against a receiver played by this test on a loopback address: the
// framed stream it writes, its status codes, pause, screen-size changes and back-end
// failures. The screen is a fake capture back-end passed in through the sender's
// DesktopCaptureSource, so no X server is needed.
#include "desktop_namager.h"
#include "desktopcapturesource.h"
#include "desktopscreencapturebase.h"
#include "h264decode.h"
#include "mirrorstatuscode.h"
#include "testutil/deadline.h"
#include "testutil/privatenetwork.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const QByteArray kStartCode("\x00\x00\x00\x01", 4);

// A screen of one colour at the source's current size; each frame changes a few pixels so
// that the encoder has something to say. A noisy screen changes all of its pixels every
// frame: the stream then runs at the encoder's full bit rate.
class FakeCapture : public DesktopScreenCaptureBase
{
public:
    FakeCapture(QSize size, int initResult, bool noisy = false, std::function<void()> deleted = {})
        : m_initResult(initResult), m_noisy(noisy), m_deleted(std::move(deleted))
    {
        width = size.width();
        height = size.height();
        m_frame = av_frame_alloc();
    }
    ~FakeCapture() override
    {
        if (m_deleted)
            m_deleted();
        av_frame_free(&m_frame);
    }

    int init() override
    {
        if (m_initResult != 0)
            return m_initResult;
        if (width <= 0 || height <= 0)
            return 0; // like a Wayland screen before its first buffer: no frames yet
        m_stride = width * 4 + 32;
        m_pixels.assign(size_t(m_stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                m_pixels[size_t(y) * m_stride + x * 4 + 2] = 0xff; // red
        m_frame->format = AV_PIX_FMT_BGRA;
        m_frame->width = width;
        m_frame->height = height;
        m_frame->data[0] = m_pixels.data();
        m_frame->linesize[0] = m_stride;
        return 0;
    }

    AVFrame* grab() override
    {
        if (m_pixels.empty())
            return nullptr;
        m_pixels[size_t(m_counter % height) * m_stride] = uint8_t(m_counter * 37);
        ++m_counter;
        if (m_noisy) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(m_pixels.data()),
                                                  m_pixels.size() / sizeof(quint32));
        }
        return m_frame;
    }

    int frameBytes() override { return width * height * 4; }

private:
    int m_initResult;
    bool m_noisy;
    std::function<void()> m_deleted;
    int m_stride = 0;
    int m_counter = 0;
    std::vector<uint8_t> m_pixels;
    AVFrame* m_frame = nullptr;
};

struct FakeSourceState
{
    std::atomic<int> width {160};
    std::atomic<int> height {120};
    std::atomic<int> initResult {0};
    std::atomic<bool> noBackend {false};
    std::atomic<bool> noisy {false};
    std::atomic<int> backendsMade {0};
    // Runs on the sender's thread as a back-end is deleted; set before the sender starts.
    std::function<void()> backendDeleted;
};

class FakeSource : public DesktopCaptureSource
{
public:
    explicit FakeSource(FakeSourceState* state) : m_state(state) {}
    bool isUbuntuSystem() override { return false; }
    QSize screenSize(bool) override { return QSize(m_state->width, m_state->height); }
    DesktopScreenCaptureBase* createBackend(bool, bool) override
    {
        if (m_state->noBackend)
            return nullptr;
        ++m_state->backendsMade;
        return new FakeCapture(QSize(m_state->width, m_state->height), m_state->initResult, m_state->noisy,
                               m_state->backendDeleted);
    }

private:
    FakeSourceState* m_state;
};

struct Frame
{
    quint32 length = 0;
    int type = 0;
    quint64 timestamp = 0;
    bool reservedZero = false;
    qint64 arrivalMs = 0;
    QByteArray payload;
};

// A listener on the receiver's TCP port 51030 on a loopback address of its own, so that
// tests and other programs on this machine do not meet on one port; -1 when none was free.
// A receive buffer above 0 is set before the listening, so that connections take it.
int listenOnOwnLoopbackAddress(QString* address, int receiveBuffer = 0, int backlog = 4)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const quint32 host = (127u << 24) | QRandomGenerator::global()->bounded(0x10000u, 0xfffffeu);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(51030);
        addr.sin_addr.s_addr = htonl(host);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, backlog) == 0) {
            *address = QHostAddress(host).toString();
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// Takes (and closes) every connection waiting on listener: how many the sender made, also
// those it closed again at once.
int takeConnections(int listener)
{
    int taken = 0;
    pollfd p {listener, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            break;
        ::close(conn);
        ++taken;
    }
    return taken;
}

// Whether a connection to address:51030 is being made (SYN sent, no answer yet), as the
// kernel lists this network namespace's TCP sockets.
bool connectingTo(const QString& address)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray remote = QByteArray::number(htonl(QHostAddress(address).toIPv4Address()), 16)
                                  .rightJustified(8, '0').toUpper() + ":C756";
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2] == remote && fields[3] == "02")
            return true;
    }
    return false;
}

// Holds the thread that reaches it until the test opens it.
class Gate
{
public:
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_reached = true;
        m_change.notify_all();
        m_change.wait(guard, [this] { return m_open; });
    }
    bool waitUntilReached(int ms)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_change.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_reached; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_change.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_reached = false;
    bool m_open = false;
};

// The sender's worker thread, taking a step of the test's before its event loop runs, so
// before the sender's work (queued to that loop) begins.
class ThreadWithFirstStep : public QThread
{
public:
    explicit ThreadWithFirstStep(std::function<void()> step) : m_step(std::move(step)) {}

protected:
    void run() override
    {
        m_step();
        QThread::run();
    }

private:
    std::function<void()> m_step;
};

quint64 monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000u + quint64(now.tv_nsec) / 1000000u;
}

// When a frame was sent, in monotonicMs() terms: its header's timestamp, whole seconds and a
// fraction of 2^32 that holds whole milliseconds.
quint64 sentMs(const Frame& f)
{
    return (f.timestamp >> 32) * 1000u + quint64(std::llround(double(f.timestamp & 0xffffffffu) * 1000.0 / 4294967296.0));
}

// Plays the receiver's port 51030 (listenOnOwnLoopbackAddress).
class TestReceiver
{
public:
    explicit TestReceiver(int closeAfterFrames = -1) : m_closeAfter(closeAfterFrames)
    {
        m_clock.start();
        m_listener = listenOnOwnLoopbackAddress(&m_address);
        if (m_listener >= 0)
            m_thread = std::thread([this] { run(); });
    }

    ~TestReceiver()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    bool listening() const { return m_listener >= 0; }
    QString address() const { return m_address; }

    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

    size_t frameCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

    qint64 nowMs() const { return m_clock.elapsed(); }

private:
    bool readExact(int fd, char* out, size_t count)
    {
        size_t got = 0;
        while (got < count && !m_stop) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd, out + got, count - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return got == count;
    }

    void run()
    {
        int conn = -1;
        while (!m_stop && conn < 0) {
            pollfd p {m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        int count = 0;
        while (!m_stop && conn >= 0) {
            char head[128];
            if (!readExact(conn, head, sizeof head))
                break;
            Frame f;
            f.arrivalMs = m_clock.elapsed();
            memcpy(&f.length, head, 4);
            quint16 type = 0, reserved = 0;
            memcpy(&type, head + 4, 2);
            memcpy(&reserved, head + 6, 2);
            memcpy(&f.timestamp, head + 8, 8);
            f.type = type;
            f.reservedZero = reserved == 0 && QByteArray(head + 16, 112) == QByteArray(112, '\0');
            if (f.length > 16u * 1024 * 1024)
                break;
            f.payload.resize(int(f.length));
            if (!readExact(conn, f.payload.data(), f.length))
                break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_frames.push_back(f);
            }
            if (++count == m_closeAfter)
                break;
        }
        if (conn >= 0)
            ::close(conn);
    }

    int m_closeAfter;
    int m_listener = -1;
    QString m_address;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
    QElapsedTimer m_clock;
};

// A receiver that stops reading: it accepts the stream with a small receive buffer and reads
// nothing until drain(), so that the sender soon waits for room.
class StalledReceiver
{
public:
    StalledReceiver() { m_listener = listenOnOwnLoopbackAddress(&m_address, 4096); }
    ~StalledReceiver()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    QString address() const { return m_address; }

    bool accept(int timeoutMs)
    {
        pollfd p {m_listener, POLLIN, 0};
        if (m_listener < 0 || ::poll(&p, 1, timeoutMs) <= 0)
            return false;
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }

    // Bytes that have arrived and wait to be read.
    int queued() const
    {
        int bytes = 0;
        ::ioctl(m_conn, FIONREAD, &bytes);
        return bytes;
    }

    // Until nothing more has arrived for stillMs: the receiver's window is shut.
    bool waitUntilStalled(int stillMs, int timeoutMs)
    {
        QElapsedTimer clock, still;
        clock.start();
        still.start();
        int last = queued();
        while (clock.elapsed() < timeoutMs) {
            QThread::msleep(20);
            const int now = queued();
            if (now != last) {
                last = now;
                still.restart();
            } else if (last > 0 && still.elapsed() >= stillMs) {
                return true;
            }
        }
        return false;
    }

    // Reads what has arrived, once: the window opens, and the sender goes on until it is full
    // again.
    void readQueued()
    {
        std::vector<char> buffer(size_t(qMax(queued(), 1)));
        ::recv(m_conn, buffer.data(), buffer.size(), 0);
    }

    // Whether the sender has ended the connection, seen without reading.
    bool ended() const
    {
        pollfd p {m_conn, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP));
    }

    // Reads to the connection's end: the bytes read, and how it ended ("eof" or "reset").
    QPair<int, QString> drain()
    {
        int total = 0;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_conn, buffer, sizeof buffer, 0);
            if (n > 0) {
                total += int(n);
                continue;
            }
            return qMakePair(total, n == 0 ? QStringLiteral("eof")
                                           : errno == ECONNRESET ? QStringLiteral("reset") : QStringLiteral("error"));
        }
    }

private:
    int m_listener = -1;
    int m_conn = -1;
    QString m_address;
};

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

std::unique_ptr<desktop_namager> makeSender(const QString& ip, FakeSourceState* state,
                                            desktop_namager::WorkerThreadMaker makeWorkerThread = {})
{
    return std::make_unique<desktop_namager>(ip, 0, 0, false, std::make_unique<FakeSource>(state),
                                             std::move(makeWorkerThread));
}

QList<QByteArray> payloadsOf(const std::vector<Frame>& frames)
{
    QList<QByteArray> units;
    for (const Frame& f : frames)
        units << f.payload;
    return units;
}

} // namespace

class TestDesktopNamager : public QObject
{
    Q_OBJECT

private slots:
    void findStartCode_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("offset");
        QTest::newRow("at 0") << QByteArray("\x00\x00\x00\x01\x65\x88", 6) << 0;
        QTest::newRow("after a 3-byte code") << QByteArray("\x00\x00\x01\x06\x05\x00\x00\x00\x01\x65\x01", 11) << 5;
        QTest::newRow("only at length - 4") << QByteArray("\x06\x05\x00\x00\x00\x01", 6) << -1;
        QTest::newRow("3-byte codes only") << QByteArray("\x00\x00\x01\x65\x00\x00\x01\x41\x00", 9) << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void findStartCode()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, offset);
        QCOMPARE(desktop_namager::findStartCode(reinterpret_cast<const unsigned char*>(buffer.constData()),
                                                buffer.size()),
                 offset);
    }

    void bitRate_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("bitRate");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 4194304;
        QTest::newRow("1440x900 (exactly 1296000 pixels)") << QSize(1440, 900) << 5184000;
        QTest::newRow("1280x720") << QSize(1280, 720) << 3686400;
        QTest::newRow("unknown") << QSize(-1, -1) << 0;
        QTest::newRow("zero") << QSize(0, 0) << 0;
    }

    void bitRate()
    {
        QFETCH(QSize, screen);
        QFETCH(int, bitRate);
        QCOMPARE(desktop_namager::bitRateFor(screen.width(), screen.height()), bitRate);
    }

    // Configuration first, then whole access units that keep coming and decode, never faster
    // than 20 a second (how closely a busy machine keeps that pace is video_pipeline_bench's
    // figure); the per-second delay list stays bounded.
    void streams()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state);
        const qint64 start = receiver.nowMs();
        sender->startMirror();
        QVERIFY(waitFor([&] { return sender->isConnectSuccess.load(); }, 20000));
        QVERIFY(sender->captureSetupDone.load());
        QVERIFY(sender->captureReady.load());
        // Five seconds' worth at the full pace, however long a busy machine takes to send them.
        QVERIFY(waitFor([&] { return receiver.frameCount() >= 101; }, 60000));
        sender->stopMirror();
        const qint64 stopped = receiver.nowMs();
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_OK));

        const std::vector<Frame> frames = receiver.frames();
        QCOMPARE(frames[0].type, 256);
        QVERIFY(frames[0].payload.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
        QCOMPARE(frames[1].type, 257);
        QVERIFY(frames[1].payload.startsWith(kStartCode + '\x65'));
        for (size_t i = 1; i < frames.size(); ++i) {
            QCOMPARE(frames[i].type, 257);
            QVERIFY(frames[i].timestamp >= frames[i - 1].timestamp);
        }
        for (const Frame& f : frames) {
            QVERIFY(f.reservedZero);
            QCOMPARE(int(f.length), f.payload.size());
        }
        const double seconds = (stopped - start) / 1000.0;
        const double fps = (frames.size() - 1) / seconds;
        QVERIFY2(fps < 22, qPrintable(QString::number(fps)));

        const H264DecodeResult decoded = decodeAnnexB(payloadsOf(frames));
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.pictures, int(frames.size()) - 1);
        QCOMPARE(decoded.size, QSize(160, 120));
        QVERIFY2(decoded.centre.red() > 230 && decoded.centre.green() < 25, qPrintable(decoded.centre.name()));
        QVERIFY(desktop_namager::networkDelayListSnapshot().size() <= 5);
        QVERIFY(!desktop_namager::networkDelayListSnapshot().isEmpty());
    }

    void safeMode()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state);
        sender->safeMode = true;
        sender->startMirror();
        QVERIFY(waitFor([&] { return receiver.frameCount() >= 5; }, 20000));
        sender->stopMirror();
        const std::vector<Frame> frames = receiver.frames();
        QCOMPARE(frames[0].type, 256);
        QVERIFY(frames[0].payload.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
        for (size_t i = 1; i < frames.size(); ++i) {
            QCOMPARE(frames[i].type, 259);
            QVERIFY(!frames[i].payload.startsWith(kStartCode));
        }
    }

    void noListener()
    {
        // A loopback address of its own where nothing listens.
        const QString address = QHostAddress((127u << 24)
            | QRandomGenerator::global()->bounded(0x10000u, 0xfffffeu)).toString();
        FakeSourceState state;
        auto sender = makeSender(address, &state);
        QElapsedTimer t;
        t.start();
        sender->startMirror();
        QVERIFY(waitFor([&] { return sender->statusErrorCode.load() != 0; }, 8000));
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_ERROR_STREAM_CONNECT));
        QVERIFY(!sender->isConnectSuccess.load());
        QVERIFY(!sender->captureSetupDone.load());
        QCOMPARE(state.backendsMade.load(), 0);
        sender->stopMirror();
        QVERIFY(t.elapsed() < 7000);
    }

    void receiverCloses()
    {
        TestReceiver receiver(5);
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(waitFor([&] { return sender->statusErrorCode.load() != 0; }, 8000));
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_ERROR_STREAM_H264));
        QVERIFY(sender->isConnectSuccess.load());
        QCOMPARE(receiver.frameCount(), size_t(5));
        sender->stopMirror();
    }

    // Nothing goes out while paused (but the one frame on its way when the pause came);
    // afterwards frames continue without a new configuration and the whole stream still
    // decodes. Judged on the frames' own send times, however late a busy machine delivers them.
    void pauseAndResume()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(waitFor([&] { return receiver.frameCount() >= 5; }, 20000));
        sender->pause();
        const quint64 pausedAt = monotonicMs();
        QVERIFY(sender->isPaused());
        // Long enough for a sender that kept on to send a few frames even on a busy machine.
        QThread::msleep(1000);
        const quint64 resumedAt = monotonicMs();
        sender->resume();
        QVERIFY(!sender->isPaused());
        const auto sentAfterResume = [&] {
            int count = 0;
            for (const Frame& f : receiver.frames())
                count += sentMs(f) >= resumedAt;
            return count;
        };
        QVERIFY(waitFor([&] { return sentAfterResume() >= 5; }, 20000));
        sender->stopMirror();
        const std::vector<Frame> frames = receiver.frames();
        int sentWhilePaused = 0;
        for (const Frame& f : frames)
            sentWhilePaused += sentMs(f) > pausedAt && sentMs(f) < resumedAt;
        QVERIFY2(sentWhilePaused <= 1, qPrintable(QString::number(sentWhilePaused)));
        for (size_t i = 1; i < frames.size(); ++i)
            QCOMPARE(frames[i].type, 257);
        const H264DecodeResult decoded = decodeAnnexB(payloadsOf(frames));
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.pictures, int(frames.size()) - 1);
    }

    // A new screen size re-creates back-end and encoder and sends a new configuration.
    void screenSizeChange()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(waitFor([&] { return receiver.frameCount() >= 4; }, 5000));
        state.width = 240;
        state.height = 136;
        QVERIFY(waitFor([&] {
            const std::vector<Frame> frames = receiver.frames();
            int configs = 0;
            for (const Frame& f : frames)
                configs += f.type == 256;
            return configs == 2 && frames.back().type == 257;
        }, 5000));
        sender->stopMirror();
        QCOMPARE(state.backendsMade.load(), 2);
        std::vector<Frame> frames = receiver.frames();
        size_t second = 1;
        while (frames[second].type != 256)
            ++second;
        const std::vector<Frame> before(frames.begin(), frames.begin() + second);
        const std::vector<Frame> after(frames.begin() + second, frames.end());
        QCOMPARE(decodeAnnexB(payloadsOf(before)).size, QSize(160, 120));
        const H264DecodeResult decoded = decodeAnnexB(payloadsOf(after));
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.size, QSize(240, 136));
    }

    void captureFails_data()
    {
        QTest::addColumn<bool>("noBackend");
        QTest::addColumn<QSize>("screen");
        QTest::newRow("back-end init fails") << false << QSize(160, 120);
        QTest::newRow("no back-end for this session") << true << QSize(160, 120);
        QTest::newRow("encoder cannot open") << false << QSize(70000, 8);
    }

    // A failed back-end (or encoder) is reported and nothing is sent, not a black cast.
    void captureFails()
    {
        QFETCH(bool, noBackend);
        QFETCH(QSize, screen);
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        state.width = screen.width();
        state.height = screen.height();
        state.noBackend = noBackend;
        state.initResult = -1;
        if (screen.width() > 16384) // a back-end that works, at a size no encoder takes
            state.initResult = 0;
        auto sender = makeSender(receiver.address(), &state);
        std::atomic<int> failedSignals {0};
        connect(sender.get(), &desktop_namager::screengrabFailedSignal, this,
                [&failedSignals] { ++failedSignals; }, Qt::DirectConnection);
        sender->startMirror();
        QVERIFY(waitFor([&] { return sender->captureSetupDone.load(); }, 5000));
        QVERIFY(!sender->captureReady.load());
        QCOMPARE(failedSignals.load(), 1);
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        sender->stopMirror();
        QVERIFY2(t.elapsed() < 1000, "the wait after a failure does not hold up a stop");
        QCOMPARE(receiver.frameCount(), size_t(0));
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_OK));
        QVERIFY(!sender->isConnectSuccess.load());
    }

    // An unknown size (a Wayland screen before its first buffer) makes no encoder; once
    // the size is known the stream starts.
    void sizeUnknownAtFirst()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        state.width = -1;
        state.height = -1;
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(waitFor([&] { return sender->captureSetupDone.load(); }, 5000));
        QThread::msleep(300);
        QCOMPARE(receiver.frameCount(), size_t(0));
        state.width = 200;
        state.height = 150;
        QVERIFY(waitFor([&] { return receiver.frameCount() >= 4; }, 5000));
        sender->stopMirror();
        const std::vector<Frame> frames = receiver.frames();
        QCOMPARE(frames[0].type, 256);
        const H264DecodeResult decoded = decodeAnnexB(payloadsOf(frames));
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.size, QSize(200, 150));
    }

    // A thread the system cannot make (QThread refuses a stack below the system's least)
    // ends the stream before it began: startMirror comes back at once with 304, the sender
    // stays on this thread, nothing is captured or sent, and stopping and deleting it find
    // nothing to wait for.
    void aThreadThatCannotStartEndsTheStream()
    {
        TestReceiver receiver;
        QVERIFY(receiver.listening());
        FakeSourceState state;
        auto sender = makeSender(receiver.address(), &state, [] {
            auto* thread = new QThread;
            thread->setStackSize(1);
            return thread;
        });
        {
            testutil::Deadline deadline("startMirror", 10000);
            sender->startMirror();
        }
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_ERROR_STREAM_CONNECT));
        QCOMPARE(sender->thread(), QThread::currentThread());
        QVERIFY(!sender->isConnectSuccess.load());
        QVERIFY(!sender->captureSetupDone.load());
        {
            testutil::Deadline deadline("stopMirror and the deletion", 10000);
            sender->stopMirror();
            sender.reset();
        }
        QCOMPARE(state.backendsMade.load(), 0);
        QCOMPARE(receiver.frameCount(), size_t(0));
    }

    // A stop must not wait for a receiver that has stopped reading: silence() wakes the
    // sender's thread out of its wait for room at once, and its close resets the connection,
    // so that what the system still held of the stream never reaches the receiver (only what
    // had already arrived). Ended so, the stream reports no failure.
    void silenceEndsAStalledStreamAtOnce()
    {
        // A connection on the machine's loopback gets a send buffer of a megabyte or more: in a
        // network of its own, the test makes it small, so that the stream soon fills it.
        QByteArray why;
        QVERIFY2(testutil::enterPrivateNetwork(&why), why.constData());
        QFile sendBuffers(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
        QVERIFY(sendBuffers.open(QIODevice::WriteOnly));
        QVERIFY(sendBuffers.write("4096 8192 8192") > 0);
        sendBuffers.close();
        StalledReceiver receiver;
        FakeSourceState state;
        state.width = 640;
        state.height = 480;
        state.noisy = true;
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(receiver.accept(8000));
        QVERIFY(receiver.waitUntilStalled(500, 15000));
        // The sender waits for room by now. A read lets some of the stream through, and the
        // sender's next wait for room begins as the window shuts again: a stop that only
        // waited for that wait to run out would take about its three seconds.
        QThread::msleep(500);
        receiver.readQueued();
        QVERIFY(receiver.waitUntilStalled(200, 15000));
        const int arrived = receiver.queued();
        QElapsedTimer clock;
        clock.start();
        sender->silence();
        QVERIFY(waitFor([&] { return receiver.ended(); }, 8000));
        const qint64 endedMs = clock.elapsed();
        const QPair<int, QString> drained = receiver.drain();
        sender->stopMirror();
        QCOMPARE(drained.second, QStringLiteral("reset"));
        QCOMPARE(drained.first, arrived);
        // The sender's own wait for room lasts 3000 ms.
        QVERIFY2(endedMs < 1500, qPrintable(QString::number(endedMs)));
        QCOMPARE(sender->statusErrorCode.load(), 0);
    }

    void aSilencedSenderNeverConnects_data()
    {
        QTest::addColumn<bool>("beforeItsStart");
        QTest::newRow("silenced before its start") << true;
        QTest::newRow("silenced as its thread begins, before the connect") << false;
    }

    // A sender silenced before its stream connects never connects: the receiver is never
    // offered a connection, nothing is captured, and no failure is reported. Silenced before
    // its start, it does not even make its thread.
    void aSilencedSenderNeverConnects()
    {
        QFETCH(bool, beforeItsStart);
        QString address;
        const int listener = listenOnOwnLoopbackAddress(&address);
        QVERIFY(listener >= 0);
        auto closing = qScopeGuard([listener] { ::close(listener); });
        FakeSourceState state;
        std::atomic<int> threadsMade {0};
        std::unique_ptr<desktop_namager> sender;
        // The thread's first step comes after the start's own look at the silence, before the
        // sender's work.
        sender = makeSender(address, &state, [&] {
            ++threadsMade;
            return new ThreadWithFirstStep([&sender] { sender->silence(); });
        });
        if (beforeItsStart)
            sender->silence();
        sender->startMirror();
        sender->stopMirror();
        QCOMPARE(takeConnections(listener), 0);
        QCOMPARE(threadsMade.load(), beforeItsStart ? 0 : 1);
        QCOMPARE(state.backendsMade.load(), 0);
        QCOMPARE(sender->statusErrorCode.load(), 0);
    }

    // A silence while the connect waits for a receiver slow to answer ends the attempt: when
    // the receiver gets to it, there is no connection to take, and no failure is reported.
    void aSilenceDuringTheConnectDropsIt()
    {
        // Alone in a network of its own, the test can tell the sender's attempt in the kernel's
        // list of connections.
        QByteArray why;
        QVERIFY2(testutil::enterPrivateNetwork(&why), why.constData());
        // A listener whose queue is full lets connection requests go unanswered: the sender's
        // connect waits, to try again a second later, then after two more.
        QString address;
        const int listener = listenOnOwnLoopbackAddress(&address, 0, 0);
        QVERIFY(listener >= 0);
        auto closing = qScopeGuard([listener] { ::close(listener); });
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto closingFiller = qScopeGuard([filler] { ::close(filler); });
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(51030);
        to.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
        QVERIFY(::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);

        FakeSourceState state;
        auto sender = makeSender(address, &state);
        sender->startMirror();
        QVERIFY(waitFor([&] { return connectingTo(address); }, 20000));
        sender->silence();
        // Then room in the queue, before the retry two seconds on: a sender still trying then
        // would connect.
        waitFor([&] { return !connectingTo(address); }, 1500);
        QCOMPARE(takeConnections(listener), 1);
        sender->stopMirror();
        QCOMPARE(takeConnections(listener), 0);
        QCOMPARE(state.backendsMade.load(), 0);
        QCOMPARE(sender->statusErrorCode.load(), 0);
    }

    // Qt closes the stream's socket itself when a write meets the receiver's reset, while the
    // sender's thread is still on its way out of the stream. A stop in that window (a receiver
    // that closes the stream and says stop at once) must not reach whatever has taken the freed
    // descriptor number by then: here, connections the test makes in that window.
    void aSilenceAfterTheStreamBrokeTouchesNothingElse()
    {
        TestReceiver receiver(3);
        QVERIFY(receiver.listening());
        FakeSourceState state;
        Gate leaving;
        // The sender's thread deletes its back-end on its way out of the broken stream.
        state.backendDeleted = [&leaving] { leaving.arriveAndWait(); };
        std::vector<int> others;
        auto ending = qScopeGuard([&] {
            leaving.open();
            for (int fd : others)
                ::close(fd);
        });
        auto sender = makeSender(receiver.address(), &state);
        sender->startMirror();
        QVERIFY(leaving.waitUntilReached(20000));
        QCOMPARE(sender->statusErrorCode.load(), int(STATUS_ERROR_STREAM_H264));
        // New files take the lowest free numbers, the stream's own among them.
        for (int i = 0; i < 32; ++i) {
            int pair[2];
            QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
            others.push_back(pair[0]);
            others.push_back(pair[1]);
        }
        sender->silence();
        QStringList touched;
        for (int fd : others) {
            linger lingering {};
            socklen_t size = sizeof lingering;
            ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingering, &size);
            pollfd p {fd, POLLRDHUP, 0};
            const bool shutDown = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP));
            if (lingering.l_onoff || shutDown)
                touched << QString::number(fd);
        }
        leaving.open();
        sender->stopMirror();
        QVERIFY2(touched.isEmpty(), qPrintable("the silence reached descriptor " + touched.join(", ")));
    }

    void stopBeforeStartAndTwice()
    {
        FakeSourceState state;
        auto sender = makeSender(QStringLiteral("127.0.0.1"), &state);
        sender->stopMirror();
        sender->stopMirror();
        QVERIFY(!sender->isPaused());
    }
};

QTEST_GUILESS_MAIN(TestDesktopNamager)
#include "tst_desktop_namager.moc"
