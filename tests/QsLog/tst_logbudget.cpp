// The budget of a line a peer can make repeat: so many lines a period, the rest counted, and
// the count in the log before the next line allowed or where its owner flushes it; threads
// sharing one budget share its lines.
#include "QsLog.h"
#include "logbudget.h"

#include <QMutex>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace QsLogging;

namespace {

QMutex gMutex;
QStringList gCaptured;

void capture(const QString& line, Level)
{
    QMutexLocker lock(&gMutex);
    gCaptured << line.section(QLatin1Char(' '), 3);
}

QString countLine(const char* subject, int count)
{
    return QStringLiteral("%1 : %2 more lines of this kind were not written ").arg(QLatin1String(subject)).arg(count);
}

} // namespace

class TestLogBudget : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Logger::destroyInstance();
        gCaptured.clear();
        Logger::instance().setLoggingLevel(TraceLevel);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
    }

    // What a flood of one kind leaves in the log: the lines of the budget, then one count.
    void floodLeavesItsLinesAndOneCount_data()
    {
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("written");
        QTest::newRow("within the budget") << 3 << 3;
        QTest::newRow("beyond it") << 1000 << 20;
    }

    void floodLeavesItsLinesAndOneCount()
    {
        QFETCH(int, offered);
        QFETCH(int, written);
        LogBudget budget("mirror stream, kind", LogBudget::kDefaultLinesPerPeriod, 60000);
        for (int i = 0; i < offered; ++i) {
            if (budget.take()) {
                QLOG_DEBUG() << "line" << i;
            }
        }
        budget.flush();
        budget.flush(); // nothing more held back
        Logger::destroyInstance();

        QStringList expected;
        for (int i = 0; i < written; ++i)
            expected << QStringLiteral("line %1 ").arg(i);
        if (offered > written)
            expected << countLine("mirror stream, kind", offered - written);
        QCOMPARE(gCaptured, expected);
    }

    // In a new period the count of the last one goes just before the first line allowed.
    void countPrecedesTheNextLineAllowed()
    {
        LogBudget budget("kind", 2, 1000);
        for (int i = 0; i < 5; ++i) {
            if (budget.take()) {
                QLOG_DEBUG() << "line" << i;
            }
        }
        QTest::qWait(1100);
        if (budget.take()) {
            QLOG_DEBUG() << "later";
        }
        Logger::destroyInstance();
        QCOMPARE(gCaptured, QStringList({QStringLiteral("line 0 "), QStringLiteral("line 1 "), countLine("kind", 3),
                                         QStringLiteral("later ")}));
    }

    // One budget for the sessions of a server, each on its thread: their lines together
    // stay within it, and every line offered is written or counted.
    void threadsShareOneBudget()
    {
        const int threads = 4;
        const int offered = 5000;
        LogBudget budget("shared", 20, 60000);
        std::atomic_int allowed{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < offered; ++i)
                    allowed += budget.take() ? 1 : 0;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        budget.flush();
        Logger::destroyInstance();
        QCOMPARE(allowed.load(), 20);
        QCOMPARE(gCaptured, QStringList({countLine("shared", threads * offered - 20)}));
    }
};

QTEST_GUILESS_MAIN(TestLogBudget)
#include "tst_logbudget.moc"
