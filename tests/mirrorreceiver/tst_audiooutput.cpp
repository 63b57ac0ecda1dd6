// The mirrored sound's output device. The gain needs no sound server; the rest needs the
// default output device (the suite runs unit tests under a private PulseAudio) and is
// skipped without one. How the held-sound figure follows a session is tried against that
// sound server for real: the output plays on a sink of the test's own, on a thread of its own.
#include "audiooutput.h"
#include "QsLog.h"
#include "soundsession.h"

#include <QAudioDeviceInfo>
#include <QtTest>

#include <memory>
#include <mutex>
#include <vector>

using MirrorAudio::AudioOutput;

namespace {

// 60 ms of 44100 Hz stereo s16: the most sound that may wait in the output.
const int kTargetBytes = 10584;

// Bytes numbered by their position, so that what is left shows what was cut.
QByteArray counting(int from, int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

QStringList gLogLines;
void captureLog(const QString& line, QsLogging::Level)
{
    gLogLines << line;
}

QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray bytes;
    for (qint16 v : values) {
        bytes.append(char(v & 0xff));
        bytes.append(char((v >> 8) & 0xff));
    }
    return bytes;
}

QList<long long> gPublished;
void recordHeld(long long microseconds)
{
    gPublished << microseconds;
}

// The figures published from a session's thread, with when (ms since the row began).
struct Figure {
    qint64 atMs;
    long long microseconds;
};
std::mutex gFiguresMutex; // a lock the race detector sees
QList<Figure> gFigures;
QElapsedTimer gRowClock;
void recordFigure(long long microseconds)
{
    std::lock_guard<std::mutex> lock(gFiguresMutex);
    gFigures << Figure{gRowClock.elapsed(), microseconds};
}
QList<Figure> figuresSince(qint64 ms)
{
    std::lock_guard<std::mutex> lock(gFiguresMutex);
    QList<Figure> since;
    for (const Figure& figure : gFigures)
        if (figure.atMs >= ms)
            since << figure;
    return since;
}
QString describe(const QList<Figure>& figures)
{
    QStringList text;
    for (const Figure& figure : figures)
        text << QStringLiteral("%1 us at %2 ms").arg(figure.microseconds).arg(figure.atMs);
    return text.join(QStringLiteral(", "));
}

// What a row saw since it acted, for its messages.
QString seenSince(const SoundSession& session, qint64 actedAt)
{
    return QStringLiteral("%1 ms after the change, longest feed gap %2 ms; figures: %3")
        .arg(gRowClock.elapsed() - actedAt)
        .arg(session.longestFeedGapMs())
        .arg(describe(figuresSince(actedAt)));
}

// Runs events for ms milliseconds.
void runFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const int kOneUnitUs = 10884;

// Whether this build checks for leaks (the ASan build), so that a child can be asked to.
#if defined(TVC_LEAK_SANITIZER_BUILD)
const bool kLeakSanitizer = true;
#else
const bool kLeakSanitizer = false;
#endif

bool haveDevice()
{
    return !QAudioDeviceInfo::defaultOutputDevice().isNull();
}

} // namespace

class TestAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AudioOutput::setHeldSoundListener(nullptr); }

    void gain_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("0 dB unchanged") << 0.0f << samples({1000, -32768, 32767}) << samples({1000, -32768, 32767});
        QTest::newRow("-6 dB") << -6.0f << samples({1000, -1000}) << samples({501, -501});
        QTest::newRow("-144 dB silent") << -144.0f << samples({32767, -32768}) << samples({0, 0});
    }
    void gain()
    {
        QFETCH(float, volume);
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        AudioOutput::applyGain(in.data(), in.size(), volume);
        QCOMPARE(in, out);
    }

    void onlySixteenBitsAndOnlyOnce()
    {
        AudioOutput output;
        QVERIFY(!output.init(24, 2, 44100));
        if (!haveDevice())
            QSKIP("no audio output device");
        QVERIFY(output.init(16, 2, 44100));
        QVERIFY(!output.init(16, 2, 44100));
    }

    void pushedSoundIsReadBack()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.output(QByteArray(1920, 'a')); // stopped: dropped
        QCOMPARE(output.buffered(), 0);
        output.start();
        output.output(QByteArray(1920, 'b'));
        QByteArray read(4096, '\0');
        QCOMPARE(output.read(read.data(), 4096), qint64(1920));
        QCOMPARE(output.buffered(), 0);
        output.output(QByteArray(1000, 'c'));
        output.flush();
        output.output(QByteArray(100, 'd'));
        QCOMPARE(output.read(read.data(), 4096), qint64(100));
        QCOMPARE(read.left(100), QByteArray(100, 'd'));
        output.stop();
        output.output(QByteArray(100, 'e'));
        QCOMPARE(output.buffered(), 0);
    }

    // A device that stops reading never makes the buffer grow past its bound; what stays
    // is the newest sound.
    void bufferBoundedNewestKept()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        for (int i = 0; i < 400; ++i) {
            QByteArray piece(1920, char(i & 0x7f));
            output.output(piece);
            QVERIFY(output.buffered() <= 3 * 32768);
        }
        QByteArray read(4 * 32768, '\0');
        const qint64 n = output.read(read.data(), read.size());
        QVERIFY(n > 0);
        QCOMPARE(read.at(int(n) - 1), char(399 & 0x7f));
    }

    // While the device takes sound, what waits before each push's sound is published
    // (castview holds the picture that goes with it that long); before the device has taken
    // any, nothing (that sound may never play); a stop publishes 0, so the preview holds
    // nothing once the sound session is gone.
    void heldSoundIsPublished()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        AudioOutput::setHeldSoundListener(recordHeld);
        gPublished.clear();
        output.start();
        output.output(QByteArray(1920, 'a')); // 10.9 ms, not yet taken by the device
        QVERIFY(!output.playing());
        QByteArray read(960, '\0');
        QCOMPARE(output.read(read.data(), read.size()), qint64(960)); // as the device takes it
        QVERIFY(output.playing());
        output.output(QByteArray(1920, 'b'));
        output.stop();
        QVERIFY(!output.playing());
        AudioOutput::setHeldSoundListener(nullptr);
        output.start();
        output.output(QByteArray(1920, 'c')); // nobody listens
        QCOMPARE(gPublished.size(), 2);
        const long long qtBuffer = qint64(AudioOutput::kDeviceBufferMs) * 1000;
        QVERIFY2(gPublished[0] >= kOneUnitUs / 2 && gPublished[0] <= kOneUnitUs / 2 + qtBuffer,
                 qPrintable(QString::number(gPublished[0])));
        QCOMPARE(gPublished[1], 0LL);
    }

    // The figure against the real sound server, the output on a session thread of its own as
    // the receiver service runs it. Once the output plays steadily, the session does as the
    // row says, and the figure must: stay while sound comes and is played (what holds each
    // picture back until its sound plays); fall to 0 and stay there when the sender stops but
    // keeps its session (the Qt output runs dry), or when the sound server no longer takes the
    // sound (its sink suspended: the Qt output neither runs dry nor stops, the device just
    // takes nothing) although sound keeps coming;
    // and with sound that comes one unit just inside the silence time, never keep the figure
    // of the steady sound: each unit plays on its own, so what waits before it is at most
    // the Qt output's buffer and a unit.
    // While sound keeps coming, the sound server itself may stall for a while (a busy
    // machine): a 0 is then what must be published, and only then. So the figure is judged
    // against what the device took: a 0 only once it has taken nothing for the silence time,
    // and the figure back once it takes sound again. The row with a stall makes one (its sink
    // suspended 300 ms).
    void heldSoundFollowsTheSession_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("sound keeps coming") << "keeps sending";
        QTest::newRow("sound keeps coming, the sound server stalls 300 ms") << "stalls";
        QTest::newRow("the sender stops, its session stays") << "stops sending";
        QTest::newRow("one unit per silence time less 20 ms") << "trickles";
        QTest::newRow("the sound server stops taking sound") << "sink suspended";
    }
    void heldSoundFollowsTheSession()
    {
        QFETCH(QString, then);
        if (!haveDevice())
            QSKIP("no audio output device");
        {
            std::lock_guard<std::mutex> lock(gFiguresMutex);
            gFigures.clear();
        }
        PrivateSink sink;
        QVERIFY(sink.loaded());
        gRowClock.start();
        AudioOutput::setHeldSoundListener(recordFigure);
        SoundSession session(sink.name());
        QVERIFY(session.started());
        session.watchTakes(&gRowClock);
        session.send();
        QVERIFY2(session.waitUntilPlayingSteadily(30000),
                 qPrintable(QStringLiteral("the sound server never took the sound steadily; figures: %1")
                                .arg(describe(figuresSince(0)))));
        const qint64 actedAt = gRowClock.elapsed();
        if (then == "stops sending")
            session.stopSending();
        else if (then == "trickles")
            session.send(AudioOutput::kSilenceMs - 20, 1);
        else if (then == "sink suspended")
            QVERIFY(sink.suspend(true));
        else if (then == "stalls")
            stallFor(sink, 300);

        if (then == "keeps sending" || then == "stalls") {
            runFor(5 * AudioOutput::kSilenceMs);
            expectFigureFollowsTheTakes(session, actedAt, then == "stalls");
            return;
        }
        if (then == "trickles") {
            runFor(5 * AudioOutput::kSilenceMs);
            const QString seen = seenSince(session, actedAt);
            QVERIFY2(!figuresSince(actedAt).isEmpty(), qPrintable(seen));
            // From the second unit on (the first may still find the steady sound's tail).
            const qint64 secondUnit = actedAt + 2 * (AudioOutput::kSilenceMs - 20);
            for (const Figure& figure : figuresSince(secondUnit))
                QVERIFY2(figure.microseconds <= AudioOutput::kDeviceBufferMs * 1000 + kOneUnitUs, qPrintable(seen));
            return;
        }

        // Falls to 0: a generous wait (a loaded machine), the time taken in the message.
        QElapsedTimer waited;
        waited.start();
        auto lastFigure = [&] {
            const QList<Figure> after = figuresSince(actedAt);
            return after.isEmpty() ? -1LL : after.last().microseconds;
        };
        while (lastFigure() != 0 && waited.elapsed() < 10000)
            runFor(10);
        const qint64 fellAfter = gRowClock.elapsed() - actedAt;
        QVERIFY2(lastFigure() == 0, qPrintable(QStringLiteral("no 0 within %1 ms; figures: %2")
                                                   .arg(fellAfter)
                                                   .arg(describe(figuresSince(actedAt)))));
        // And stays 0 while the output is not played, with sound coming or not.
        runFor(3 * AudioOutput::kSilenceMs);
        const QString seen = QStringLiteral("0 after %1 ms; figures: %2").arg(fellAfter).arg(describe(figuresSince(actedAt)));
        QCOMPARE(lastFigure(), 0LL);
        QVERIFY2(!session.playing(), qPrintable(seen));
        // The session is still open: its output was not stopped.
        if (then == "stops sending")
            QVERIFY2(session.state() != QAudio::StoppedState, qPrintable(seen));
        qInfo().noquote() << then << ": the figure fell to 0" << fellAfter << "ms after the change";
    }

