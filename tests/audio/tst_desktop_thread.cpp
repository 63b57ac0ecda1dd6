// The start/stop handshake of the audio worker base.
#include "desktop_thread.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

namespace {

// run() that keeps going for runMs, or while the work is wanted when runMs is -1, and
// then for lingerMs more (a loop slow to notice the stop request).
class Worker : public desktop_thread
{
public:
    Worker(int runForMs, int lingerForMs)
        : runMs(runForMs)
        , lingerMs(lingerForMs)
    {
    }

    std::atomic<int> runs { 0 };
    std::atomic<bool> returned { false };

protected:
    void run() override
    {
        ++runs;
        QElapsedTimer clock;
        clock.start();
        while (runMs < 0 ? isWorking() : clock.elapsed() < runMs)
            QThread::msleep(2);
        QThread::msleep(static_cast<unsigned long>(lingerMs));
        returned = true;
    }

private:
    int runMs;
    int lingerMs;
};

} // namespace

class TestDesktopThread : public QObject
{
    Q_OBJECT

private slots:
    void immediateRunStillCountsAsStarted()
    {
        Worker worker(0, 0);
        QElapsedTimer clock;
        clock.start();
        worker.start();
        // start() saw the run begin (one it missed would keep it polling for good).
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(worker.runs.load(), 1);
        // At least 100 ms of "working" from the start, then it ends by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!worker.isWorking(), 10000);
        QVERIFY(clock.elapsed() >= 95);
    }

    void stopEndsTheLoopAndWaitsForIt_data()
    {
        QTest::addColumn<int>("lingerMs");
        QTest::newRow("prompt loop") << 0;
        QTest::newRow("loop slow to notice") << 300;
    }

    void stopEndsTheLoopAndWaitsForIt()
    {
        QFETCH(int, lingerMs);
        Worker worker(-1, lingerMs);
        worker.start();
        QVERIFY(worker.isWorking());
        QElapsedTimer clock;
        clock.start();
        worker.stop();
        QVERIFY(worker.returned.load());
        QVERIFY(!worker.isWorking());
        QVERIFY(clock.elapsed() >= lingerMs - 5);
        QVERIFY2(clock.elapsed() < lingerMs + 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void stopAfterRunEndedOrTwiceReturnsAtOnce()
    {
        Worker worker(0, 0);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(!worker.isWorking(), 10000);
        // Let doWork() clear its flags.
        QTest::qWait(50);
        for (int i = 0; i < 2; ++i) {
            QElapsedTimer clock;
            clock.start();
            worker.stop();
            // Nothing to wait for: no poll for a stop that nobody will acknowledge.
            QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void stopBeforeStartDoesNothing()
    {
        Worker worker(-1, 0);
        worker.stop();
        QCOMPARE(worker.runs.load(), 0);
    }

    // Stop requests that meet run() at every stage of its end, under the race detector.
    void manyShortLives()
    {
        for (int i = 0; i < 16; ++i) {
            Worker worker(i % 4 == 0 ? 0 : -1, 0);
            worker.start();
            if (i % 3)
                QThread::msleep(static_cast<unsigned long>(i % 7) * 15);
            worker.stop();
            QVERIFY(!worker.isWorking());
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktopThread)
#include "tst_desktop_thread.moc"
