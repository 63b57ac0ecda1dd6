#include "QsLog.h"

#include "version.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QStandardPaths>
#include <QTextStream>
#include <QThreadPool>
#include <QVector>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace QsLogging {

namespace {

const char* const LevelLetters[] = {"T", "D", "I", "W", "E", "F", ""};
// The time stamp's layout, "yyyy-MM-dd hh:mm:ss.zzz": local time, 24-hour clock, milliseconds.
const char* const fmtDateTime = "%04d-%02d-%02d %02d:%02d:%02d";

std::atomic<Logger*> sInstance{nullptr};
std::mutex sInstanceMutex;

} // namespace

const char* LevelToText(Level theLevel)
{
    if (theLevel < TraceLevel || theLevel > OffLevel) {
        Q_ASSERT_X(false, "LevelToText", "bad log level");
        return LevelLetters[OffLevel];
    }
    return LevelLetters[theLevel];
}

struct LogRecord
{
    QString line;
    Level level;
    qint64 bytes; // what the record holds in memory while it waits (recordBytes)
};

namespace {

// The memory a queued line takes: the record and the text's allocation, as the cap counts it.
qint64 recordBytes(const QString& line)
{
    return qint64(sizeof(LogRecord)) + qint64(sizeof(QArrayData))
           + qint64(line.capacity() + 1) * qint64(sizeof(QChar));
}

// A writer that has written a flood's backlog gives its vector's room back instead of
// keeping the peak: beyond this many records, the vector is freed.
const size_t kKeptRecordRoom = 4096;

// Once the writer has written this many bytes of lines without a pause, it hands the free
// memory back to the system when the pause comes: the lines were allocated by the threads
// that logged them, and the allocator would otherwise keep a flood's peak in their arenas.
const qint64 kTrimAfterBytes = 1024 * 1024;

QString formLine(Level level, const QString& message);

} // namespace

class LoggerImpl
{
public:
    LoggerImpl()
        : level(InfoLevel)
    {
        // One writer thread, kept for the life of the logger, writes the lines in the
        // order they were queued.
        threadPool.setMaxThreadCount(1);
        threadPool.setExpiryTimeout(-1);
        destList.reserve(2);
    }

    QThreadPool threadPool;
    QMutex logMutex;
    std::atomic<int> level;
    QVector<DestinationPtr> destList;

    // Queues the line that says how many lines were dropped since the last queued one, and
    // starts a new gap; false, and nothing queued, when it does not fit within the cap with
    // `followingBytes` more behind it. Under queueMutex.
    bool queueDropCount(qint64 followingBytes)
    {
        const QString line = formLine(WarnLevel, QStringLiteral("QsLog: %1 lines not written: they came faster "
                                                                "than the log could write them")
                                                     .arg(droppedLines));
        const qint64 bytes = recordBytes(line);
        if (heldBytes + bytes + followingBytes > Logger::kQueueCapBytes)
            return false;
        queue.push_back(LogRecord{line, WarnLevel, bytes});
        heldBytes += bytes;
        droppedLines = 0;
        return true;
    }

    // Lines wait here for the writer. A writer runnable is started only when none is
    // scheduled; it drains the queue and ends once the queue stays empty. A burst of lines
    // thus costs one pool hand-off instead of one per line (and a wake-up of the writer each).
    std::mutex queueMutex;
    std::vector<LogRecord> queue;
    bool writerScheduled = false;
    // The bytes of the lines that wait or are being written; never more than
    // Logger::kQueueCapBytes, so that no log site, on any thread and at any rate, can make
    // the log hold more memory than that. A line that does not fit is dropped and counted
    // in droppedLines; the count is logged where the gap is, once there is room again.
    qint64 heldBytes = 0;
    qint64 droppedLines = 0;
};

