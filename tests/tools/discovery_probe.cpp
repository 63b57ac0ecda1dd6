// discovery_probe --seconds S
// Runs receiver discovery until its standard input ends, for S seconds at most, and prints
//   # epoch <ms since the epoch at its start>   first: its clock on the wall clock
//   # started <ms since start>                  just before discovery starts
//   # batch <ms>                                every batch discovery reports, then
//   <name>|<ip>|<sn>                            one line per record, in the batch's order
// It reads commands from standard input, one a line: "pause" and "resume" set and clear
// discovery's pause and print "# paused <ms>" / "# resumed <ms>"; a test sends them once
// it has seen what must come first, however long a busy machine takes.
// Broadcasts: run it only inside the rig's network namespaces.
#include "desktop_device.h"
#include "desktop_mdns.h"
#include "probeinput.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

} // namespace

class BatchPrinter : public QObject
{
    Q_OBJECT

public:
    explicit BatchPrinter(const QElapsedTimer& clock) : m_clock(clock) {}

public slots:
    void notifyResults(void* data)
    {
        auto* devices = static_cast<QList<desktop_device>*>(data);
        out() << "# batch " << m_clock.elapsed() << '\n';
        for (const desktop_device& device : *devices)
            out() << device.name << '|' << device.ip << '|' << device.sn << '\n';
        out().flush();
        delete devices;
    }

private:
    const QElapsedTimer& m_clock;
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs receiver discovery and prints its result batches."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run at most."), QStringLiteral("S"), QStringLiteral("10")});
    parser.process(app);

    QElapsedTimer clock;
    clock.start();
    out() << "# epoch " << QDateTime::currentMSecsSinceEpoch() - clock.elapsed() << '\n';
    BatchPrinter printer(clock);
    desktop_mdns discovery;
    QObject::connect(&discovery, SIGNAL(notifyResults(void*)), &printer, SLOT(notifyResults(void*)));

    readCommands(
        &app,
        [&](const QByteArray& line) {
            if (line == "pause" || line == "resume") {
                discovery.setPause(line == "pause");
                out() << "# " << (line == "pause" ? "paused " : "resumed ") << clock.elapsed() << '\n';
                out().flush();
            }
        },
        [&app] { app.quit(); });
    QTimer::singleShot(int(parser.value(QStringLiteral("seconds")).toDouble() * 1000), &app, &QCoreApplication::quit);

    out() << "# started " << clock.elapsed() << '\n';
    out().flush();
    discovery.startSearch();
    const int status = app.exec();
    discovery.stopSearch();
    out() << "# stopped " << clock.elapsed() << '\n';
    return status;
}

#include "discovery_probe.moc"
