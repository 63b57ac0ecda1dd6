// reverse_control_probe --ip ADDR --seconds S [--pause-at T] [--resume-at T] [--pointer-sender]
//
// Runs the reverse-control receiver end for S seconds: connects to ADDR:52020 and injects
// what arrives into the X display named by DISPLAY, as during a cast. --pause-at and
// --resume-at (seconds after the start, may repeat) pause and resume it as the cast
// session does. --pointer-sender also runs the pointer position sender to ADDR:51050,
// attached to the receiver end so that it pauses around each injected pointer event. Prints "started", "paused", "resumed" and "stopped" lines, each with the
// milliseconds since the start and the wall-clock time in milliseconds since the epoch;
// "stopped" comes after the receiver end is destroyed.
#include "desktop_mouse.h"
#include "pointercontrl.h"
#include "probetimes.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

void say(const char* what, const QElapsedTimer& clock)
{
    std::printf("%s %lld %lld\n", what, static_cast<long long>(clock.elapsed()),
                static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Drives the reverse-control receiver end."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("pause-at"), QStringLiteral("Pause after T seconds."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("resume-at"), QStringLiteral("Resume after T seconds."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("pointer-sender"), QStringLiteral("Also send the pointer position.")});
    parser.process(app);

    bool ok = true;
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble(&ok);
    const QList<int> pauses = millisecondsOf(parser.values(QStringLiteral("pause-at")), &ok);
    const QList<int> resumes = ok ? millisecondsOf(parser.values(QStringLiteral("resume-at")), &ok) : QList<int>{};
    if (!parser.isSet(QStringLiteral("ip")) || !ok || seconds <= 0) {
        std::fprintf(stderr, "usage: reverse_control_probe --ip ADDR --seconds S [--pause-at T] [--resume-at T]"
                             " [--pointer-sender]\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    const QString ip = parser.value(QStringLiteral("ip"));
    auto* control = new pointercontrl(ip);
    desktop_mouse* sender = nullptr;
    if (parser.isSet(QStringLiteral("pointer-sender"))) {
        sender = new desktop_mouse(ip);
        sender->startSendMouse();
        control->setMouseSender(sender);
    }
    say("started", clock);

    for (int at : pauses)
        QTimer::singleShot(at, &app, [&] { control->setPaused(true); say("paused", clock); });
    for (int at : resumes)
        QTimer::singleShot(at, &app, [&] { control->setPaused(false); say("resumed", clock); });
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        // As the cast session does: detach the sender, then destroy the receiver end.
        control->setMouseSender(nullptr);
        delete control;
        control = nullptr;
        delete sender;
        sender = nullptr;
        say("stopped", clock);
        app.quit();
    });
    return app.exec();
}
