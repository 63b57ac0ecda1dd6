// The worker-thread base: start returns once the body runs, a short body keeps the worker
// marked running for 100 ms, stop returns once the body and the worker thread have ended,
// and a thousand quick start/stop cycles never hang (run under TSan too).
//
// Durations that matter are measured on the worker thread itself (the body's end and the
// worker's finished signal), so a busy machine's wake-up delays do not blur them.
#include "EThread.h"

#include <QElapsedTimer>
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

class Body : public EThread
{
public:
    enum Mode { ReturnAtOnce, RunFor, LoopWhileWorking };

    explicit Body(Mode mode, int runMs = 0)
        : mode(mode)
        , runMs(runMs)
    {
    }

    // Records when the worker thread ends; call right after start().
    void watchFinish()
    {
        QObject::connect(thread(), &QThread::finished, thread(), [this] { finishedAt = nowMs(); },
                         Qt::DirectConnection);
    }

    std::atomic<qint64> bodyEndedAt{0};
    std::atomic<qint64> finishedAt{0};
    std::atomic<bool> ranOnce{false};

protected:
    void runnable() override
    {
        ranOnce = true;
        if (mode == RunFor)
            QThread::msleep(runMs);
        else if (mode == LoopWhileWorking)
            while (isWorking())
                QThread::msleep(2);
        bodyEndedAt = nowMs();
    }

private:
    const Mode mode;
    const int runMs;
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
    void shortBodyKeepsRunningFor100ms()
    {
        Body body(Body::ReturnAtOnce);
        body.start();
        body.watchFinish();
        QVERIFY(body.ranOnce);
        QVERIFY(body.isWorking());
        QVERIFY(body.thread()->wait(5000));
        QVERIFY(!body.isWorking());
        const qint64 extra = body.finishedAt - body.bodyEndedAt;
        QVERIFY2(extra >= 95 && extra < 1000, qPrintable(QString::number(extra)));
    }

    void longBodyGetsNoExtraSleep()
    {
        Body body(Body::RunFor, 150);
        body.start();
        body.watchFinish();
        QVERIFY(body.thread()->wait(5000));
        QVERIFY(!body.isWorking());
        const qint64 extra = body.finishedAt - body.bodyEndedAt;
        QVERIFY2(extra < 80, qPrintable(QString::number(extra)));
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
        QTest::addColumn<int>("loopMs");
        QTest::addColumn<bool>("extraSleep");
        QTest::newRow("stop at once: body ran under 100 ms") << 0 << true;
        QTest::newRow("stop after 200 ms") << 200 << false;
    }

    void stopWaitsForTheBody()
    {
        QFETCH(int, loopMs);
        QFETCH(bool, extraSleep);
        Body body(Body::LoopWhileWorking);
        body.start();
        body.watchFinish();
        QVERIFY(body.isWorking());
        QThread::msleep(loopMs);
        body.stop();
        const qint64 stopReturnedAt = nowMs();
        QVERIFY(!body.isWorking());
        QVERIFY(body.bodyEndedAt != 0);
        // The worker thread has ended when stop returns.
        QVERIFY(body.thread()->isFinished());
        QVERIFY(body.finishedAt != 0 && body.finishedAt <= stopReturnedAt);
        const qint64 extra = body.finishedAt - body.bodyEndedAt;
        if (extraSleep)
            QVERIFY2(extra >= 95, qPrintable(QString::number(extra)));
        else
            QVERIFY2(extra < 80, qPrintable(QString::number(extra)));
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
