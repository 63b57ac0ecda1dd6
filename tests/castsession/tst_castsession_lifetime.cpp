// The lifetime of cast sessions: 50 cycles of create, start, an ending (refused, nothing
// listening, connection dropped, stream dropped, stopped by the user at once or after the
// first picture, deleted while running or while stopping), stop, the session's end and
// delete, with the real senders: the video
// sender (desktop_namager) with a small fake desktop, the audio stream (desktop_audiotcp,
// with pactl and pacmd replaced and no PulseAudio server) and the reverse-control receiver
// (pointercontrl) with a recording injector. The receiver is played on a loopback address
// of this run's own. Built with ASan and TSan as well: no report, no thread left running
// when its object goes, no sender left alive.
#include "desktop_rtsp.h"

#include "castsenders.h"
#include "desktop_audiotcp.h"
#include "desktop_namager.h"
#include "desktopcapturesource.h"
#include "desktopscreencapturebase.h"
#include "pointercontrl.h"
#include "pointcontroller/RecordingInjector.h"
#include "scriptedreceiver.h"
#include "sessionrecorder.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Qt's messages that speak of threads: an object used or deleted on the wrong thread.
std::mutex messagesLock;
QStringList threadMessages;
QtMessageHandler previousHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("QThread")) || text.contains(QLatin1String("different thread"))
        || text.contains(QLatin1String("another thread"))) {
        std::lock_guard<std::mutex> guard(messagesLock);
        threadMessages << text;
    }
    if (type == QtFatalMsg || type == QtCriticalMsg)
        previousHandler(type, context, text);
}

// A 160x120 desktop of one grey, a pixel changed in every frame.
class SmallScreen : public DesktopScreenCaptureBase
{
public:
    SmallScreen()
    {
        width = 160;
        height = 120;
        frame = av_frame_alloc();
    }
    ~SmallScreen() override { av_frame_free(&frame); }
    int init() override
    {
        pixels.assign(size_t(width) * height * 4, 0x80);
        frame->format = AV_PIX_FMT_BGRA;
        frame->width = width;
        frame->height = height;
        frame->data[0] = pixels.data();
        frame->linesize[0] = width * 4;
        return 0;
    }
    AVFrame* grab() override
    {
        pixels[size_t(counter++ % (width * height)) * 4] ^= 0xff;
        return frame;
    }
    int frameBytes() override { return width * height * 4; }

private:
    std::vector<uint8_t> pixels;
    AVFrame* frame = nullptr;
    int counter = 0;
};

class SmallDesktop : public DesktopCaptureSource
{
public:
    bool isUbuntuSystem() override { return false; }
    QSize screenSize(bool) override { return QSize(160, 120); }
    DesktopScreenCaptureBase* createBackend(bool, bool) override { return new SmallScreen; }
};

// The real senders, counted while they live.
class CountedSenders : public CastSenderFactory
{
public:
    explicit CountedSenders(RecordingInjector* injector)
        : injector(injector)
    {
    }
    std::atomic<int> alive{0};

