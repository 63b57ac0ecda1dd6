// cast_probe --ip ADDR --seconds S [--reconnect] [--safe-mode] [--display-name NAME]
//            [--pause-at T] [--resume-at T] [--from-status]
//
// Runs one whole cast session (desktop_rtsp with the real senders: video from the X display
// in DISPLAY, sound from PulseAudio, reverse control into the same display) against the
// receiver at ADDR, as the main window does: the connection record gets this PC's address,
// MAC and user name, the settings file its defaults (and the display name NAME), the
// session is marked as a reconnect with --reconnect and the receiver as being in safe
// mode with --safe-mode. After S seconds the user's stop: stopRTSP, then the session is
// deleted; SIGTERM stops it the same way, earlier (S is then a bound). --pause-at and
// --resume-at (seconds after the start, may repeat) pause and resume the cast. With
// --from-status these times count from the session's first status report instead of from
// the start: a busy machine may take seconds to start the senders, and a test that must
// see the status (and what follows it) gets its whole time after it.
//
// Prints one line per event, followed by the milliseconds since the start and the
// wall-clock time in milliseconds since the epoch: "started", "status CODE" for every
// MirrorStatusCode, "success", "screengrab_failed", "paused", "resumed", "stopped" (after
// stopRTSP returned) and "deleted".
#include "common.h"
#include "connectioninfo.h"
#include "desktop_rtsp.h"
#include "probestop.h"
#include "probetimes.h"
#include "runtimeconfig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

QElapsedTimer probeClock;

void say(const QString& what)
{
    std::printf("%s %lld %lld\n", qPrintable(what), static_cast<long long>(probeClock.elapsed()),
                static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    probeClock.start();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs one cast session with the real senders."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("When the user stops."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("reconnect"), QStringLiteral("Open the session as a reconnect.")});
    parser.addOption({QStringLiteral("safe-mode"), QStringLiteral("The receiver is in safe mode.")});
    // Not "--name": Qt's X11 platform takes that option for itself.
    parser.addOption({QStringLiteral("display-name"), QStringLiteral("This PC's display name."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("pause-at"), QStringLiteral("Pause after T seconds."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("resume-at"), QStringLiteral("Resume after T seconds."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("from-status"), QStringLiteral("Count the times from the first status.")});
    parser.process(app);

    bool ok = true;
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble(&ok);
    const QList<int> pauses = ok ? millisecondsOf(parser.values(QStringLiteral("pause-at")), &ok) : QList<int>{};
    const QList<int> resumes = ok ? millisecondsOf(parser.values(QStringLiteral("resume-at")), &ok) : QList<int>{};
    if (!parser.isSet(QStringLiteral("ip")) || !ok || seconds <= 0) {
        std::fprintf(stderr, "usage: cast_probe --ip ADDR --seconds S [--reconnect] [--safe-mode] [--display-name NAME]"
                             " [--pause-at T] [--resume-at T] [--from-status]\n");
        return 2;
    }

    // What the program has in place when a cast starts.
    URL_CLIENT_INIT(false);
    if (parser.isSet(QStringLiteral("display-name")))
        setIniClientName(parser.value(QStringLiteral("display-name")));
    const RuntimeConfig facts;
    connectionInfo->setClientIPAddress(facts.ipAddress());
    connectionInfo->setClientMac(facts.macAddress().remove(QLatin1Char(':')));
    connectionInfo->setClientAccount(getUserName());

    const QByteArray ip = parser.value(QStringLiteral("ip")).toLatin1();
    auto* session = new desktop_rtsp(ip.constData(), 0, 0, isWaylandSession());
    session->safeMode = parser.isSet(QStringLiteral("safe-mode"));
    session->setReconnect(parser.isSet(QStringLiteral("reconnect")));
    auto userStop = [&] {
        if (!session)
            return;
        session->stopRTSP();
        say(QStringLiteral("stopped"));
        delete session;
        session = nullptr;
        say(QStringLiteral("deleted"));
        app.quit();
    };
    stopOnTermination(&app, userStop);
    // The user's pauses, resumes and stop, timed from now or from the first status.
    bool timed = false;
    auto scheduleUserSteps = [&] {
        if (timed)
            return;
        timed = true;
        for (int at : pauses)
            QTimer::singleShot(at, &app, [&] {
                if (session) {
                    session->pauseMirror();
                    say(QStringLiteral("paused"));
                }
            });
        for (int at : resumes)
            QTimer::singleShot(at, &app, [&] {
                if (session) {
                    session->resumeMirror();
                    say(QStringLiteral("resumed"));
                }
            });
        QTimer::singleShot(int(seconds * 1000), &app, userStop);
    };
    const bool fromStatus = parser.isSet(QStringLiteral("from-status"));
    QObject::connect(session, &desktop_rtsp::onStreamError, &app, [&, fromStatus](int code) {
        say(QStringLiteral("status %1").arg(code));
        if (fromStatus)
            scheduleUserSteps();
    });
    QObject::connect(session, &desktop_rtsp::onStreamSuccess, &app, [] { say(QStringLiteral("success")); });
    QObject::connect(session, &desktop_rtsp::screengrabFailedSignal, &app,
                     [] { say(QStringLiteral("screengrab_failed")); });
    session->startRTSP();
    say(QStringLiteral("started"));
    if (!fromStatus)
        scheduleUserSteps();
    return app.exec();
}
