// serverinfo_probe --ip ADDR [--port N]
// Asks a receiver for its name and feature word on the command port, as the main window
// does before it connects, and prints the outcome:
//   name: <name>
//   feature: <feature word text>
//   elapsed_ms: <n>
// or "failure: <why>" and exit status 1.
#include "commandportexchange.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the server-information request against a receiver."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Command port (8121)."), QStringLiteral("N"),
                      QString::number(ServerTextCommand::Port)});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("ip")))
        parser.showHelp(2);

    QTextStream out(stdout);
    QElapsedTimer timer;
    timer.start();
    CommandPortExchange exchange(parser.value(QStringLiteral("ip")),
                                 quint16(parser.value(QStringLiteral("port")).toUInt()));
    QString name, feature;
    const bool ok = exchange.serverInfo(&name, &feature);
    if (ok) {
        out << "name: " << name << "\nfeature: " << feature << '\n';
    } else if (exchange.lastResult() == CommandPortExchange::NotConnected) {
        out << "failure: no connection\n";
    } else if (exchange.lastResult() == CommandPortExchange::NoReply) {
        out << "failure: no reply\n";
    } else {
        out << "failure: the reply is not a server-information object\n";
    }
    out << "elapsed_ms: " << timer.elapsed() << '\n';
    return ok ? 0 : 1;
}
