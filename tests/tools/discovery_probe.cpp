// discovery_probe --seconds S [--pause-at T --resume-at T ...]
// Runs receiver discovery for S seconds and prints every batch it reports:
//   # batch <ms since start>
//   <name>|<ip>|<sn>        one line per record, in the batch's order
// and "# paused <ms>" / "# resumed <ms>" when the pause is set or cleared at the given
// times (seconds since start; --pause-at and --resume-at may be repeated).
// Broadcasts: run it only inside the rig's network namespaces.
#include "desktop_device.h"
#include "desktop_mdns.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run."), QStringLiteral("S"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("pause-at"), QStringLiteral("Pause at T seconds."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("resume-at"), QStringLiteral("Resume at T seconds."), QStringLiteral("T")});
    parser.process(app);

    QElapsedTimer clock;
    clock.start();
    BatchPrinter printer(clock);
    desktop_mdns discovery;
    QObject::connect(&discovery, SIGNAL(notifyResults(void*)), &printer, SLOT(notifyResults(void*)));

    const auto schedule = [&](const QString& option, bool pause) {
        for (const QString& at : parser.values(option)) {
            QTimer::singleShot(int(at.toDouble() * 1000), &app, [&discovery, &clock, pause] {
                discovery.setPause(pause);
                out() << (pause ? "# paused " : "# resumed ") << clock.elapsed() << '\n';
                out().flush();
            });
        }
    };
    schedule(QStringLiteral("pause-at"), true);
    schedule(QStringLiteral("resume-at"), false);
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
