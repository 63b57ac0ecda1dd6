// castview's demonstration: two preview windows that show whatever mirrored stream reaches
// this process's receiver service. Neither is set ready; a new preview shows pictures anyway.
//
// The receiver service serves only the receiver this PC is connected to, and the demo
// connects to none: "--hub ADDR" names the address to serve.
#include "VideoPreview.h"
#include "servedreceiver.h"

#include "QsLog.h"
#include "QsLogDest.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const int hub = arguments.indexOf(QStringLiteral("--hub"));
    if (hub > 0 && hub + 1 < arguments.size())
        ServedReceiver::serve(arguments.at(hub + 1));

    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());

    VideoPreview first(nullptr);
    first.setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                         | Qt::WindowCloseButtonHint);
    first.setGeometry(0, 0, 1280, 720);
    first.show();

    VideoPreview second(nullptr);
    second.setGeometry(250, 250, 960, 540);
    second.show();

    return app.exec();
}
