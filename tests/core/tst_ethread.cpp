// The worker-thread base: start returns once the body runs, a short body keeps the worker
// marked running for 100 ms, stop returns once the body and the worker thread have ended,
// and a thousand quick start/stop cycles never hang (run under TSan too).
//
// Which bodies are short is decided by the frame's clock: the tests set it (SetClock), so a
// busy machine's delays, which may stretch any body past 99 ms or any thread's end by as
// much, decide nothing. The system clock's extra time is checked from below only (a sleep
// is never shorter), on the worker thread itself (the body's end, the worker's finish).
#include "EThread.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frame's clock as a test sets it: the time moves only when told, and the extra time
// the frame asks for is recorded, then slept for real or held until the test lets it go.
class SetClock : public EThreadClock
{
public:
    void advance(qint64 ms) { now += ms; }
    // The extra time the frame asked for; -1 while it asked for none.
    int askedMs() const { return asked; }
    void holdTheExtraTime() { holding = true; }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        released.notify_all();
    }

    qint64 nowMs() override { return now; }
    void sleepMs(unsigned long ms) override
    {
        asked = int(ms);
        std::unique_lock<std::mutex> lock(mutex);
        if (!holding) {
            lock.unlock();
            QThread::msleep(ms);
            return;
        }
        // Bounded, so that a test that fails before its release cannot hang.
        released.wait_for(lock, std::chrono::seconds(60), [this] { return !holding; });
    }

private:
    std::atomic<qint64> now{1000};
    std::atomic<int> asked{-1};
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
};

class Body : public EThread
{
public:
    enum Mode { ReturnAtOnce, RunFor, LoopWhileWorking };

    // With a SetClock, RunFor moves that clock on instead of sleeping.
    explicit Body(Mode mode, int runMs = 0, SetClock* clock = nullptr)
        : EThread(clock)
        , mode(mode)
        , runMs(runMs)
        , setClock(clock)
    {
    }

    // The worker's finish is the last it writes here: read once the worker has ended, it
    // orders all the worker wrote before what comes after this object (a race detector does
    // not see through Qt's wait for the thread).
    ~Body() override
    {
        if (ranOnce.load()) {
            thread()->wait();
            finishedAt.load();
        }
    }

    std::atomic<qint64> bodyEndedAt{0};
    std::atomic<qint64> finishedAt{0};
    std::atomic<bool> ranOnce{false};

protected:
    void runnable() override
    {
        // Watched from the body, which runs before the worker can end.
        QThread* worker = QThread::currentThread();
        QObject::connect(worker, &QThread::finished, worker, [this] { finishedAt = nowMs(); },
                         Qt::DirectConnection);
        ranOnce = true;
        if (mode == RunFor && setClock)
            setClock->advance(runMs);
        else if (mode == RunFor)
            QThread::msleep(runMs);
        else if (mode == LoopWhileWorking)
            while (isWorking())
                QThread::msleep(2);
        bodyEndedAt = nowMs();
    }

private:
    const Mode mode;
    const int runMs;
    SetClock* const setClock;
};

QtMessageHandler previousHandler = nullptr;

// The base writes four debug lines per cycle; the stress test would print thousands.
void dropWorkerLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && message.startsWith(QLatin1String("EThread")))
        return;
    previousHandler(type, context, message);
}

} // namespace

class TestEThread : public QObject
{
    Q_OBJECT

private slots:
    // A body that took 99 ms or less by the frame's clock gets 100 ms more, during which
    // the worker still counts as running (the starter sees it); a longer one gets none.
    void onlyShortBodiesGetExtraTime_data()
    {
        QTest::addColumn<int>("bodyMs");
        QTest::addColumn<int>("extraMs"); // -1: none
        QTest::newRow("returns at once") << 0 << 100;
        QTest::newRow("99 ms") << 99 << 100;
        QTest::newRow("100 ms") << 100 << -1;
        QTest::newRow("150 ms") << 150 << -1;
    }

    void onlyShortBodiesGetExtraTime()
    {
        QFETCH(int, bodyMs);
        QFETCH(int, extraMs);
        SetClock clock;
        clock.holdTheExtraTime();
        Body body(Body::RunFor, bodyMs, &clock);
        const auto releaseOnFailure = qScopeGuard([&clock] { clock.release(); });
        body.start();
        QVERIFY(body.ranOnce);
        QTRY_VERIFY_WITH_TIMEOUT(clock.askedMs() != -1 || body.thread()->isFinished(), 30000);
        QCOMPARE(clock.askedMs(), extraMs);
        if (extraMs >= 0) {
            QVERIFY(body.isWorking());
            clock.release();
        }
        QVERIFY(body.thread()->wait(30000));
        QVERIFY(!body.isWorking());
    }

