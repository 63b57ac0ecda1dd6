// Every text of the windows the program shows, in the three translation tables, fits the
// widget that shows it: a label's text within its rectangle (wrapped ones in their height),
// a button's and a placeholder's within its width. Every page of a stacked widget is shown
// in turn. Run in each desktop font (TVC_REQUIRE_DESKTOP_SANS).
#include "aboutdialog.h"
#include "checkPassWord/dialogpassword.h"
#include "devicename.h"
#include "dialogpublic.h"
#include "dialogpwerror.h"
#include "dialogreconnect.h"
#include "groupdialog.h"
#include "mastercontrol.h"
#include "mylineedit.h"
#include "ui_mainwindow.h"
#include "testutil/desktopsans.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The space a text needs in the widget's font, and the space the widget gives it.
struct Fit {
    // The text as a reader sees it, with markup removed; a blank one means there is nothing to
    // measure.
    QString text;
    // In pixels. A width of 0 leaves only the height to be compared, as for wrapped labels.
    QSize need;
    QSize room;
};

// The widest line gives the width and the number of lines the height: lines of 40 and 70 pixels in
// a font 15 pixels high need 70x30. An empty text still counts as one line.
QSize plainTextSize(const QString& text, const QFontMetrics& metrics)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = qMax(width, metrics.horizontalAdvance(line));
    return QSize(width, lines.size() * metrics.height());
}

// The glyphs' own height: a line box a pixel taller than a button (Noto Sans leaves room
// above for stacked accents) cuts nothing off.
int inkHeight(const QString& text, const QFontMetrics& metrics)
{
    return metrics.tightBoundingRect(text).height();
}

bool labelFit(QLabel* label, Fit* fit)
{
    const QRect contents = label->contentsRect();
    // The margin lies on both sides but the indent on one, so margin 2 and indent 5 take 9 pixels
    // off the width. A negative indent, Qt's automatic setting, counts as 0.
    const int inset = 2 * label->margin() + qMax(label->indent(), 0);
    fit->room = QSize(contents.width() - inset, contents.height() - 2 * label->margin());
    // AutoText is resolved with the same test QLabel uses, so the text is measured in the form in
    // which it is drawn.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (label->wordWrap()) {
        // Wrapping adapts the text to the width, so only the height can overflow. heightForWidth
        // includes the frame, which is taken off again because the room excludes it: 64 for a
        // label 50 high with contents 46 high gives a need of 60 against 46.
        fit->need = QSize(0, label->heightForWidth(label->width()) - (label->height() - contents.height()));
    } else if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        // A QTextDocument has a margin of its own by default, which would be added to the measured
        // size.
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        fit->need = document.size().toSize();
    } else {
        fit->need = plainTextSize(label->text(), label->fontMetrics());
    }
    fit->text = label->text();
    // Also done for wrapped rich labels, so that markup without any words counts as blank and
    // failure messages show readable text.
    if (rich) {
        QTextDocument document;
        document.setHtml(label->text());
        fit->text = document.toPlainText();
    }
    return !fit->text.trimmed().isEmpty();
}

// Whether the widget shows a text, and if so how much room it needs and has.
bool measure(QWidget* widget, Fit* fit)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return labelFit(label, fit);
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        fit->text = button->text();
        // The icon takes width away from the text, so 50 pixels of text with a 16 pixel icon need
        // 66.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width();
        fit->need = QSize(metrics.horizontalAdvance(fit->text) + icon, inkHeight(fit->text, metrics));
        fit->room = button->size();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // QLineEdit draws the placeholder only while it is empty, so just the text on display is
        // measured.
        fit->text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        fit->need = QSize(metrics.horizontalAdvance(fit->text), inkHeight(fit->text, metrics));
        fit->room = edit->contentsRect().size();
    } else {
        // Containers and other kinds of widget are left out of the check; their labels, buttons
        // and edits are visited on their own.
        return false;
    }
    return !fit->text.trimmed().isEmpty();
}

// The texts that do not fit, one line each, for the failure message.
QStringList overflowing(QWidget* window)
{
    QStringList found;
    // findChildren descends through all levels, so texts in nested containers are reached as well.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        Fit fit;
        // Hidden widgets are skipped, and with them the stack pages that are not current;
        // overflowingOnEveryPage therefore switches pages and calls this again.
        if (!widget->isVisible() || !measure(widget, &fit))
            continue;
        // An exact fit passes, and one dimension too large is enough to report. The message takes
        // its font from QFontInfo, which names the font really used rather than the one asked for.
        if (fit.need.width() > fit.room.width() || fit.need.height() > fit.room.height())
            found << QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6 (%7 %8 px)")
                         .arg(widget->objectName(), fit.text.left(60))
                         .arg(fit.need.width()).arg(fit.need.height())
                         .arg(fit.room.width()).arg(fit.room.height())
                         .arg(QFontInfo(widget->font()).family()).arg(QFontInfo(widget->font()).pixelSize());
    }
    return found;
}

