// mirrorstate_probe --ip ADDR [--seconds S]: runs one MirrorStateManager (the mirror-state
// channel) against a receiver and prints, with the seconds since start, every change of its
// two public words and every signal_resume_mirror; at the end it deletes the manager and
// prints how long that took. See tests/README.md.
#include "mirrorstatemanager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

QElapsedTimer g_clock;

void print(const char* format, long long value)
{
    std::printf("%.3f ", g_clock.nsecsElapsed() / 1e9);
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    g_clock.start();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption ip(QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Run time (default 5)."),
                                     QStringLiteral("S"), QStringLiteral("5"));
    parser.addOptions({ip, seconds});
    parser.process(app);
    if (!parser.isSet(ip)) {
        std::fprintf(stderr, "mirrorstate_probe: --ip is required\n");
        return 2;
    }

    auto* manager = new MirrorStateManager(parser.value(ip));
    print("mirrorRunning %lld", manager->mirrorRunning.load());
    print("mirrorState %lld", manager->mirrorState.load());
    QObject::connect(manager, &MirrorStateManager::signal_resume_mirror, &app,
                     [] { print("signal_resume_mirror %lld", 1); }, Qt::QueuedConnection);

    // The main window reads the words from the GUI thread; so does the probe.
    int running = manager->mirrorRunning.load();
    int state = manager->mirrorState.load();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (manager->mirrorRunning.load() != running)
            print("mirrorRunning %lld", running = manager->mirrorRunning.load());
        if (manager->mirrorState.load() != state)
            print("mirrorState %lld", state = manager->mirrorState.load());
    });
    poll.start(10);
    QTimer::singleShot(int(parser.value(seconds).toDouble() * 1000), &app, &QCoreApplication::quit);
    app.exec();
    poll.stop();

    QElapsedTimer deleting;
    deleting.start();
    delete manager;
    print("deleted after %lld ms", deleting.elapsed());
    return 0;
}
