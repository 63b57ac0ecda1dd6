// preview_probe: one receiver-screen preview window, driven like the main window drives it,
// for the rig tests (it talks to the receiver's ports, so it runs only in the rig).
//
//   preview_probe --window 1|2 --ip ADDRESS [--port P] [--drawmode N]
//
// Window 1 is the screenshot preview, 2 the mirrored-stream preview. After startPreview
// and setDrawMode it prints "<seconds> ready <window id>"; then it reads commands from
// standard input, one a line: "stop" (stopPreview, prints "stopped"), "start" (startPreview
// again), "quit". End of input quits too. The mirrored-stream window's loading status
// changes print "status N".
#include "QsLog.h"
#include "QsLogDest.h"
#include "servedreceiver.h"
#include "desktop_preview.h"
#include "desktop_preview_v2.h"
#include "VideoPreview.h"
#include "probeinput.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({ "window", "1 screenshots, 2 mirrored stream", "n", "1" });
    parser.addOption({ "ip", "receiver address", "ip" });
    parser.addOption({ "port", "screenshot port", "port", "48689" });
    parser.addOption({ "drawmode", "1 watch only", "n", "0" });
    parser.process(app);
    QElapsedTimer clock;
    clock.start();
    auto say = [&clock](const QString& line) {
        std::printf("%.3f %s\n", clock.elapsed() / 1000.0, qPrintable(line));
        std::fflush(stdout);
    };
    // The log goes to standard error, for the tests' failure reports.
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::DebugLevel);
    QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());

    // As the main window does once it is connected: the mirror stream receiver serves
    // the connected receiver.
    ServedReceiver::serve(parser.value("ip"));
    QWidget* window = nullptr;
    desktop_preview_control* preview = nullptr;
    if (parser.value("window") == "2") {
        auto* w = new desktop_preview_v2(nullptr);
        window = w;
        preview = w;
    } else {
        auto* w = new desktop_preview(nullptr);
        window = w;
        preview = w;
    }
    if (auto* video = window->findChild<VideoPreview*>())
        QObject::connect(video, &VideoPreview::VideoLoadingStatus, [&say](int status) {
            say(QString("status %1").arg(status));
        });
    const QString ip = parser.value("ip");
    const int port = parser.value("port").toInt();
    const int drawMode = parser.value("drawmode").toInt();
    auto start = [&] {
        preview->setOwner(nullptr);
        preview->startPreview(ip, port, QString(), false);
        preview->setDrawMode(drawMode);
    };
    start();
    say(QString("ready %1").arg(window->winId()));

    readCommands(
        &app,
        [&](const QByteArray& line) {
            if (line == "stop") {
                preview->stopPreview();
                say("stopped");
            } else if (line == "start") {
                start();
                say("started");
            } else if (line == "quit") {
                app.quit();
            }
        },
        [&app] { app.quit(); });
    const int rc = app.exec();
    preview->stopPreview();
    return rc;
}
