// Logger benchmark: the caller-side cost of one log line (format + queue on the calling
// thread) and the lines per second that reach the size-rotated log file, with a check
// that no line is lost.
//
// Usage: logger_bench [lines]   (default 100000)
#include "QsLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace QsLogging;

namespace {

int countLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int lines = 0;
    while (!file.atEnd()) {
        file.readLine();
        ++lines;
    }
    return lines;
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

    const int written = countLines(path) - 1; // minus the warm-up line
    printf("lines:                      %d\n", lines);
    printf("caller-side cost per line:  %.3f us\n", callerNs / 1000.0 / lines);
    printf("filtered-out site per line: %.4f us\n", filteredNs / 1000.0 / lines);
    printf("lines per second to file:   %.0f\n", lines / (totalNs / 1e9));
    printf("lines in file:              %d (%s)\n", written, written == lines ? "none lost" : "LOST LINES");
    return written == lines ? 0 : 1;
}
