// Many threads logging at once into the size-rotated file: every line arrives, whole,
// and each thread's lines keep their order.
#include "QsLog.h"

#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

using namespace QsLogging;

class TestLoggerThreads : public QObject
{
    Q_OBJECT

private slots:
    void fourThreadsKeepTheirOrder()
    {
        const int threads = 4;
        const int linesPerThread = 10000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TolvekCastLog.txt"));
        Logger::destroyInstance();
        Logger& logger = Logger::instance();
        logger.setLoggingLevel(TraceLevel);
        logger.addDestination(DestinationFactory::MakeFileDestination(path, EnableLogRotation,
                                                                      MaxSizeBytes(20971520), MaxOldLogCount(3)));

        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < linesPerThread; ++i)
                    QLOG_DEBUG() << "thread" << t << "line" << i;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        Logger::destroyInstance();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        std::vector<int> next(threads, 0);
        int total = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            const QStringList words = line.split(QLatin1Char(' '));
            QVERIFY2(words.size() == 8 && words.at(0) == QLatin1String("[v7.6.0312]D"), qPrintable(line));
            const int t = words.at(4).toInt();
            const int i = words.at(6).toInt();
            QVERIFY(t >= 0 && t < threads);
            QCOMPARE(i, next[t]);
            ++next[t];
            ++total;
        }
        QCOMPARE(total, threads * linesPerThread);
    }
};

QTEST_GUILESS_MAIN(TestLoggerThreads)
#include "tst_logger_threads.moc"
