// Drives the network facts from the command line, for the rig tests:
//   netfacts_probe runtime             prints "ip=<address>" and "mac=<address>" (RuntimeConfig)
//   netfacts_probe map                 prints "kinds=<flags>", "map=<JSON>" and "wifi=<name>"
//   netfacts_probe observe [--interval MS] [--seconds N]
//                                      runs a NetworkObserver and prints one JSON line per
//                                      emission: {"ms": since start, "map": {"1": "..."}};
//                                      runs until killed, or N seconds
#include "networkinfo.h"
#include "networkobserver.h"
#include "runtimeconfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

// Flushing after each line lets a reader on a pipe see it at once, and lines already printed
// survive when the process is killed.
void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// JSON object keys must be strings, so the numeric key 1 becomes "1"; an empty map gives {}. The
// compact form keeps the result on one line, which the line-based output relies on.
QString mapJson(const MP_IP& map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Prints what the network facts find.");
    parser.addHelpOption();
    parser.addPositionalArgument("command", "runtime, map or observe");
    parser.addOption({"interval", "observe: poll interval in ms (default 3000)", "ms", "3000"});
    parser.addOption({"seconds", "observe: stop after this many seconds (default: run until killed)", "n", "0"});
    parser.process(app);
    // With no positional argument this is an empty string, which matches no command and ends in
    // exit status 2.
    const QString command = parser.positionalArguments().value(0);

    if (command == "runtime") {
        RuntimeConfig config;
        say("ip=" + config.ipAddress());
        say("mac=" + config.macAddress());
        return 0;
    }
    if (command == "map") {
        NetworkInfo info;
        say("kinds=" + info.getNetworkKinds());
        MP_IP map;
        info.getIpMap(map);
        say("map=" + mapJson(map));
        say("wifi=" + info.getWifiName());
        return 0;
    }
    if (command != "observe") {
        std::fprintf(stderr, "netfacts_probe: unknown command (runtime, map or observe)\n");
        return 2;
    }
    bool ok = false;
    const int interval = parser.value("interval").toInt(&ok);
    // Text such as "3s" leaves ok false; zero and negative numbers convert but are turned away
    // here.
    if (!ok || interval <= 0) {
        std::fprintf(stderr, "netfacts_probe: --interval needs a positive number of ms\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    NetworkObserver observer(nullptr, interval);
    // Connected before start() so that an early emission is not missed. With app as the context
    // object, the lambda runs in the main thread whichever thread emits.
    QObject::connect(&observer, &NetworkObserver::networkStatusChangedSignal, &app, [&clock](MP_IP map) {
        // The map is already JSON and goes in unquoted. It is filled in last, so a percent sign in
        // it is not taken for a placeholder.
        say(QStringLiteral("{\"ms\": %1, \"map\": %2}").arg(clock.elapsed()).arg(mapJson(map)));
    });
    observer.start();
    const int seconds = parser.value("seconds").toInt();
    // A value of 5 quits after 5000 ms; the default 0 sets no timer, so the event loop keeps
    // running.
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
