// What the benches of the cast session (desktop_rtsp) share: the session's worker thread that
// tells which system thread it is, the CPU time of a thread, and the program's translation
// table installed as the program installs it.
#pragma once

#include "translationtable.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

// The session's worker thread (desktop_rtsp's WorkerThreadMaker makes it), telling which
// system thread it is once it runs.
class MeasuredThread : public QThread
{
public:
    std::atomic<bool> known{false};
    pthread_t handle{};
    pid_t tid = 0;

protected:
    void run() override
    {
        handle = pthread_self();
        tid = pid_t(syscall(SYS_gettid));
        known = true;
        QThread::run();
    }
};

// The CPU seconds a thread of this process has used so far; -1 when they cannot be read.
inline double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return -1;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The program's English table, as the program installs it in the C locale: a session that
// asks Qt for a translated text pays for the lookup there. False when it cannot be had.
inline bool installEnglishTable(QCoreApplication& app, QTranslator& translator)
{
    Q_INIT_RESOURCE(lang);
    return translator.load(translationTable(QLocale(QLocale::English))) && app.installTranslator(&translator);
}
