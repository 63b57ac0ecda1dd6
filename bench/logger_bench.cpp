// Logger benchmark: the caller-side cost of one log line (format + queue on the calling
// thread) and the lines per second that reach the size-rotated log file, with a check that
// every line is in the file or counted as dropped; then a flood from four threads, with the
// memory it took at its peak and what is left of it afterwards.
//
// Usage: logger_bench [lines]   (default 100000; the flood logs 20 times as many)
#include "QsLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

using namespace QsLogging;

namespace {

struct FileLines
{
    long long lines = 0;   // lines in the file but the counts of dropped ones
    long long dropped = 0; // the sum of those counts
};

FileLines countLines(const QString& path)
{
    static const QRegularExpression dropCount(QStringLiteral("QsLog: (\\d+) lines not written"));
    FileLines counted;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return counted;
    while (!file.atEnd()) {
        const QRegularExpressionMatch match = dropCount.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch())
            counted.dropped += match.captured(1).toLongLong();
        else
            ++counted.lines;
    }
    return counted;
}

// VmRSS or VmHWM of this process, in MB.
double statusMb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// Keeps the peak in VmHWM only from now on.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TolvekCastLog.txt"));

    Logger& logger = Logger::instance();
    logger.setLoggingLevel(TraceLevel);
    logger.addDestination(DestinationFactory::MakeFileDestination(
        path, EnableLogRotation, MaxSizeBytes(1LL << 40), MaxOldLogCount(3)));

    // Warm-up: creates the writer thread and the date format.
    QLOG_DEBUG() << "warm-up";
    Logger::destroyInstance();
    Logger::instance().setLoggingLevel(TraceLevel);
    Logger::instance().addDestination(DestinationFactory::MakeFileDestination(
        path, EnableLogRotation, MaxSizeBytes(1LL << 40), MaxOldLogCount(3)));

    QElapsedTimer total;
    total.start();
    for (int i = 0; i < lines; ++i)
        QLOG_DEBUG() << "cast frame" << i << "sent, bytes:" << 48213 << QString("receiver");
    const qint64 callerNs = total.nsecsElapsed();
    Logger::destroyInstance();
    const qint64 totalNs = total.nsecsElapsed();

    QElapsedTimer filtered;
    Logger::instance().setLoggingLevel(InfoLevel);
    filtered.start();
    for (int i = 0; i < lines; ++i)
        QLOG_DEBUG() << "filtered" << i;
    const qint64 filteredNs = filtered.nsecsElapsed();
    Logger::destroyInstance();

    const FileLines burst = countLines(path);
    const long long written = burst.lines - 1; // minus the warm-up line
    const bool accounted = written + burst.dropped == lines;
    printf("lines:                      %d\n", lines);
    printf("caller-side cost per line:  %.3f us\n", callerNs / 1000.0 / lines);
    printf("filtered-out site per line: %.4f us\n", filteredNs / 1000.0 / lines);
    printf("lines per second to file:   %.0f\n", written / (totalNs / 1e9));
    printf("lines in file:              %lld, %lld dropped and counted (%s)\n", written, burst.dropped,
           accounted ? "all accounted for" : "LOST LINES");

    // A flood from four threads into the same file: what it costs in memory.
    const QString floodPath = dir.filePath(QStringLiteral("flood.txt"));
    Logger::instance().setLoggingLevel(TraceLevel);
    Logger::instance().addDestination(DestinationFactory::MakeFileDestination(
        floodPath, EnableLogRotation, MaxSizeBytes(1LL << 40), MaxOldLogCount(3)));
    const double rssBefore = statusMb("VmRSS");
    resetPeak();
    const int perThread = lines * 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, perThread] {
            for (int i = 0; i < perThread; ++i)
                QLOG_DEBUG() << "Recv Video sps pps data: " << i << "thread" << t;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Logger::destroyInstance();
    const double peak = statusMb("VmHWM");
    const FileLines flood = countLines(floodPath);
    const bool floodAccounted = flood.lines + flood.dropped == 4LL * perThread;
    printf("flood of %d lines from 4 threads: %lld in file, %lld dropped and counted (%s)\n", 4 * perThread,
           flood.lines, flood.dropped, floodAccounted ? "all accounted for" : "LOST LINES");
    printf("flood memory: peak %.1f MB above the start, %.1f MB after (queue cap %.0f MB)\n", peak - rssBefore,
           statusMb("VmRSS") - rssBefore, Logger::kQueueCapBytes / 1048576.0);
    return accounted && floodAccounted ? 0 : 1;
}