    CastVideoSender* createVideoSender(const QString& ip, int vk_fd, int vk_path, bool wayland,
                                       bool safeMode) override
    {
        auto* sender = new desktop_namager(ip, vk_fd, vk_path, wayland, std::make_unique<SmallDesktop>());
        sender->safeMode = safeMode;
        return new CountedVideo(castVideoSender(sender), &alive);
    }
    CastAudioSender* createAudioSender(const QString& ip, int dataPort) override
    {
        return new CountedAudio(castAudioSender(new desktop_audiotcp(ip, dataPort)), &alive);
    }
    CastControlReceiver* createControlReceiver(const QString& ip) override
    {
        auto* receiver = new pointercontrl(ip, injector, [] { return QSize(1920, 1080); }, pointercontrl::defaultPort);
        return new CountedControl(castControlReceiver(receiver), &alive);
    }

private:
    struct Count {
        explicit Count(std::atomic<int>* alive) : alive(alive) { ++*alive; }
        ~Count() { --*alive; }
        std::atomic<int>* alive;
    };
    struct CountedVideo : CastVideoSender, Count {
        CountedVideo(CastVideoSender* real, std::atomic<int>* alive) : Count(alive), real(real) {}
        void startMirror() override { real->startMirror(); }
        void stopMirror() override { real->stopMirror(); }
        void pause() override { real->pause(); }
        void resume() override { real->resume(); }
        bool isPaused() const override { return real->isPaused(); }
        void silence() override { real->silence(); }
        int statusErrorCode() const override { return real->statusErrorCode(); }
        bool isConnectSuccess() const override { return real->isConnectSuccess(); }
        CaptureState captureState() const override { return real->captureState(); }
        std::unique_ptr<CastVideoSender> real;
    };
    struct CountedAudio : CastAudioSender, Count {
        CountedAudio(CastAudioSender* real, std::atomic<int>* alive) : Count(alive), real(real) {}
        void startRecorder() override { real->startRecorder(); }
        void stopRecorder() override { real->stopRecorder(); }
        void pauseRecorder() override { real->pauseRecorder(); }
        void resumeRecorder() override { real->resumeRecorder(); }
        void silence() override { real->silence(); }
        std::unique_ptr<CastAudioSender> real;
    };
    struct CountedControl : CastControlReceiver, Count {
        CountedControl(CastControlReceiver* real, std::atomic<int>* alive) : Count(alive), real(real) {}
        void setPaused(bool paused) override { real->setPaused(paused); }
        void silence() override { real->silence(); }
        void clearMouseSender() override { real->clearMouseSender(); }
        std::unique_ptr<CastControlReceiver> real;
    };

    RecordingInjector* injector;
};

// The receiver's video port: reads and drops the stream; closes each connection after
// closeAfterBytes when that is set. Its server lives wholly in run().
class VideoSink : public QThread
{
public:
    VideoSink(const QHostAddress& address, std::atomic<qint64>* closeAfterBytes)
        : address(address)
        , closeAfterBytes(closeAfterBytes)
    {
        start();
        std::unique_lock<std::mutex> guard(lock);
        started.wait(guard, [this] { return ready; });
    }
    ~VideoSink() override
    {
        quit();
        wait();
        // QThread::wait() is invisible to the race detector; this flag is not.
        while (!finished.load())
            QThread::msleep(1);
    }
    bool isListening()
    {
        std::lock_guard<std::mutex> guard(lock);
        return listening;
    }

protected:
    void run() override
    {
        QTcpServer server;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const qint64 limit = this->closeAfterBytes->load();
                    const qint64 total = socket->property("total").toLongLong() + socket->readAll().size();
                    socket->setProperty("total", total);
                    if (limit > 0 && total >= limit)
                        socket->abort();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        const bool ok = server.listen(address, 51030);
        {
            std::lock_guard<std::mutex> guard(lock);
            listening = ok;
            ready = true;
        }
        started.notify_all();
        exec();
        finished.store(true);
    }

private:
    const QHostAddress address;
    std::atomic<qint64>* closeAfterBytes;
    std::mutex lock;
    std::condition_variable started;
    bool ready = false;
    bool listening = false;
    std::atomic<bool> finished{false};
};

QString randomLoopback()
{
    QRandomGenerator* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3").arg(random->bounded(1, 255)).arg(random->bounded(1, 255)).arg(random->bounded(2, 255));
}

} // namespace