private:
    // The sound server takes no sound from the sink for ms, then takes it again.
    static void stallFor(PrivateSink& sink, int ms)
    {
        QVERIFY(sink.suspend(true));
        runFor(ms);
        QVERIFY(sink.suspend(false));
    }

    // Sound kept coming from actedAt on: a 0 only where the device had taken nothing for the
    // silence time (a stall of the sound server), and none at all without one; after the
    // last 0 the device takes sound again and the figure follows it again, the output
    // playing. stalled: the row made a stall, which must show.
    static void expectFigureFollowsTheTakes(SoundSession& session, qint64 actedAt, bool stalled)
    {
        // The silence timer may end up to 5 % early, and both times are whole milliseconds
        // read a moment after what they time: a tenth is room enough, and far from the
        // device's 10 ms between takes.
        const qint64 silentMs = AudioOutput::kSilenceMs - AudioOutput::kSilenceMs / 10;
        auto seen = [&] { return seenSince(session, actedAt); };
        QVERIFY2(!figuresSince(actedAt).isEmpty(), qPrintable(seen()));
        qint64 lastZero = -1;
        for (const Figure& figure : figuresSince(actedAt)) {
            if (figure.microseconds != 0)
                continue;
            const qint64 lastTake = session.lastTakeBefore(figure.atMs);
            QVERIFY2(lastTake < 0 || figure.atMs - lastTake >= silentMs,
                     qPrintable(QStringLiteral("0 at %1 ms, the device took sound %2 ms before; %3")
                                    .arg(figure.atMs)
                                    .arg(figure.atMs - lastTake)
                                    .arg(seen())));
            lastZero = figure.atMs;
        }
        QVERIFY2(!stalled || lastZero >= 0, qPrintable(QStringLiteral("the stall did not show; ") + seen()));
        if (lastZero >= 0) {
            // The server takes sound again: a generous wait (a loaded machine).
            QElapsedTimer waited;
            waited.start();
            auto back = [&] {
                for (const Figure& figure : figuresSince(lastZero + 1)) {
                    if (figure.microseconds > 0)
                        return session.playing();
                }
                return false;
            };
            while (!back() && waited.elapsed() < 10000)
                runFor(10);
            QVERIFY2(back(), qPrintable(QStringLiteral("not back after the 0 at %1 ms; ").arg(lastZero) + seen()));
            qInfo().noquote() << "the sound server stalled: the figure fell to 0 at" << lastZero - actedAt
                              << "ms after the change and came back";
            return;
        }
        QVERIFY2(session.playing(), qPrintable(seen()));
    }

