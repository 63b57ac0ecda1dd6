// face_probe: builds the real main window under the translation table of the locale (as the
// program chooses it) and shows one of its pages or dialogs, for screenshots in the rig.
// It starts discovery like the program, so it runs only in the rig's "pc" namespace.
//
//   face_probe --show VIEW [--receiver NAME --ip ADDRESS] [--seconds S]
//   face_probe --views [--receiver NAME --ip ADDRESS] [--seconds S]   (views on standard input)
//   VIEW: mainpage, connectedpage, alllistpage, connectingpage (pages of the window),
//         history (the connection history over the list page, from the settings file),
//         devicename (the first-run prompt), Dialogpwerror, DialogReconnect (3 attempts),
//         Aboutdialog (as the settings menu's "About" opens it),
//         invitation (the receiver NAME invites to share the screen: the control channel's
//         prompt, as a receiver's "inviteCast" brings it up)
//
// Once the view is on the screen (its front window exposed, painted and drawn by the X
// server) it prints one line "ready <json>": the front window's X id, the names of the
// visible top-level windows, and every visible widget of the front window: object name, class, global rectangle, text as shown (rich text as plain
// text), whether it shows a picture, and how many of its characters have no glyph in any
// font (drawn as boxes). Then it waits until killed or S seconds have passed.
// With --views it shows the views named on its standard input, one a line, one after another
// in the same window (each from the page the window started with, nothing of the last one
// left over it), with a "ready" line for each, and ends with its input: a start per view
// would cost a test more than the views do.
#include "aboutdialog.h"
#include "common.h"
#include "dialogpwerror.h"
#include "dialogreconnect.h"
#include "elidedlabel.h"
#include "mainwindow.h"
#include "messenger.h"
#include "translationtable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGlyphRun>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstdio>

static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

namespace {

// The table the program installs for this locale.
void installTable(QApplication& app)
{
    initTranslationResources();
    auto* translator = new QTranslator(&app);
    translator->load(translationTable(QLocale::system()));
    app.installTranslator(translator);
}

QString shownText(QWidget* widget)
{
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    else
        return QString();
    if (Qt::mightBeRichText(text)) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    return text;
}

// Characters for which font fallback found no glyph: they are drawn as boxes.
int missingGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            missing += glyph == 0 ? 1 : 0;
    return missing;
}

// The size a label's text needs in its font at the label's width (wrapped labels wrap to it),
// to compare with the room the label has; nothing for other widgets.
QJsonArray neededSize(QWidget* widget)
{
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label || label->text().isEmpty() || label->movie() || !label->pixmap(Qt::ReturnByValue).isNull())
        return QJsonArray();
    const int frame = label->height() - label->contentsRect().height();
    if (label->wordWrap())
        return QJsonArray{label->contentsRect().width(), label->heightForWidth(label->width()) - frame};
    const QSize hint = label->QLabel::sizeHint();
    return QJsonArray{hint.width() - (label->width() - label->contentsRect().width()), hint.height() - frame};
}

