#ifndef QSLOG_H
#define QSLOG_H

#include "QsLogDest.h"
#include "QsLogLevel.h"

#include <QDebug>
#include <QList>
#include <QPair>
#include <QString>

// The process-wide log. Every log site tests the level first, so a filtered-out site
// costs one comparison; a passing site formats its line on the calling thread and hands
// it to a single writer thread that feeds every destination in the order they were added.
// What waits for that writer is bounded (kQueueCapBytes): when log sites outpace it, lines
// are dropped and counted, and the count is logged where they were missing.
//
// The program exports these entry points from its executable (see exported_symbols.list);
// castview binds to them at load time, so the library's lines share this one log.
namespace QsLogging {

class LoggerImpl;

// The letter a line carries for the level ("T" .. "F", empty for OffLevel).
const char* LevelToText(Level theLevel);

class Logger
{
public:
    // The most memory that lines waiting for the writer, and those it is writing, may hold.
    // A line that does not fit is dropped; the log gets a line with the number dropped
    // once there is room again. Ordinary logging stays far below it.
    static constexpr qint64 kQueueCapBytes = 8 * 1024 * 1024;

    // First call creates the logger; any thread may make it.
    static Logger& instance();
    // Waits until every queued line is written, then frees the logger. A later
    // instance() starts a new one with no destinations.
    static void destroyInstance();
    // Waits up to timeoutMs until the lines queued so far are written, and keeps the logger:
    // for an end that cannot wait for every thread that may still log.
    static void flushInstance(int timeoutMs);
    // Level of a text that starts with a level letter; OffLevel and *ok = false otherwise.
    static Level levelFromLogMessage(const QString& logMessage, bool* ok = nullptr);

    ~Logger();

    void addDestination(DestinationPtr destination);
    void removeDestination(const DestinationPtr& destination);
    void setLoggingLevel(Level newLevel);
    Level loggingLevel() const;

    // Folder for log dumps: the application's data location + "/logs/", created on demand.
    QString logFolderPath() const;
    // Writes the kept records to logFolderPath() + fileName through a ".tmp" file.
    void dumpKeptRecords(const QString& fileName) const;

    // One record under construction: a temporary at the log site whose destruction
    // formats and queues the line.
    class Helper
    {
    public:
        explicit Helper(Level logLevel);
        ~Helper();
        QDebug& stream();

    private:
        void writeToLog();

        Level level;
        QString buffer;
        QDebug qtDebug;
    };

private:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void enqueueWrite(const QString& message, Level level);
    void write(const QString& message, Level level);
    void tellWriterEnded();

    LoggerImpl* d;
    QList<QPair<int, QString>> keptRecords;

    friend class LogWriterRunnable;
};

} // namespace QsLogging

#define QLOG_AT_LEVEL(lvl)                                                   \
    if (QsLogging::Logger::instance().loggingLevel() > (lvl)) {              \
    } else                                                                   \
        QsLogging::Logger::Helper(lvl).stream()

#define QLOG_TRACE() QLOG_AT_LEVEL(QsLogging::TraceLevel)
#define QLOG_DEBUG() QLOG_AT_LEVEL(QsLogging::DebugLevel)
#define QLOG_INFO() QLOG_AT_LEVEL(QsLogging::InfoLevel)
#define QLOG_WARN() QLOG_AT_LEVEL(QsLogging::WarnLevel)
#define QLOG_ERROR() QLOG_AT_LEVEL(QsLogging::ErrorLevel)
#define QLOG_FATAL() QLOG_AT_LEVEL(QsLogging::FatalLevel)

#endif // QSLOG_H
