#ifndef LOGBUDGET_H
#define LOGBUDGET_H

#include <QByteArray>
#include <QString>

#include <mutex>

// Bounds a log line that a peer can make the program repeat at any rate (one per received
// line, per read, per injected event, per frame): at most `linesPerPeriod` such lines are
// written in each period and the rest are only counted. The count goes into the log, through
// the logger, just before the next line allowed, or where the owner says the run of such
// lines ended (flush), so the log still says how many there were.
//
// Part of the logger's library, which the program exports: castview's log sites use it too.
// Threads: any; a budget shared by several threads (the sessions of one server) counts
// their lines together.
class LogBudget
{
public:
    static const int kDefaultLinesPerPeriod = 20;
    static const int kDefaultPeriodMs = 1000;
    static const int kDefaultShownCharacters = 120;

    // subject: names the lines in the count's line ("control channel", ...).
    explicit LogBudget(const char* subject, int linesPerPeriod = kDefaultLinesPerPeriod,
                       int periodMs = kDefaultPeriodMs);
    LogBudget(const LogBudget&) = delete;
    LogBudget& operator=(const LogBudget&) = delete;

    // Whether one more line may be written now.
    bool take();
    // Logs the count of lines held back so far, if any: where a run of these lines ends (a
    // connection closed, a stream reset), so the count does not wait for the next such line.
    void flush();

    // A peer's text as a log line shows it: at most maxCharacters of it, and when it is
    // longer, how long it was (a peer's line may be tens of kilobytes).
    static QString shortened(const QString& text, int maxCharacters = kDefaultShownCharacters);
    static QString shortened(const QByteArray& bytes, int maxCharacters = kDefaultShownCharacters);

private:
    static qint64 monotonicMs();
    void logHeldBack(qint64 count) const;

    const char* m_subject;
    int m_linesPerPeriod;
    int m_periodMs;
    std::mutex m_mutex;
    qint64 m_periodStartMs = -1;
    int m_takenInPeriod = 0;
    qint64 m_heldBack = 0;
};

#endif // LOGBUDGET_H
