// video_sender_probe --ip ADDR --seconds S [--safe-mode]
// Runs the cast's video sender (desktop_namager) to ADDR:51030 for S seconds, as the cast
// session controller does (on a Wayland session that is not Ubuntu it first starts the
// Wayland capture client, as the program's start-up does): constructs it with the
// session's Wayland flag, hands it the
// safe-mode flag, starts it, polls its status fields every 20 ms, pauses and resumes it on
// the commands "pause" and "resume" (one a line on standard input, sent by a test once it has
// seen what must come first) and stops it (SIGTERM stops it the same way, earlier: S is then
// a bound).
// Every change is one line on standard output:
//   <ms since start> status <code>          statusErrorCode (0 at start, 303, 304)
//   <ms> connected <0|1>                     isConnectSuccess
//   <ms> capture_ready <0|1>                 captureReady once captureSetupDone is set
//   <ms> screengrab_failed                   the sender's screengrabFailedSignal
//   <ms> paused <0|1>
//   <ms> stopped
// The run ends early (after a stop) when the status becomes non-zero. Log lines go to
// standard error. Exit status 0, or 2 for bad arguments.
#include "QsLog.h"
#include "QsLogDest.h"
#include "common.h"
#include "desktop_namager.h"
#include "probeinput.h"
#include "probestop.h"
#include "waylandadmin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the video sender against a receiver."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run."), QStringLiteral("S"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("safe-mode"), QStringLiteral("Scramble the video frames.")});
    parser.process(app);
    bool secondsOk = false;
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble(&secondsOk);
    if (!parser.isSet(QStringLiteral("ip")) || !secondsOk || seconds <= 0)
        parser.showHelp(2);

    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());

    QTextStream out(stdout);
    QElapsedTimer clock;
    clock.start();
    auto say = [&](const QString& what) {
        out << clock.elapsed() << ' ' << what << '\n';
        out.flush();
    };

    // As at program start: a Wayland session that is not Ubuntu captures through the
    // compositor's remote-access protocol.
    const bool wayland = isWaylandSession();
    if (wayland && !isUbuntuSystem())
        WaylandAdmin::instance()->start();
    auto* sender = new desktop_namager(parser.value(QStringLiteral("ip")), 0, 0, wayland);
    sender->safeMode = parser.isSet(QStringLiteral("safe-mode"));
    QObject::connect(sender, &desktop_namager::screengrabFailedSignal, &app,
                     [&] { say(QStringLiteral("screengrab_failed")); }, Qt::QueuedConnection);
    say(QStringLiteral("status 0"));
    sender->startMirror();

    int status = 0;
    int connected = 0;
    int captureReady = -1;
    int paused = 0;
    bool ended = false;
    auto stop = [&] {
        if (ended)
            return;
        ended = true;
        sender->stopMirror();
        say(QStringLiteral("stopped"));
        delete sender;
        sender = nullptr;
        app.quit();
    };
    // The end of the input ends nothing: most runs have none.
    readCommands(
        &app,
        [&](const QByteArray& line) {
            if (sender && line == "pause")
                sender->pause();
            else if (sender && line == "resume")
                sender->resume();
        },
        [] {});
    QTimer::singleShot(int(seconds * 1000), &app, stop);
    stopOnTermination(&app, stop);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!sender)
            return;
        if (sender->statusErrorCode.load() != status) {
            status = sender->statusErrorCode.load();
            say(QStringLiteral("status %1").arg(status));
        }
        if (int(sender->isConnectSuccess.load()) != connected) {
            connected = sender->isConnectSuccess.load();
            say(QStringLiteral("connected %1").arg(connected));
        }
        if (sender->captureSetupDone.load() && int(sender->captureReady.load()) != captureReady) {
            captureReady = sender->captureReady.load();
            say(QStringLiteral("capture_ready %1").arg(captureReady));
        }
        if (int(sender->isPaused()) != paused) {
            paused = sender->isPaused();
            say(QStringLiteral("paused %1").arg(paused));
        }
        if (status != 0)
            stop();
    });
    poll.start(20);
    app.exec();
    QsLogging::Logger::destroyInstance();
    return 0;
}
