// control_probe --ip ADDR [options]: runs one Messenger (the control channel) against a
// receiver and prints, one per line with the seconds since start, every ConnectMessage code
// and signal it emits and every prompt it shows or hides. Options send the main window's
// commands and the user's clicks at given times. See tests/README.md.
#include "common.h"
#include "dialogpublic.h"
#include "messenger.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Started first thing in main, before the QApplication exists, so printed times include Qt's
// start-up. The T of a timed option counts from the moment it is scheduled, further down in main,
// so an action's printed time is a little larger than its T.
QElapsedTimer g_clock;

// The flush matters when standard output is a pipe: without it a reader would get the lines in
// blocks, long after the events, and would lose the last ones if the probe were killed. Times have
// three decimals: 1234567890 ns prints as 1.235.
void print(const QString& line)
{
    std::printf("%.3f %s\n", g_clock.nsecsElapsed() / 1e9, qPrintable(line));
    std::fflush(stdout);
}

// A code with no case here gives "?", and the caller prints the number beside the name, so such a
// code can still be told apart in the output.
const char* codeName(short code)
{
    switch (code) {
    case CAST_CONNECT_REQUEST: return "CAST_CONNECT_REQUEST";
    case CAST_CONNECT_SUCCESS: return "CAST_CONNECT_SUCCESS";
    case CAST_CONNECT_FAIL: return "CAST_CONNECT_FAIL";
    case CAST_DIS_CONNECT: return "CAST_DIS_CONNECT";
    case CAST_ASK_CAST: return "CAST_ASK_CAST";
    case CAST_ASK_DISCAST: return "CAST_ASK_DISCAST";
    case CAST_GET_MODERATOR_LIST: return "CAST_GET_MODERATOR_LIST";
    case MIRROR_STOP_CONNECT: return "MIRROR_STOP_CONNECT";
    case CAST_ASK_MIRROR: return "CAST_ASK_MIRROR";
    case CAST_ASK_FULLSCREEN: return "CAST_ASK_FULLSCREEN";
    case CAST_EXIT_FULLSCREEN: return "CAST_EXIT_FULLSCREEN";
    case CAST_ASK_PLAYFILE: return "CAST_ASK_PLAYFILE";
    case CAST_RESTART_MIRROR: return "CAST_RESTART_MIRROR";
    case CAST_MIRROR_SUCCESS: return "CAST_MIRROR_SUCCESS";
    case CAST_ASK_EXCLUSIVE: return "CAST_ASK_EXCLUSIVE";
    case CAST_EXIT_EXCLUSIVE: return "CAST_EXIT_EXCLUSIVE";
    }
    return "?";
}

// The compact form keeps the one-line-per-event output intact: a line break inside a label's text
// comes out as an escape, not as a new line.
QString json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A label that is not found reads as an empty string, so in the output it looks the same as a
// label without text.
QString labelText(QWidget* dialog, const char* name)
{
    QLabel* label = dialog->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}

// The current page of the stacked widget picks the labels to read: page 1, for example, takes its
// message from label_request_msg and its title from label_request_title. The dialog must have a
// child named stackedWidget, and btn_cancel and btn_ok as well when page 0 is current, because
// those lookups are used directly.
QString promptInfo(DialogPublic* dialog)
{
    const int page = dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
    static const char* const messageLabels[] = {"label_msg", "label_request_msg", "label_msg_msg"};
    static const char* const titleLabels[] = {"label_title", "label_request_title", "label_request_title_2"};
    QJsonObject info{{"page", page},
                     {"x", dialog->x()},
                     {"y", dialog->y()},
                     {"width", dialog->width()},
                     {"height", dialog->height()}};
    // Both name tables have three entries. An empty stack reports page -1, and for that or a page
    // above 2 only the page number and the geometry are printed.
    if (page >= 0 && page < 3) {
        info.insert(QStringLiteral("message"), labelText(dialog, messageLabels[page]));
        info.insert(QStringLiteral("title"), labelText(dialog, titleLabels[page]));
    }
    // The "deny" and "accept" keys exist only for page 0, so a reader of the output must not
    // expect them on other pages.
    if (page == 0) {
        info.insert(QStringLiteral("deny"), dialog->findChild<QPushButton*>(QStringLiteral("btn_cancel"))->text());
        info.insert(QStringLiteral("accept"), dialog->findChild<QPushButton*>(QStringLiteral("btn_ok"))->text());
    }
    return json(info);
}