class TestCastSessionLifetime : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
        previousHandler = qInstallMessageHandler(watchMessages);
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        // The audio stream runs pactl and pacmd: fakes that record and answer nothing,
        // and no sound server, so the recorder gives up at once as it would on a PC
        // without sound.
        QVERIFY(QDir().mkpath(home.filePath("bin")));
        for (const char* tool : {"pactl", "pacmd"})
            QVERIFY(QFile::link(TVC_FAKE_PULSE_TOOL, home.filePath(QString("bin/") + tool)));
        qputenv("PATH", (home.filePath("bin") + ":" + qgetenv("PATH")).toLocal8Bit());
        qputenv("FAKE_LOG", home.filePath("pulse.log").toLocal8Bit());
        qputenv("FAKE_DIR", home.filePath("pulse").toLocal8Bit());
        qputenv("PULSE_SERVER", "unix:/nonexistent/tolvekcast-lifetime-test");
    }

    void fiftySessionsComeAndGo()
    {
        const QString ip = randomLoopback();
        const QHostAddress address(ip);
        std::atomic<qint64> closeVideoAfter{0};
        VideoSink video(address, &closeVideoAfter);
        QVERIFY2(video.isListening(), qPrintable(ip));
        QTcpServer reverse;
        QVERIFY(reverse.listen(address, pointercontrl::defaultPort));
        QTcpServer closed;
        QVERIFY(closed.listen(address, 0));
        const quint16 closedPort = closed.serverPort();
        closed.close();

        RecordingInjector injector;
        CountedSenders senders(&injector);
        QMap<QString, int> endings;
        for (int cycle = 0; cycle < 50; ++cycle) {
            const int kind = cycle % 7;
            ScriptedReceiver::Script script;
            if (kind == 0)
                script.describe = QStringLiteral("deny");
            if (kind == 2)
                script.closeAfterOptions = 1;
            if (kind == 6)
                script.audioDataPort = 6000 + cycle;
            closeVideoAfter = (kind == 3) ? 4000 : 0;
            ScriptedReceiver receiver(address, 0, script);
            QVERIFY(receiver.isListening());

            auto* session = new desktop_rtsp(ip.toLatin1().constData(), 0, 0, false, &senders,
                                             kind == 1 ? closedPort : receiver.port());
            SessionRecorder recorder(session);
            session->startRTSP();
            QString ending;
            switch (kind) {
            case 0:
                QVERIFY(recorder.waitForCode(209, 5000));
                ending = "refused";
                break;
            case 1:
                QVERIFY(recorder.waitForCode(300, 8000));
                ending = "nothing listening";
                break;
            case 2:
                QVERIFY(recorder.waitForCode(302, 5000));
                ending = "connection dropped";
                break;
            case 3:
                QVERIFY(recorder.waitForCode(303, 8000));
                ending = "stream dropped";
                break;
            case 4:
                ending = "stopped at once";
                break;
            case 5:
            case 6:
                QVERIFY2(recorder.waitForCode(0, 8000), qPrintable(QString::number(cycle)));
                ending = kind == 5 ? "stopped after the first picture" : "stopped with sound";
                break;
            }
            // Most sessions go as the main window ends them: stopped, then deleted once
            // ended() has come. Every tenth is deleted running (the destructor stops it and
            // joins the worker), and every tenth right after its stop (the destructor joins
            // the stopping worker).
            if (cycle % 10 == 9) {
                ending += " (deleted running)";
            } else {
                session->stopRTSP();
                if (cycle % 10 == 4)
                    ending += " (deleted stopping)";
                else
                    QVERIFY2(recorder.waitForEnd(15000), qPrintable(QString::number(cycle)));
            }
            delete session;
            QCOMPARE(senders.alive.load(), 0);
            ++endings[ending];
        }
        qInfo() << endings;
        for (const char* ending : {"refused", "nothing listening", "connection dropped", "stream dropped",
                                   "stopped at once", "stopped after the first picture", "stopped with sound"})
            QVERIFY2(endings.value(ending) > 0, ending);
        std::lock_guard<std::mutex> guard(messagesLock);
        QCOMPARE(threadMessages, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCastSessionLifetime)
#include "tst_castsession_lifetime.moc"