// Shows the window, each page of each of its stacks in turn, and collects what overflows.
QStringList overflowingOnEveryPage(QWidget* window)
{
    window->show();
    // Lets pending layout work finish, so that the widgets have their final sizes before they are
    // measured.
    QCoreApplication::processEvents();
    QStringList found = overflowing(window);
    for (QStackedWidget* stack : window->findChildren<QStackedWidget*>()) {
        // Remembered so that the next stack is examined with this one back on the page it opened
        // with.
        const int shown = stack->currentIndex();
        for (int page = 0; page < stack->count(); ++page) {
            stack->setCurrentIndex(page);
            // Switching pages can post layout requests; measuring before they are handled could
            // use outdated sizes.
            QCoreApplication::processEvents();
            for (const QString& line : overflowing(window))
                found << QStringLiteral("page %1: %2").arg(stack->widget(page)->objectName(), line);
        }
        stack->setCurrentIndex(shown);
    }
    window->hide();
    // Drops lines that are identical, page prefix included. An overflow outside a stack still
    // appears once without a prefix and once for each page name.
    found.removeDuplicates();
    return found;
}

QString translated(const char* context, const char* source)
{
    // The lookup happens at the time of the call, so the translator must already be installed; a
    // text the table lacks comes back as the source.
    return QCoreApplication::translate(context, source);
}

// A message page of the prompt as the program shows it.
std::unique_ptr<QWidget> messagePrompt(const char* context, const char* source)
{
    auto prompt = std::make_unique<DialogPublic>();
    prompt->showMessagePage(translated(context, source), QString());
    return prompt;
}

struct MainWindowForm : QMainWindow {
    // Sets up only the generated form, so the layout is measured without the main window's own
    // logic.
    MainWindowForm() { ui.setupUi(this); }
    Ui::MainWindow ui;
};

using Factory = std::function<std::unique_ptr<QWidget>()>;

// Holds functions rather than widgets, so that each window is created, and its texts looked up,
// after the row's translator is installed. The list itself is built once, and its order gives the
// indexes used as test data.
const QList<QPair<const char*, Factory>>& windows()
{
    static const QList<QPair<const char*, Factory>> all = {
        {"main window", [] { return std::make_unique<MainWindowForm>(); }},
        {"name prompt", [] { return std::make_unique<devicename>(); }},
        {"input error", [] { return std::make_unique<Dialogpwerror>(); }},
        {"reconnect",
         [] {
             auto dialog = std::make_unique<DialogReconnect>();
             dialog->setReconnecting(true);
             for (int i = 0; i < 3; ++i)
                 dialog->addAttempt();
             return std::unique_ptr<QWidget>(std::move(dialog));
         }},
        {"password", [] { return std::make_unique<DialogPassword>(); }},
        {"about", [] { return std::make_unique<Aboutdialog>(); }},
        {"master control", [] { return std::make_unique<Mastercontrol>(); }},
        {"screen group", [] { return std::make_unique<GroupDialog>(); }},
        {"invitation",
         [] {
             // As the control channel shows it, with a name of any length.
             auto prompt = std::make_unique<DialogPublic>();
             // Five characters repeated 1000 times make a name of 5000, so whether the line fits
             // depends on how fitToInviteLine shortens it.
             const QString name = prompt->fitToInviteLine(QStringLiteral("Room ").repeated(1000));
             prompt->showInvitePage(QString(), name + translated("Messenger", "Invitation for sharing screen"));
             prompt->setInviteButtonTexts();
             return std::unique_ptr<QWidget>(std::move(prompt));
         }},
        {"waiting for permission",
         [] {
             auto prompt = std::make_unique<DialogPublic>();
             prompt->showRequestPage(QString(), translated("Messenger", "Wait for permission…"));
             return std::unique_ptr<QWidget>(std::move(prompt));
         }},
        {"denied", [] { return messagePrompt("Messenger", "Request is denied!"); }},
        {"timed out", [] { return messagePrompt("Messenger", "Request timed out!"); }},
        {"mirror denied", [] { return messagePrompt("Messenger", "TVMirror_Request is denied!"); }},
        {"feature disabled", [] { return messagePrompt("MainWindow", "Server has disabled this feature!"); }},
        {"stop mirror first", [] { return messagePrompt("MainWindow", "Please stop TV Mirror first!"); }},
        {"latest version", [] { return messagePrompt("Aboutdialog", "This is the latest version"); }},
    };
    return all;
}

} // namespace

class TestTextsFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(lang); }

    void everyTextFits_data()
    {
        QTest::addColumn<QString>("table");
        // An index into windows(), which keeps the row data to a plain type.
        QTest::addColumn<int>("window");
        // Each table is paired with each window, and the row name joins both, as in "eh about", so
        // one combination can be run alone.
        for (const char* table : {"eh", "rs", "zh"})
            for (int i = 0; i < windows().size(); ++i)
                QTest::addRow("%s %s", table, windows().at(i).first) << table << i;
    }

    void everyTextFits()
    {
        TVC_REQUIRE_DESKTOP_SANS();
        QFETCH(QString, table);
        QFETCH(int, window);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(table)));
        QCoreApplication::installTranslator(&translator);
        // Created after the translator is installed, because texts set during construction are
        // looked up at that moment.
        std::unique_ptr<QWidget> shown = windows().at(window).second();
        const QStringList overflows = overflowingOnEveryPage(shown.get());
        // Done before the check, since a failing QVERIFY2 returns from the function at once. The
        // overflow lines are already collected, so they keep this table's texts.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QStringLiteral("\n"))));
    }
};

QTEST_MAIN(TestTextsFit)
#include "tst_textsfit.moc"