// A wrapped label's text as it breaks into lines at the label's width; nothing for others.
QJsonArray wrappedLines(QWidget* widget)
{
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label || !label->wordWrap() || label->textFormat() != Qt::PlainText)
        return QJsonArray();
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QJsonArray lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        lines.append(label->text().mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

bool showsPicture(QWidget* widget)
{
    if (widget->styleSheet().contains(QLatin1String("url(:/res/")))
        return true;
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->movie() || !label->pixmap(Qt::ReturnByValue).isNull();
    return false;
}

QJsonObject describe(QWidget* widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    const QString text = shownText(widget);
    return QJsonObject{{"name", widget->objectName()},
                       {"class", QString::fromLatin1(widget->metaObject()->className())},
                       {"rect", QJsonArray{origin.x(), origin.y(), widget->width(), widget->height()}},
                       {"text", text},
                       {"picture", showsPicture(widget)},
                       {"missing_glyphs", missingGlyphs(text, widget->font())},
                       {"needs", neededSize(widget)},
                       {"lines", wrappedLines(widget)},
                       {"room", QJsonArray{widget->contentsRect().width(), widget->contentsRect().height()}}};
}

void report(QWidget* front)
{
    QJsonArray widgets;
    widgets.append(describe(front));
    for (QWidget* child : front->findChildren<QWidget*>()) {
        if (child->isVisible() && child->width() > 0 && child->height() > 0)
            widgets.append(describe(child));
    }
    QJsonArray shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            shown.append(widget->objectName());
    }
    const QJsonObject line{{"front", front->objectName()},
                           {"window", double(front->winId())},
                           {"shown", shown},
                           {"sans", QFontInfo(QApplication::font()).family()},
                           {"widgets", widgets}};
    std::printf("ready %s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// The window's discovery takes the list page away at every sweep that finds no receiver (the
// page shows only while one is listed), and the probe shows it without one. A view on that
// page is held there while it is up: a page change the window makes puts the view back at
// once, so that the report and the screen after it show the view, however late a busy
// machine exposes the window (after the first sweep, seconds in).
QMetaObject::Connection pageHold;

void holdPage(QStackedWidget* pages, QWidget* page)
{
    QObject::disconnect(pageHold);
    pageHold = QObject::connect(pages, &QStackedWidget::currentChanged, pages, [pages, page] {
        if (pages->currentWidget() != page)
            pages->setCurrentWidget(page);
    });
}

// Shows one view over the window: its page, or its dialog (placed over the window before it
// shows, as the program places its dialogs: the report must not wait for the window manager's
// placement). The window or dialog in front, or nullptr for an unknown view; what was made
// for the view goes into made, to be deleted when the next view shows.
QWidget* showView(MainWindow& window, const QString& view, const QCommandLineParser& parser, QList<QObject*>* made)
{
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    if (QWidget* page = pages->findChild<QWidget*>(view); page && page->parentWidget() == pages) {
        pages->setCurrentWidget(page);
        holdPage(pages, page);
        if (view == QLatin1String("connectedpage")) {
            // What a connection puts in: the receiver's name and address.
            window.findChild<ElidedLabel*>(QStringLiteral("label_14"))->setText(parser.value(QStringLiteral("receiver")));
            window.findChild<QLabel*>(QStringLiteral("label_17"))->setText(parser.value(QStringLiteral("ip")));
        }
        return &window;
    }
    if (view == QLatin1String("history")) {
        // What the list page's history button brings up.
        QWidget* const listPage = pages->findChild<QWidget*>(QStringLiteral("alllistpage"));
        pages->setCurrentWidget(listPage);
        holdPage(pages, listPage);
        QMetaObject::invokeMethod(&window, "listhistoryBtn_clicked", Q_ARG(int, 1));
        return &window;
    }
    if (view == QLatin1String("devicename")) {
        // The name prompt of a first run.
        setFirstTimeRun(1);
        window.firstRunCheck();
        return window.findChild<QDialog*>(QStringLiteral("devicename"));
    }
    if (view == QLatin1String("Dialogpwerror")) {
        auto* dialog = new Dialogpwerror;
        made->append(dialog);
        window.moveshowdialog(dialog);
        return dialog;
    }
    if (view == QLatin1String("invitation")) {
        // No connection: the receiver's message is handed to the channel as if it had come.
        setAutoaccept(0);
        auto* messenger = new Messenger(parser.value(QStringLiteral("ip")), &window);
        made->append(messenger);
        const QJsonObject invitation{{"inviteCast", parser.value(QStringLiteral("receiver"))}};
        messenger->dealStateMessage(QString::fromUtf8(QJsonDocument(invitation).toJson(QJsonDocument::Compact)));
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("DialogPublic"))
                return widget;
        }
        return nullptr;
    }
    if (view == QLatin1String("DialogReconnect")) {
        auto* dialog = new DialogReconnect;
        made->append(dialog);
        dialog->move(window.x() + (window.width() - dialog->width()) / 2,
                     window.y() + (window.height() - dialog->height()) / 2);
        dialog->setReconnecting(true);
        for (int i = 0; i < 3; ++i)
            dialog->addAttempt();
        return dialog;
    }
    if (view == QLatin1String("Aboutdialog")) {
        auto* dialog = window.findChild<Aboutdialog*>();
        dialog->move(window.x() + (window.width() - dialog->width()) / 2,
                     window.y() + (window.height() - dialog->height()) / 2);
        QMetaObject::invokeMethod(&window, "about_clicked");
        return dialog;
    }
    return nullptr;
}