// Runs on the pool's single thread: writes queued lines until the queue has stayed empty
// for a short while. Lingering a moment keeps a writer around for the next line of a
// burst, so busy logging hands lines over without waking a thread for each one.
class LogWriterRunnable : public QRunnable
{
public:
    explicit LogWriterRunnable(Logger* logger)
    {
        // The pool may hand this to a thread of its own through paths the thread sanitizer
        // cannot see (Qt's futexes): the pointer is published with an atomic of ours.
        mLogger.store(logger, std::memory_order_release);
    }

    void run() override
    {
        const int lingerRounds = 2;
        const std::chrono::milliseconds lingerStep(1);
        Logger* const logger = mLogger.load(std::memory_order_acquire);
        LoggerImpl* d = logger->d;
        std::vector<LogRecord> batch;
        int idleRounds = 0;
        qint64 writtenSincePause = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(d->queueMutex);
                // No line was queued after the dropped ones: the writer has caught up, and
                // their count goes in now, where they were.
                if (d->queue.empty() && d->droppedLines > 0)
                    d->queueDropCount(0);
                if (d->queue.empty() && idleRounds == lingerRounds) {
                    d->writerScheduled = false;
                    break;
                }
                batch.swap(d->queue);
            }
            if (batch.empty()) {
                if (writtenSincePause >= kTrimAfterBytes)
                    malloc_trim(0);
                writtenSincePause = 0;
                ++idleRounds;
                std::this_thread::sleep_for(lingerStep);
                continue;
            }
            idleRounds = 0;
            qint64 written = 0;
            for (const LogRecord& record : batch) {
                logger->write(record.line, record.level);
                written += record.bytes;
            }
            batch.clear();
            if (batch.capacity() > kKeptRecordRoom)
                std::vector<LogRecord>().swap(batch);
            writtenSincePause += written;
            std::lock_guard<std::mutex> lock(d->queueMutex);
            d->heldBytes -= written;
        }
        // Outside the queue's lock, once per burst and after its linger: no log site waits
        // for what a destination does here.
        logger->tellWriterEnded();
    }

private:
    std::atomic<Logger*> mLogger{nullptr};
};

Logger& Logger::instance()
{
    Logger* logger = sInstance.load(std::memory_order_acquire);
    if (logger)
        return *logger;
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    logger = sInstance.load(std::memory_order_relaxed);
    if (!logger) {
        logger = new Logger;
        sInstance.store(logger, std::memory_order_release);
    }
    return *logger;
}

void Logger::destroyInstance()
{
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    Logger* logger = sInstance.load(std::memory_order_relaxed);
    if (!logger)
        return;
    logger->d->threadPool.waitForDone(-1);
    sInstance.store(nullptr, std::memory_order_release);
    delete logger;
}

void Logger::flushInstance(int timeoutMs)
{
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    Logger* logger = sInstance.load(std::memory_order_relaxed);
    if (logger)
        logger->d->threadPool.waitForDone(timeoutMs);
}

Level Logger::levelFromLogMessage(const QString& logMessage, bool* ok)
{
    if (ok)
        *ok = true;
    for (int level = TraceLevel; level < OffLevel; ++level) {
        if (logMessage.startsWith(QLatin1String(LevelLetters[level])))
            return static_cast<Level>(level);
    }
    if (ok)
        *ok = false;
    return OffLevel;
}

Logger::Logger()
    : d(new LoggerImpl)
{
}

Logger::~Logger()
{
    delete d;
}

void Logger::addDestination(DestinationPtr destination)
{
    Q_ASSERT(destination.data());
    QMutexLocker lock(&d->logMutex);
    d->destList.push_back(destination);
}

void Logger::removeDestination(const DestinationPtr& destination)
{
    QMutexLocker lock(&d->logMutex);
    for (int i = 0; i < d->destList.size(); ++i) {
        if (d->destList.at(i).data() == destination.data()) {
            d->destList.remove(i);
            return;
        }
    }
}