private slots:
    // Sound beyond the latency target drops the oldest whole frames at once, and only then.
    void latencyTargetDropsOldestWholeFrames_data()
    {
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("dropped");
        QTest::newRow("at the target") << kTargetBytes << 0;
        QTest::newRow("one frame over") << kTargetBytes + 4 << 4;
        QTest::newRow("half a frame over") << kTargetBytes + 2 << 4;
        QTest::newRow("a start's backlog") << 20 * 1920 << 20 * 1920 - kTargetBytes;
    }
    void latencyTargetDropsOldestWholeFrames()
    {
        QFETCH(int, pushed);
        QFETCH(int, dropped);
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        for (int at = 0; at < pushed; at += 1920)
            output.output(counting(at, qMin(1920, pushed - at)));
        QCOMPARE(output.buffered(), pushed - dropped);
        QCOMPARE(output.droppedBytes(), qint64(dropped));
        QCOMPARE(output.drops() > 0, dropped > 0);
        QByteArray read(pushed, '\0');
        QCOMPARE(output.read(read.data(), read.size()), qint64(pushed - dropped));
        QCOMPARE(read.left(pushed - dropped), counting(dropped, pushed - dropped));
    }

    // Each of the audio output's reads takes what it asks for and no more: sound read
    // ahead into a buffer of the device would wait there, out of the bound's sight.
    void readsTakeOnlyWhatIsAsked()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        output.output(counting(0, 8000));
        QByteArray read(3528, '\0');
        QCOMPARE(output.read(read.data(), read.size()), qint64(3528));
        QCOMPARE(output.buffered(), 8000 - 3528);
        QCOMPARE(output.bytesAvailable(), qint64(8000 - 3528));
    }

    // A stalled device drops sound with every push: the log gets a sum now and then, not a
    // line per push.
    void dropsAreLoggedAsSums()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        gLogLines.clear();
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
        QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeFunctorDestination(captureLog));
        {
            AudioOutput output;
            QVERIFY(output.init(16, 2, 44100));
            output.start();
            for (int i = 0; i < 500; ++i)
                output.output(QByteArray(1920, 'x'));
            QCOMPARE(output.droppedBytes(), qint64(500 * 1920 - kTargetBytes));
            output.stop();
        }
        QsLogging::Logger::destroyInstance();
        const QStringList lines = gLogLines.filter("######audio too long flush.");
        // The first drop at once, the rest when the output stops.
        QCOMPARE(lines.size(), 2);
        qint64 total = 0;
        for (const QString& line : lines)
            total += QRegularExpression(" (\\d+) bytes dropped").match(line).captured(1).toLongLong();
        QCOMPARE(total, qint64(500 * 1920 - kTargetBytes));
    }

    // A process that played sound ends as it meant to: its own status, all its output, no
    // abort or crash in the sound library at exit (the sound engine's teardown races its
    // own thread about once in a hundred exits, so many processes are tried, eight at once),
    // and nothing of its own runs after that teardown. So does a process whose look at the
    // devices made the engine but whose format the device did not take. Each process is
    // started once the one before has connected to the sound server: the server takes only
    // a few connections at a time that it has not accepted yet, and a busy one accepts late
    // (a client turned away finds no device).
    void processEndsAsItMeantAfterSound_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("how");
        QTest::newRow("success") << 0 << QStringList();
        QTest::newRow("a failure's status") << 7 << QStringList();
        QTest::newRow("a format the device does not take") << 0 << QStringList{"unsupported"};
    }
    void processEndsAsItMeantAfterSound()
    {
        QFETCH(int, status);
        QFETCH(QStringList, how);
        if (!haveDevice())
            QSKIP("no audio output device");
        const QByteArray said = "ending with " + QByteArray::number(status);
        for (int round = 0; round < 8; ++round) {
            std::vector<std::unique_ptr<QProcess>> processes;
            for (int i = 0; i < 8; ++i) {
                processes.push_back(std::make_unique<QProcess>());
                QProcess& process = *processes.back();
                process.setReadChannel(QProcess::StandardError);
                process.start(QStringLiteral(TVC_EXIT_AFTER_SOUND), QStringList{QString::number(status)} + how);
                const QDeadlineTimer asked(60000);
                while (!process.peek(1 << 16).contains("sound server asked\n") && !asked.hasExpired()
                       && process.state() != QProcess::NotRunning)
                    process.waitForReadyRead(1000);
            }
            for (auto& process : processes) {
                QVERIFY(process->waitForFinished(60000));
                const QByteArray errors = process->readAllStandardError();
                QVERIFY2(process->exitStatus() == QProcess::NormalExit, errors.constData());
                QVERIFY2(process->exitCode() == status, errors.constData());
                QCOMPARE(process->readAllStandardOutput(), said);
            }
        }
    }

    // Ending that way leaves the leak check of the sanitizer build in place: a process that
    // lost 4242 bytes on purpose is reported (the suite runs with the check off, so the
    // process is told to check).
    void leakIsReportedAtTheEnd_data()
    {
        QTest::addColumn<QStringList>("how");
        QTest::newRow("after sound") << QStringList{"leak"};
        QTest::newRow("after a format the device does not take") << QStringList{"leak", "unsupported"};
    }
    void leakIsReportedAtTheEnd()
    {
        QFETCH(QStringList, how);
        if (!kLeakSanitizer)
            QSKIP("no leak checker in this build");
        if (!haveDevice())
            QSKIP("no audio output device");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TVC_EXIT_AFTER_SOUND), QStringList{"0"} + how);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(errors.contains("ERROR: LeakSanitizer: detected memory leaks"), errors.constData());
        QVERIFY2(errors.contains("Direct leak of 4242 byte(s) in 1 object(s)"), errors.constData());
        QVERIFY2(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0, errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