    // The system's clock really sleeps the extra time.
    void shortBodyKeepsRunningFor100ms()
    {
        Body body(Body::ReturnAtOnce);
        body.start();
        QVERIFY(body.ranOnce);
        QVERIFY(body.thread()->wait(30000));
        QVERIFY(!body.isWorking());
        const qint64 extra = body.finishedAt - body.bodyEndedAt;
        QVERIFY2(extra >= 95, qPrintable(QString::number(extra)));
    }

    void stopOnNeverStartedReturnsAtOnce()
    {
        Body body(Body::LoopWhileWorking);
        QElapsedTimer clock;
        clock.start();
        body.stop();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!body.isWorking());
        QVERIFY(!body.ranOnce);
    }

    void stopWaitsForTheBody_data()
    {
        QTest::addColumn<int>("loopMs"); // by the frame's clock
        QTest::addColumn<bool>("extraSleep");
        QTest::newRow("stop at once: body ran under 100 ms") << 0 << true;
        QTest::newRow("stop after 200 ms") << 200 << false;
    }

    void stopWaitsForTheBody()
    {
        QFETCH(int, loopMs);
        QFETCH(bool, extraSleep);
        SetClock clock;
        Body body(Body::LoopWhileWorking, 0, &clock);
        body.start();
        QVERIFY(body.isWorking());
        clock.advance(loopMs);
        body.stop();
        const qint64 stopReturnedAt = nowMs();
        QVERIFY(!body.isWorking());
        QVERIFY(body.bodyEndedAt != 0);
        // The worker thread has ended when stop returns.
        QVERIFY(body.thread()->isFinished());
        QVERIFY(body.finishedAt != 0 && body.finishedAt <= stopReturnedAt);
        QCOMPARE(clock.askedMs(), extraSleep ? 100 : -1);
        // Stop waited through the extra time too.
        if (extraSleep)
            QVERIFY2(body.finishedAt - body.bodyEndedAt >= 95,
                     qPrintable(QString::number(body.finishedAt - body.bodyEndedAt)));
    }

    // A stop after the body has ended on its own returns at once.
    void stopAfterTheEnd()
    {
        Body body(Body::ReturnAtOnce);
        body.start();
        QVERIFY(body.thread()->wait(5000));
        QElapsedTimer clock;
        clock.start();
        body.stop();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!body.isWorking());
    }

    void secondStartIsRefused()
    {
        Body body(Body::ReturnAtOnce);
        body.start();
        body.stop();
        QTest::ignoreMessage(QtWarningMsg, "EThread start: this worker has run once already");
        QElapsedTimer clock;
        clock.start();
        body.start();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!body.isWorking());
    }

    // Many owners each start and stop fresh workers with stops landing before, during and
    // right after the end of the body, including after a body that ended on its own.
    void thousandQuickCycles()
    {
        const int owners = 50;
        const int cyclesPerOwner = 20;
        std::atomic<int> completed{0};
        std::atomic<int> failures{0};
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        previousHandler = qInstallMessageHandler(dropWorkerLines);

        std::vector<std::thread> threads;
        for (int owner = 0; owner < owners; ++owner) {
            threads.emplace_back([&, owner] {
                std::mt19937 random(owner);
                for (int cycle = 0; cycle < cyclesPerOwner; ++cycle) {
                    const int kind = (owner + cycle) % 3;
                    Body* body = kind == 0 ? new Body(Body::ReturnAtOnce)
                        : kind == 1        ? new Body(Body::LoopWhileWorking)
                                           : new Body(Body::RunFor, 80 + int(random() % 40));
                    body->start();
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 140));
                    body->stop();
                    if (body->isWorking() || !body->thread()->isFinished())
                        ++failures;
                    delete body;
                    ++completed;
                }
                std::lock_guard<std::mutex> lock(doneMutex);
                doneSignal.notify_all();
            });
        }
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            const bool allDone = doneSignal.wait_for(lock, std::chrono::seconds(60),
                                                     [&] { return completed.load() == owners * cyclesPerOwner; });
            if (!allDone)
                qFatal("EThread start/stop hung: %d of %d cycles done", completed.load(), owners * cyclesPerOwner);
        }
        for (std::thread& thread : threads)
            thread.join();
        qInstallMessageHandler(previousHandler);
        QCOMPARE(failures.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEThread)
#include "tst_ethread.moc"