void Logger::setLoggingLevel(Level newLevel)
{
    d->level.store(newLevel, std::memory_order_relaxed);
}

Level Logger::loggingLevel() const
{
    return static_cast<Level>(d->level.load(std::memory_order_relaxed));
}

QString Logger::logFolderPath() const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                         + QStringLiteral("/logs/");
    QDir().mkpath(path);
    return path;
}

void Logger::dumpKeptRecords(const QString& fileName) const
{
    const QString finalPath = logFolderPath() + fileName;
    QFile tmpFile(finalPath + QStringLiteral(".tmp"));
    if (!tmpFile.open(QIODevice::ReadWrite | QIODevice::Text))
        return;
    QTextStream out(&tmpFile);
    out.setCodec("UTF-8");
    for (const auto& record : keptRecords)
        out << record.second << '\n';
    out.flush();
    tmpFile.close();
    // A dump of the same name that already exists wins; the new one is discarded.
    QFile::rename(tmpFile.fileName(), finalPath);
    QFile::remove(tmpFile.fileName());
}

void Logger::enqueueWrite(const QString& message, Level level)
{
    const qint64 bytes = recordBytes(message);
    std::lock_guard<std::mutex> lock(d->queueMutex);
    if (d->heldBytes + bytes > kQueueCapBytes || (d->droppedLines > 0 && !d->queueDropCount(bytes))) {
        ++d->droppedLines;
        return;
    }
    d->queue.push_back(LogRecord{message, level, bytes});
    d->heldBytes += bytes;
    if (!d->writerScheduled) {
        d->writerScheduled = true;
        d->threadPool.start(new LogWriterRunnable(this), 0);
    }
}

void Logger::write(const QString& message, Level level)
{
    QMutexLocker lock(&d->logMutex);
    for (const DestinationPtr& dest : qAsConst(d->destList))
        dest->write(message, level);
}

void Logger::tellWriterEnded()
{
    QMutexLocker lock(&d->logMutex);
    for (const DestinationPtr& dest : qAsConst(d->destList))
        dest->writerEnded();
}

namespace {

// Appends the local time of now as "yyyy-MM-dd hh:mm:ss.zzz". Converting to local time is
// by far the dearest step of a log line, so each thread converts once per second and
// reuses the text for the lines within that second; the time zone is looked up again at
// each new second.
void appendTimeStamp(QString& line)
{
    struct SecondCache {
        time_t second = -1;
        char text[32] = {};
        int length = 0;
    };
    thread_local SecondCache cache;

    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        tzset();
        tm local;
        localtime_r(&now.tv_sec, &local);
        cache.length = snprintf(cache.text, sizeof cache.text, fmtDateTime, local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cache.second = now.tv_sec;
    }
    const int millis = int(now.tv_nsec / 1000000);
    const char fraction[4] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
    line.append(QLatin1String(cache.text, cache.length));
    line.append(QLatin1String(fraction, 4));
}

// "<prefix> <time> <message>", the message last and untouched: a "%1" in it stays.
QString formLine(Level level, const QString& message)
{
    static const QLatin1String versionPrefix("[" TOLVEKCAST_VERSION "]");
    QString line;
    line.reserve(versionPrefix.size() + 26 + message.size() + 2);
    line.append(versionPrefix);
    line.append(QLatin1String(LevelToText(level)));
    line.append(QLatin1Char(' '));
    appendTimeStamp(line);
    line.append(QLatin1Char(' '));
    line.append(message);
    return line;
}

} // namespace

Logger::Helper::Helper(Level logLevel)
    : level(logLevel)
    , qtDebug(&buffer)
{
}

Logger::Helper::~Helper()
{
    writeToLog();
}

QDebug& Logger::Helper::stream()
{
    return qtDebug;
}

void Logger::Helper::writeToLog()
{
    Logger::instance().enqueueWrite(formLine(level, buffer), level);
}

} // namespace QsLogging