// Takes the last view away: the window shows the page it started with, and nothing over it.
void clearView(MainWindow& window, QWidget* startPage, QList<QObject*>* made)
{
    QObject::disconnect(pageHold);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != &window && widget->isVisible())
            widget->hide();
    }
    qDeleteAll(*made);
    made->clear();
    window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->setCurrentWidget(startPage);
}

// Reports the view once its front window is on the screen: exposed (the window manager has
// mapped it where it stands) and painted, with the display server done drawing it, however
// long a busy machine takes for that. A compositor shows it some time later.
void reportWhenShown(QWidget* front)
{
    auto* look = new QTimer(front);
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, front, [front, look] {
        if (!front->windowHandle() || !front->windowHandle()->isExposed())
            return;
        look->stop();
        look->deleteLater();
        front->repaint();
        QGuiApplication::sync();
        report(front);
    });
    look->start();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The program's own data folder (named after the program): the views read its settings.
    QCoreApplication::setApplicationName(QStringLiteral("tolvekcast"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("show"), QStringLiteral("Page or dialog to show."), QStringLiteral("VIEW")});
    parser.addOption({QStringLiteral("views"), QStringLiteral("Show the views named on standard input, one a line.")});
    parser.addOption({QStringLiteral("receiver"), QStringLiteral("Receiver name on the connected page."),
                      QStringLiteral("NAME"), QStringLiteral("Room 1")});
    parser.addOption({QStringLiteral("ip"), QStringLiteral("Receiver address on the connected page."),
                      QStringLiteral("ADDRESS"), QStringLiteral("198.18.0.2")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Time to stay up."), QStringLiteral("S"),
                      QStringLiteral("60")});
    parser.process(app);
    const QString view = parser.value(QStringLiteral("show"));
    const bool views = parser.isSet(QStringLiteral("views"));
    if (views == !view.isEmpty()) {
        std::fprintf(stderr, "either --show VIEW or --views\n");
        return 2;
    }

    installTable(app);
    QDir().mkpath(dataFolderPath());
    URL_CLIENT_INIT(false);
    // The name prompt of a first run shows only when its view asks for it.
    setFirstTimeRun(0);

    MainWindow window;
    QDesktopWidget* desktop = QApplication::desktop();
    window.move((desktop->width() - window.width()) / 2, (desktop->height() - window.height()) / 2);
    window.show();
    QWidget* const startPage = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget();
    QList<QObject*> made;
    QTimer::singleShot(int(parser.value(QStringLiteral("seconds")).toDouble() * 1000), &app, &QApplication::quit);

    if (!views) {
        QWidget* front = showView(window, view, parser, &made);
        if (!front) {
            std::fprintf(stderr, "cannot show %s\n", qPrintable(view));
            return view == QLatin1String("invitation") ? 3 : 2;
        }
        reportWhenShown(front);
        return app.exec();
    }
    // One view after another in this window: a view a line; the next line once the test is
    // done with the last view's report; the end of the input ends the probe.
    QFile input;
    input.open(stdin, QIODevice::ReadOnly | QIODevice::Text);
    QSocketNotifier lines(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&lines, &QSocketNotifier::activated, &app, [&] {
        const QByteArray line = input.readLine();
        if (line.isEmpty()) {
            lines.setEnabled(false);
            app.quit();
            return;
        }
        const QString next = QString::fromUtf8(line).trimmed();
        clearView(window, startPage, &made);
        QWidget* front = showView(window, next, parser, &made);
        if (!front) {
            std::fprintf(stderr, "cannot show %s\n", qPrintable(next));
            std::printf("failed %s\n", qPrintable(next));
            std::fflush(stdout);
            return;
        }
        reportWhenShown(front);
    });
    return app.exec();
}
