#ifndef SESSIONRECORDER_H
#define SESSIONRECORDER_H

#include "desktop_rtsp.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QThread>

#include <functional>
#include <mutex>

// Records what a session reports, on the thread that reports it (the session's worker; the
// owner's thread for ended()), with the time since the recorder was made: status codes,
// onStreamSuccess, screengrabFailedSignal and ended.
class SessionRecorder : public QObject
{
public:
    struct Report {
        QString what; // "status", "success", "screengrab" or "ended"
        int code = 0;
        qint64 ms = 0;
    };

    explicit SessionRecorder(desktop_rtsp* session)
    {
        clock.start();
        connect(session, &desktop_rtsp::onStreamError, this, [this](int code) { add(QStringLiteral("status"), code); },
                Qt::DirectConnection);
        connect(session, &desktop_rtsp::onStreamSuccess, this, [this] { add(QStringLiteral("success"), 0); },
                Qt::DirectConnection);
        connect(session, &desktop_rtsp::screengrabFailedSignal, this,
                [this] { add(QStringLiteral("screengrab"), 0); }, Qt::DirectConnection);
        connect(session, &desktop_rtsp::ended, this, [this] { add(QStringLiteral("ended"), 0); },
                Qt::DirectConnection);
    }

    QList<Report> reports() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return list;
    }

    QList<int> codes() const
    {
        QList<int> out;
        for (const Report& report : reports()) {
            if (report.what == QLatin1String("status"))
                out << report.code;
        }
        return out;
    }

    int count(const QString& what) const
    {
        int n = 0;
        for (const Report& report : reports())
            n += report.what == what;
        return n;
    }

    // Time of the first status code equal to code; -1 when none came.
    qint64 msOf(int code) const
    {
        for (const Report& report : reports()) {
            if (report.what == QLatin1String("status") && report.code == code)
                return report.ms;
        }
        return -1;
    }

    qint64 elapsed() const { return clock.elapsed(); }

    bool waitFor(const std::function<bool()>& condition, int timeoutMs) const
    {
        return waitUntil(condition, timeoutMs);
    }

    bool waitForCode(int code, int timeoutMs) const
    {
        return waitFor([&] { return codes().contains(code); }, timeoutMs);
    }

    // ended() reaches the session's owner queued: this runs the caller's event loop until
    // it has come.
    bool waitForEnd(int timeoutMs) const
    {
        QElapsedTimer waited;
        waited.start();
        while (count(QStringLiteral("ended")) == 0) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }

private:
    void add(const QString& what, int code)
    {
        std::lock_guard<std::mutex> guard(lock);
        list << Report{what, code, clock.elapsed()};
    }

    QElapsedTimer clock;
    mutable std::mutex lock;
    QList<Report> list;
};

#endif // SESSIONRECORDER_H
