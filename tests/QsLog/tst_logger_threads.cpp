// Many threads logging at once: every line arrives whole, or is counted in the line that says
// how many were dropped; each thread's lines keep their order; however fast they log, the
// lines waiting for the writer never hold more than the logger's cap; and a writer handed to
// the pool's thread as the last one ends reaches that thread whole (under ThreadSanitizer).
#include "QsLog.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace QsLogging;

namespace {

const QRegularExpression kThreadLine(QStringLiteral("^\\[v7\\.6\\.0312\\]D \\S+ \\S+ thread (\\d+) line (\\d+) $"));
const QRegularExpression kDropCount(
    QStringLiteral("^\\[v7\\.6\\.0312\\]W \\S+ \\S+ QsLog: (\\d+) lines not written: they came faster than the "
                   "log could write them$"));

// A destination that holds the writer in its first line until released, as a stalled
// terminal or disk would.
QSemaphore gWriterInside;
QSemaphore gRelease;
std::atomic<bool> gHolding{false};
QMutex gLinesMutex;
QStringList gLines;
// How many lines have arrived: published to the test's thread with an atomic, which the
// thread sanitizer sees (Qt's mutexes it does not).
std::atomic<int> gArrivedCount{0};

void stalledCapture(const QString& line, Level)
{
    if (gHolding.exchange(false)) {
        gWriterInside.release();
        gRelease.acquire();
    }
    QMutexLocker lock(&gLinesMutex);
    gLines << line;
    gArrivedCount.fetch_add(1, std::memory_order_release);
}

// Captures as stalledCapture does and, once asked, holds the writer that ends next in its
// end until released; the release is a relaxed atomic, which gives the held thread no view of
// what the releasing thread did before it.
class EndHoldingDestination : public Destination
{
public:
    void write(const QString& message, Level level) override { stalledCapture(message, level); }
    bool isValid() override { return true; }

    void writerEnded() override
    {
        if (!holdNextEnd.exchange(false))
            return;
        ending.release();
        while (!release.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }

    std::atomic<bool> holdNextEnd{false};
    std::atomic<bool> release{false};
    QSemaphore ending;
};

QStringList capturedLines()
{
    QMutexLocker lock(&gLinesMutex);
    return gLines;
}

// What the lines of a run show: per thread the line numbers that arrived, and the sum of
// the drop counts.
struct Arrived
{
    std::vector<std::vector<int>> lines;
    qint64 dropped = 0;
    int others = 0;
};

Arrived readLines(const QStringList& lines, int threads)
{
    Arrived arrived;
    arrived.lines.resize(size_t(threads));
    for (const QString& line : lines) {
        const QRegularExpressionMatch ofThread = kThreadLine.match(line);
        const QRegularExpressionMatch count = kDropCount.match(line);
        if (ofThread.hasMatch())
            arrived.lines.at(size_t(ofThread.captured(1).toInt())).push_back(ofThread.captured(2).toInt());
        else if (count.hasMatch())
            arrived.dropped += count.captured(1).toLongLong();
        else
            ++arrived.others;
    }
    return arrived;
}

void logFromThreads(int threads, int linesPerThread)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, linesPerThread] {
            for (int i = 0; i < linesPerThread; ++i)
                QLOG_DEBUG() << "thread" << t << "line" << i;
        });
    }
    for (std::thread& worker : workers)
        worker.join();
}

// Each thread's lines arrive in order; with the drop counts they add up to all lines.
void checkOrderAndCount(const Arrived& arrived, int linesPerThread)
{
    qint64 total = 0;
    for (const std::vector<int>& lines : arrived.lines) {
        for (size_t k = 1; k < lines.size(); ++k)
            QVERIFY2(lines[k] > lines[k - 1], "a thread's lines out of order");
        for (int i : lines)
            QVERIFY(i >= 0 && i < linesPerThread);
        total += qint64(lines.size());
    }
    QCOMPARE(total + arrived.dropped, qint64(arrived.lines.size()) * linesPerThread);
}

} // namespace

