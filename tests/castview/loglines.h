/*
 * Captures what the process logs into a string list that a test can search or wait on. The
 * constructor publishes the object through a static pointer and registers a static function as log
 * destination; that function appends each line under the mutex that readers also take. The pointer
 * holds one object, so two must not be alive together.
 */
#ifndef TESTS_CASTVIEW_LOGLINES_H
#define TESTS_CASTVIEW_LOGLINES_H

#include "QsLog.h"

#include <QDeadlineTimer>
#include <mutex>
#include <QStringList>
#include <QThread>

// Collects the lines of the process's logger (written by the logger's own thread).
class LogLines
{
public:
    LogLines()
    {
        active() = this;
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
        QsLogging::Logger::instance().addDestination(
            QsLogging::DestinationFactory::MakeFunctorDestination(&LogLines::take));
    }
    ~LogLines()
    {
        // The logger goes first, while the pointer that take() follows still names a live object.
        QsLogging::Logger::destroyInstance();
        active() = nullptr;
    }

    QStringList lines() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return collected;
    }
    void clear()
    {
        std::lock_guard<std::mutex> locker(mutex);
        collected.clear();
    }
    // The messages (after the prefix and time) of the lines that contain `part`.
    QStringList matching(const QString& part) const
    {
        QStringList found;
        for (const QString& line : lines())
            if (line.contains(part))
                found << line.section(QLatin1Char(' '), 3).trimmed();
        return found;
    }
    // Counts matches since construction or the last clear(), not since this call. The count is
    // checked before the deadline, so lines already there succeed even with ms 0.
    bool waitFor(const QString& part, int count, int ms = 5000) const
    {
        QDeadlineTimer deadline(ms);
        while (matching(part).size() < count) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

private:
    static LogLines*& active()
    {
        static LogLines* current = nullptr;
        return current;
    }
    static void take(const QString& line, QsLogging::Level)
    {
        if (LogLines* self = active()) {
            std::lock_guard<std::mutex> locker(self->mutex);
            self->collected << line;
        }
    }

    mutable std::mutex mutex;
    QStringList collected;
};

#endif // TESTS_CASTVIEW_LOGLINES_H
