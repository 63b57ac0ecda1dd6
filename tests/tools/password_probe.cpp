// password_probe (--ip ADDR [--name NAME] | --device NAME,IP,SN | --pincode CODE --ip ADDR)
//                [--log FILE]
// Runs the password dialog the way the main window does: the modal page for a typed
// address, the page for a receiver from the discovery list, or the silent check of a
// typed pincode. With --log the logger writes to FILE as the program's does. Prints:
//   shown <page> <widget>=<x>,<y> ...     when the dialog shows (global centres of the
//                                         input, OK, Cancel and "Please enter again")
//   status <n> page <i> label_2=<text>    every status the dialog reports, with the same
//                                         widget centres
//   threads <n>                           the process's thread count at each status
//   result <value>                        what the entry point returned
#include "dialogpassword.h"
#include "desktop_device.h"

#include "QsLog.h"
#include "QsLogDestFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QTextStream>
#include <QTimer>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString centres(const DialogPassword& dialog)
{
    QStringList parts;
    for (const char* name : {"lineEdit", "btn_ok", "btn_cancel", "pushButton"}) {
        const QWidget* w = dialog.findChild<QWidget*>(name);
        if (w && w->isVisible()) {
            const QPoint c = w->mapToGlobal(w->rect().center());
            parts << QStringLiteral("%1=%2,%3").arg(name).arg(c.x()).arg(c.y());
        }
    }
    return parts.join(QLatin1Char(' '));
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(DialogPassword* dialog) : m_dialog(dialog) { dialog->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show) {
            // After the layout has placed the widgets.
            QTimer::singleShot(200, m_dialog, [this] {
                out() << "shown " << m_dialog->findChild<QStackedWidget*>()->currentIndex() << ' '
                      << centres(*m_dialog) << '\n';
                out().flush();
            });
        }
        return false;
    }

private:
    DialogPassword* m_dialog;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the password dialog against a receiver."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR")});
    parser.addOption({QStringLiteral("name"), QStringLiteral("Receiver name for the prompt."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("device"), QStringLiteral("A discovered receiver."), QStringLiteral("NAME,IP,SN")});
    parser.addOption({QStringLiteral("pincode"), QStringLiteral("Check this code silently."), QStringLiteral("CODE")});
    parser.addOption({QStringLiteral("log"), QStringLiteral("Log file."), QStringLiteral("FILE")});
    parser.process(app);

    if (parser.isSet(QStringLiteral("log"))) {
        QsLogging::Logger& logger = QsLogging::Logger::instance();
        logger.setLoggingLevel(QsLogging::TraceLevel);
        logger.addDestination(QsLogging::DestinationFactory::MakeFileDestination(
            parser.value(QStringLiteral("log")), QsLogging::DisableLogRotation));
        QLOG_INFO() << "password_probe started";
    }

    DialogPassword dialog;
    ShowWatcher watcher(&dialog);
    QObject::connect(&dialog, &DialogPassword::SignalNotifyStatus, &dialog, [&dialog](int status) {
        // Queued behind the dialog's own handling, so the page shows its new state.
        QTimer::singleShot(200, &dialog, [&dialog, status] {
            out() << "status " << status << " page " << dialog.findChild<QStackedWidget*>()->currentIndex()
                  << " label_2=" << dialog.findChild<QLabel*>(QStringLiteral("label_2"))->text() << ' '
                  << centres(dialog) << '\n'
                  << "threads " << threadCount() << '\n';
            out().flush();
        });
    });

    QString result;
    const QString ip = parser.value(QStringLiteral("ip"));
    if (parser.isSet(QStringLiteral("pincode"))) {
        result = dialog.checkPassWordByIp(ip, parser.value(QStringLiteral("pincode"))) ? "true" : "false";
    } else if (parser.isSet(QStringLiteral("device"))) {
        const QStringList fields = parser.value(QStringLiteral("device")).split(QLatin1Char(','));
        desktop_device device;
        device.name = fields.value(0);
        device.ip = fields.value(1);
        device.sn = fields.value(2);
        result = QString::number(dialog.showDialogByDevice(&device));
    } else if (!ip.isEmpty()) {
        result = dialog.showDialogByIpAndName(ip, parser.value(QStringLiteral("name"))) ? "true" : "false";
    } else {
        parser.showHelp(2);
    }
    out() << "result " << result << '\n';
    out().flush();
    QLOG_INFO() << "password_probe done";
    QsLogging::Logger::destroyInstance();
    return 0;
}
