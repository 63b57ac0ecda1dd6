/*
 * Limits how many log lines pass per period, and shortens long texts for the log; a caller asks
 * take() first and writes its line only on true.
 */
#include "logbudget.h"

#include "QsLog.h"

#include <chrono>

LogBudget::LogBudget(const char* subject, int linesPerPeriod, int periodMs)
    : m_subject(subject)
    , m_linesPerPeriod(linesPerPeriod)
    , m_periodMs(periodMs)
{
}

qint64 LogBudget::monotonicMs()
{
    // The steady clock ignores changes of the system time, so they cannot stretch or cut a period.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool LogBudget::take()
{
    const qint64 now = monotonicMs();
    if (m_periodStartMs < 0 || now - m_periodStartMs >= m_periodMs) {
        m_periodStartMs = now;
        m_takenInPeriod = 0;
    }
    if (m_takenInPeriod >= m_linesPerPeriod) {
        ++m_heldBack;
        return false;
    }
    ++m_takenInPeriod;
    // The refused count outlives its period: the next successful take reports it, ahead of the
    // caller's line and without using up the budget.
    if (m_heldBack > 0) {
        QLOG_DEBUG() << m_subject << ":" << m_heldBack << "more lines of this kind were not written";
        m_heldBack = 0;
    }
    return true;
}

QString LogBudget::shortened(const QString& text, int maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text;
    return text.left(maxCharacters) + QStringLiteral("... (%1 characters)").arg(text.size());
}

// Here the limit counts bytes, and the cut comes before decoding, so only the kept part is
// converted.
QString LogBudget::shortened(const QByteArray& bytes, int maxCharacters)
{
    if (bytes.size() <= maxCharacters)
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(bytes.left(maxCharacters)) + QStringLiteral("... (%1 bytes)").arg(bytes.size());
}
