/*
 * Admits a limited number of log lines per period and counts the rest under a mutex. An admitted
 * line, like flush(), collects that count and logs it once the lock is released.
 */
#include "logbudget.h"

#include "QsLog.h"

#include <chrono>
#include <utility>

LogBudget::LogBudget(const char* subject, int linesPerPeriod, int periodMs)
    : m_subject(subject)
    , m_linesPerPeriod(linesPerPeriod)
    , m_periodMs(periodMs)
{
}

qint64 LogBudget::monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool LogBudget::take()
{
    qint64 heldBack = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 now = monotonicMs();
        // A period starts with the first line after the last one ran out; -1 means none has
        // started. With 20 lines per 1000 ms, a 21st at 999 ms is held back and one at 1000 ms
        // starts afresh.
        if (m_periodStartMs < 0 || now - m_periodStartMs >= m_periodMs) {
            m_periodStartMs = now;
            m_takenInPeriod = 0;
        }
        if (m_takenInPeriod >= m_linesPerPeriod) {
            ++m_heldBack;
            return false;
        }
        ++m_takenInPeriod;
        // Takes and clears the count in one locked step, so two threads cannot both report it.
        std::swap(heldBack, m_heldBack);
    }
    logHeldBack(heldBack);
    return true;
}

void LogBudget::flush()
{
    qint64 heldBack = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(heldBack, m_heldBack);
    }
    logHeldBack(heldBack);
}

void LogBudget::logHeldBack(qint64 count) const
{
    if (count > 0) {
        QLOG_DEBUG() << m_subject << ":" << count << "more lines of this kind were not written";
    }
}

QString LogBudget::shortened(const QString& text, int maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text;
    return text.left(maxCharacters) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString LogBudget::shortened(const QByteArray& bytes, int maxCharacters)
{
    if (bytes.size() <= maxCharacters)
        return QString::fromUtf8(bytes);
    // Limit and reported length are in bytes here.
    return QString::fromUtf8(bytes.left(maxCharacters)) + QStringLiteral("... (%1 bytes)").arg(bytes.size());
}