// Prints every prompt that shows or hides, with its page, geometry and texts. A shown
// prompt is printed once the code that showed it has returned to the event loop, as the
// user first sees it (the invitation gets its button texts right after it is shown).
class PromptWatcher : public QObject
{
protected:
    // The filter sits on the application object, so the events of all widgets pass through here
    // and the cast picks out the prompts. No event is swallowed: the base class lets each one go
    // on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<DialogPublic*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            // The prompt may be closed or deleted before the zero timer fires. The guarded pointer
            // turns null on deletion and the visibility check covers closing, so a prompt hidden
            // again that quickly prints a "hidden" line without a "shown" one.
            QPointer<DialogPublic> shown = dialog;
            QTimer::singleShot(0, this, [shown] {
                if (shown && shown->isVisible())
                    print(QStringLiteral("prompt shown %1").arg(promptInfo(shown)));
            });
        } else if (dialog && event->type() == QEvent::Hide) {
            // Printed at once, unlike the showing: here the dialog still exists with its texts,
            // while a deferred print might find it deleted.
            print(QStringLiteral("prompt hidden %1").arg(promptInfo(dialog)));
        }
        return QObject::eventFilter(watched, event);
    }
};

// Looks afresh on each call, so a timed click or Escape meets the prompt that is up at that
// moment. If several are visible, the first in Qt's list of top-level widgets is taken; with none
// the result is null.
DialogPublic* visiblePrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<DialogPublic*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// "VALUE@SECONDS" -> (VALUE, milliseconds); false when malformed.
bool parseTimed(const QString& text, QString* value, int* atMs)
{
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    bool ok = false;
    const double seconds = text.mid(at + 1).toDouble(&ok);
    // An empty or non-numeric time such as "4@" fails the conversion, and a negative one is
    // refused; 0 is allowed. The outputs are written only after these checks, so on failure they
    // keep what the caller put there.
    if (!ok || seconds < 0)
        return false;
    *value = text.left(at);
    *atMs = int(seconds * 1000);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    g_clock.start();
    QApplication app(argc, argv);
    // The program's own settings folder: the probe reads the settings the program would.
    QCoreApplication::setApplicationName(QStringLiteral("tolvekcast"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs a Messenger against a receiver and prints what it emits."));
    parser.addHelpOption();
    const QCommandLineOption ip(QStringLiteral("ip"), QStringLiteral("Receiver address."), QStringLiteral("ADDR"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Run time (default 20)."),
                                     QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption send(QStringLiteral("send"),
                                  QStringLiteral("Emit the main window's command CODE at T seconds (repeatable)."),
                                  QStringLiteral("CODE@T"));
    const QCommandLineOption click(QStringLiteral("click"),
                                   QStringLiteral("Click the visible prompt's button (btn_ok, btn_cancel, "
                                                  "btn_cancel_request, btn_OK_msg) at T seconds."),
                                   QStringLiteral("BUTTON@T"));
    const QCommandLineOption escape(QStringLiteral("escape"), QStringLiteral("Press Escape on the visible prompt at T."),
                                    QStringLiteral("T"));
    const QCommandLineOption addTimeout(QStringLiteral("add-timeout-count"),
                                        QStringLiteral("Call addTimeOutCount at T seconds (repeatable)."),
                                        QStringLiteral("T"));
    const QCommandLineOption rename(QStringLiteral("rename"),
                                    QStringLiteral("Store NAME as the display name and signal Devicenamechange at T."),
                                    QStringLiteral("NAME@T"));
    const QCommandLineOption cancelMirror(QStringLiteral("cancel-tvmirror"),
                                          QStringLiteral("Call slotCancelTVMirror(VALUE 0|1) at T."),
                                          QStringLiteral("VALUE@T"));
    const QCommandLineOption autoaccept(QStringLiteral("autoaccept"),
                                        QStringLiteral("Store \"/other/Autoaccept\" before starting."),
                                        QStringLiteral("N"));
    const QCommandLineOption clientName(QStringLiteral("client-name"),
                                        QStringLiteral("Store the display name before starting."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption touchable(QStringLiteral("touchable"),
                                       QStringLiteral("Store \"/other/isTouchable\" before starting."),
                                       QStringLiteral("N"));
    const QCommandLineOption release(QStringLiteral("release-on-end"),
                                     QStringLiteral("Delete the Messenger (deferred) on codes 2 and 3, as the main "
                                                    "window does."));
    parser.addOptions({ip, seconds, send, click, escape, addTimeout, rename, cancelMirror, autoaccept, clientName,
                       touchable, release});
    // Ends the process by itself for --help and for unknown options. The values of the options are
    // not checked here but where they are used.
    parser.process(app);
    if (!parser.isSet(ip)) {
        std::fprintf(stderr, "control_probe: --ip is required\n");
        return 2;
    }

    // The settings are stored before the Messenger is constructed, so it finds them whenever it
    // reads them. An option that is not given leaves the stored setting as it was.
    if (parser.isSet(autoaccept))
        setAutoaccept(parser.value(autoaccept).toInt());
    if (parser.isSet(clientName))
        setIniClientName(parser.value(clientName));
    if (parser.isSet(touchable))
        setIniValue(QStringLiteral("/other/isTouchable"), parser.value(touchable));

    // Installed before the window and the Messenger are made, so that even a prompt shown very
    // early is seen.
    PromptWatcher watcher;
    app.installEventFilter(&watcher);

    // Stands in for the main window: the prompts are centred over it.
    QWidget window;
    // A fixed place and size make the prompt positions predictable: a 400x300 prompt centred over
    // this area has its corner at 400,300, window frames aside.
    window.setGeometry(200, 150, 800, 600);
    window.show();
    print(QStringLiteral("window %1").arg(json({{"x", window.x()}, {"y", window.y()},
                                                 {"width", window.width()}, {"height", window.height()}})));

    // The guarded pointer becomes null once a released Messenger is really deleted. The timed
    // actions that use it test it first, as they may fire after that.
    QPointer<Messenger> messenger = new Messenger(parser.value(ip), &window);
    // All the connections are made before requestConnect, so nothing emitted during that call is
    // missed. They name no receiver object, so each lambda runs directly inside the emission and
    // the lines keep the order of the signals.
    QObject::connect(messenger, &Messenger::Proces_connect_messages, [&](short code) {
        print(QStringLiteral("code %1 %2").arg(code).arg(QLatin1String(codeName(code))));
        // This runs inside the Messenger's own signal, so deleting it directly would destroy the
        // object while it is still emitting. The deferred deletion waits for the event loop, and
        // until then the object stays usable and may emit further codes.
        if (parser.isSet(release) && (code == CAST_CONNECT_FAIL || code == CAST_DIS_CONNECT) && messenger) {
            messenger->deleteLater();
            print(QStringLiteral("messenger released"));
        }
    });
    QObject::connect(messenger, &Messenger::Sendauthchoose, [](const QString& key, const QString& value) {
        print(QStringLiteral("Sendauthchoose %1").arg(json({{"key", key}, {"value", value}})));
    });
    QObject::connect(messenger, &Messenger::signalSupportTVMirror,
                     [](bool on) { print(QStringLiteral("signalSupportTVMirror %1").arg(on ? "true" : "false")); });
    QObject::connect(messenger, &Messenger::confirmInvitateCastSignal,
                     [] { print(QStringLiteral("confirmInvitateCastSignal")); });
    QObject::connect(messenger, &Messenger::signalIsSafeMode,
                     [](bool on) { print(QStringLiteral("signalIsSafeMode %1").arg(on ? "true" : "false")); });
    QObject::connect(messenger, &Messenger::signalRefuseTVMirror, [] { print(QStringLiteral("signalRefuseTVMirror")); });
    QObject::connect(messenger, &Messenger::signalDisableReconnectTVMirror,
                     [] { print(QStringLiteral("signalDisableReconnectTVMirror")); });

    // Everything scheduled runs on the GUI thread, as the main window's commands and the
    // user's clicks do.
    QObject schedule_owner;
    // The delay counts from this call: T = 2.5 becomes 2500 ms from now. The owner object ties the
    // timers to main's scope, so an action still pending when main returns is dropped.
    auto at = [&](int ms, std::function<void()> action) { QTimer::singleShot(ms, &schedule_owner, action); };
    bool ok = true;
    // Gives each occurrence of a repeatable option its own timer. A malformed entry is reported
    // and skipped rather than ending the loop, so one run names all the bad ones. The action and
    // the value are copied into the timer's lambda because both are gone by the time it fires.
    auto schedule = [&](const QCommandLineOption& option, std::function<void(const QString&)> action) {
        for (const QString& entry : parser.values(option)) {
            QString value;
            int ms = 0;
            if (!parseTimed(entry, &value, &ms)) {
                std::fprintf(stderr, "control_probe: bad value '%s' (VALUE@SECONDS)\n", qPrintable(entry));
                ok = false;
                continue;
            }
            at(ms, [action, value] { action(value); });
        }
    };
    // The line is printed before the signal is emitted, so whatever the command causes follows it
    // in the output. It is printed even when the Messenger is already gone. "3@2" emits code 3
    // after two seconds.
    schedule(send, [&](const QString& value) {
        print(QStringLiteral("send %1").arg(value));
        if (messenger)
            messenger->Send_connect_messages(short(value.toInt()));
    });
    // The button is looked up when the time comes, not when the click is scheduled, since the
    // prompt does not exist yet at scheduling. A click that finds no target is noted in the output
    // and the run goes on.
    schedule(click, [](const QString& name) {
        DialogPublic* prompt = visiblePrompt();
        QPushButton* target = prompt ? prompt->findChild<QPushButton*>(name) : nullptr;
        print(QStringLiteral("click %1%2").arg(name, target ? QString() : QStringLiteral(" (no such visible button)")));
        if (target)
            target->click();
    });
    // This option carries a bare time without a value, so it bypasses parseTimed; text that is not
    // a number counts as 0. Calling reject() is what a QDialog does itself on the Escape key.
    for (const QString& entry : parser.values(escape)) {
        at(int(entry.toDouble() * 1000), [] {
            DialogPublic* prompt = visiblePrompt();
            print(QStringLiteral("escape%1").arg(prompt ? QString() : QStringLiteral(" (no visible prompt)")));
            if (prompt)
                prompt->reject();
        });
    }
    for (const QString& entry : parser.values(addTimeout)) {
        at(int(entry.toDouble() * 1000), [&] {
            print(QStringLiteral("addTimeOutCount"));
            if (messenger)
                messenger->addTimeOutCount();
        });
    }
    // The name is stored before the signal goes out, so a slot that reads the setting gets the new
    // name. It is stored even if the Messenger has been released.
    schedule(rename, [&](const QString& name) {
        print(QStringLiteral("rename %1").arg(name));
        setIniClientName(name);
        if (messenger)
            messenger->Devicenamechange();
    });
    schedule(cancelMirror, [&](const QString& value) {
        print(QStringLiteral("slotCancelTVMirror %1").arg(value));
        if (messenger)
            messenger->slotCancelTVMirror(value.toInt() != 0);
    });
    // Tested after all the options have been read, and before requestConnect and the event loop,
    // so with a bad entry none of the scheduled actions runs.
    if (!ok)
        return 2;

    // Bounds the run: an action timed later than this never happens. The default of 20 gives 20000
    // ms.
    QTimer::singleShot(int(parser.value(seconds).toDouble() * 1000), &app, &QCoreApplication::quit);

    print(QStringLiteral("requestConnect %1").arg(parser.value(ip)));
    // The lines printed before and after this call bracket it: what appears between them was
    // emitted during the call itself, and what comes later arose in the event loop.
    messenger->requestConnect();
    print(QStringLiteral("requestConnect returned"));
    const int status = app.exec();
    // Deleted by hand before "end" so that anything its destruction prints, such as a prompt being
    // hidden, still comes before that last line. If it was released earlier the pointer is null
    // and this does nothing.
    delete messenger;
    print(QStringLiteral("end"));
    // Quitting by the timer gives 0 whether or not the receiver accepted the connection; the
    // outcome has to be read from the printed lines.
    return status;
}