class TestLoggerThreads : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Logger::destroyInstance();
        gLines.clear();
        gArrivedCount = 0;
    }

    // Into the size-rotated file, as the program logs: whole lines, in each thread's order.
    void fourThreadsKeepTheirOrder()
    {
        const int threads = 4;
        const int linesPerThread = 10000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TolvekCastLog.txt"));
        Logger& logger = Logger::instance();
        logger.setLoggingLevel(TraceLevel);
        logger.addDestination(DestinationFactory::MakeFileDestination(path, EnableLogRotation,
                                                                      MaxSizeBytes(20971520), MaxOldLogCount(3)));
        logFromThreads(threads, linesPerThread);
        Logger::destroyInstance();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList lines;
        while (!file.atEnd())
            lines << QString::fromUtf8(file.readLine()).chopped(1);
        const Arrived arrived = readLines(lines, threads);
        QCOMPARE(arrived.others, 0);
        checkOrderAndCount(arrived, linesPerThread);
    }

    // A writer that cannot write: the lines that wait stay within the cap, the rest are
    // counted, and the count reaches the log when the writer goes on, before later lines.
    void stalledWriterDropsAndCounts_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }

    void stalledWriterDropsAndCounts()
    {
        QFETCH(int, threads);
        // Each line is longer than 60 characters, two bytes each: together more than twice the cap.
        const int linesPerThread = int(2 * Logger::kQueueCapBytes / 120 / threads) + 1000;
        Logger& logger = Logger::instance();
        logger.setLoggingLevel(TraceLevel);
        logger.addDestination(DestinationFactory::MakeFunctorDestination(stalledCapture));
        gHolding = true;
        QLOG_INFO() << "held";
        QVERIFY(gWriterInside.tryAcquire(1, 10000));

        logFromThreads(threads, linesPerThread);
        gRelease.release();
        // Until the writer has gone through the backlog and the drop counts.
        const auto accounted = [&] {
            const Arrived seen = readLines(capturedLines(), threads);
            qint64 lines = seen.dropped;
            for (const std::vector<int>& ofThread : seen.lines)
                lines += qint64(ofThread.size());
            return lines == qint64(threads) * linesPerThread;
        };
        QTRY_VERIFY_WITH_TIMEOUT(accounted(), 60000);
        QLOG_INFO() << "after";
        Logger::destroyInstance();

        const Arrived arrived = readLines(gLines, threads);
        checkOrderAndCount(arrived, linesPerThread);
        qint64 waited = 0;
        for (const std::vector<int>& lines : arrived.lines)
            waited += qint64(lines.size());
        QVERIFY2(waited * 120 <= Logger::kQueueCapBytes, qPrintable(QString::number(waited)));
        QVERIFY(arrived.dropped > 0);
        // The held line, the lines that waited, their count, the line after.
        QCOMPARE(arrived.others, 2);
        QVERIFY(gLines.first().endsWith(QLatin1String(" held ")));
        QVERIFY(kDropCount.match(gLines.at(gLines.size() - 2)).hasMatch());
        QVERIFY(gLines.last().endsWith(QLatin1String(" after ")));
    }

    // Lines dropped while a later line still fits: the count goes just before that line.
    void countGoesWhereTheLinesWereMissing()
    {
        Logger& logger = Logger::instance();
        logger.addDestination(DestinationFactory::MakeFunctorDestination(stalledCapture));
        gHolding = true;
        QLOG_INFO() << "held";
        QVERIFY(gWriterInside.tryAcquire(1, 10000));
        // A line of half the cap fits once; the second is dropped; a short one still fits.
        const QString half(int(Logger::kQueueCapBytes / 2 / 2 - 100), QLatin1Char('x'));
        QLOG_INFO() << "big" << half;
        QLOG_INFO() << "big" << half;
        QLOG_INFO() << "short";
        gRelease.release();
        Logger::destroyInstance();

        QCOMPARE(gLines.size(), 4);
        QVERIFY(gLines.at(1).contains(QLatin1String(" big ")));
        const QRegularExpressionMatch count = kDropCount.match(gLines.at(2));
        QVERIFY2(count.hasMatch(), qPrintable(gLines.at(2).left(200)));
        QCOMPARE(count.captured(1), QStringLiteral("1"));
        QVERIFY(gLines.at(3).endsWith(QLatin1String(" short ")));
    }

    // A line that comes just as the last writer ends, after it has told the logger so and
    // before the pool's only thread has gone back to wait for work: the pool queues the next
    // writer and that same thread takes it when the last one returns, all under Qt's own
    // mutex, out of the thread sanitizer's sight. A writer not published to that thread by
    // the logger itself is then a race the sanitizer reports. The destination holds the
    // ending writer in that moment until the line is logged, and lets it go through an
    // atomic that orders nothing, so that only the logger's own publishing can order the
    // new writer's start after the line. Both lines arrive, in order.
    void writerHandedToTheEndingThread()
    {
        const QSharedPointer<EndHoldingDestination> holding = QSharedPointer<EndHoldingDestination>::create();
        // A check that fails while the writer is held must not leave it held for the next case.
        const auto letGo = qScopeGuard([&] { holding->release.store(true, std::memory_order_relaxed); });
        Logger& logger = Logger::instance();
        logger.setLoggingLevel(TraceLevel);
        logger.addDestination(holding);
        holding->holdNextEnd = true;
        QLOG_DEBUG() << "thread" << 0 << "line" << 0;
        QVERIFY(holding->ending.tryAcquire(1, 60000));

        QLOG_DEBUG() << "thread" << 0 << "line" << 1;
        // The pool's one thread is still the ending writer's: nothing wrote the line yet.
        QCOMPARE(gArrivedCount.load(std::memory_order_acquire), 1);
        holding->release.store(true, std::memory_order_relaxed);
        QTRY_COMPARE_WITH_TIMEOUT(gArrivedCount.load(std::memory_order_acquire), 2, 60000);
        Logger::destroyInstance();
        const Arrived arrived = readLines(gLines, 1);
        QCOMPARE(arrived.others, 0);
        QCOMPARE(arrived.dropped, qint64(0));
        checkOrderAndCount(arrived, 2);
    }
};

QTEST_GUILESS_MAIN(TestLoggerThreads)
#include "tst_logger_threads.moc"
