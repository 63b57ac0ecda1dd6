// The about box: its size and font scale for the screen width, what it shows and hides,
// the update prompt (no network), closing, dragging, and its English texts.
// Run offscreen (an 800-pixel screen) by ctest, and on 1920- and 2560-pixel X screens by
// test_about_screens.py.
#include "aboutdialog.h"
#include "dialogpublic.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QtTest>

namespace {

// The expected sizes in pixels for one screen width, which is also the key that expectedFor
// searches by. Height and fonts derive from the dialog's width, not directly from the screen's.
struct Expected
{
    int screenWidth;
    int width;
    int height;
    int title;   // label, base 16
    int product; // label_3, base 18
    int small;   // label_4, updateButton, footers: base 12
};

// Worked by hand from the rule: d = max(380, trunc(W * 0.197)), H = trunc(d * 410 / 380.0),
// fonts trunc(d / 380 * base).
const Expected kTable[] = {
    {800, 380, 410, 16, 18, 12},  {1366, 380, 410, 16, 18, 12}, {1920, 380, 410, 16, 18, 12},
    {1928, 380, 410, 16, 18, 12}, {1930, 380, 410, 16, 18, 12}, {1935, 381, 411, 16, 18, 12},
    {2560, 504, 543, 21, 23, 15}, {3840, 756, 815, 31, 35, 23},
};

// Returns a pointer into kTable, or null for a width that is not listed. scaleTable can use the
// result unchecked because its rows come from the same table; a caller that starts from a real
// screen has to test it.
const Expected* expectedFor(int screenWidth)
{
    for (const Expected& e : kTable) {
        if (e.screenWidth == screenWidth)
            return &e;
    }
    return nullptr;
}

// Delivers a mouse event straight to the widget, without moving the real pointer. The local
// position is worked out from where the widget stands at the time of the call, which matters once
// a drag has moved it. sendEvent is synchronous, so the effect can be checked on the next line.
// button is the one that changed, NoButton for a move, and held is the set of buttons down after
// the event.
void sendMouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, w->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

// scaleTable checks the size rule for every listed width without building a dialog; the other
// tests each build their own Aboutdialog. builtForThisScreen can check just the screen it runs on,
// which is why the program is run on several. Widgets are reached by object name, so renaming one
// in the dialog breaks these tests.
class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void scaleTable_data();
    void scaleTable();
    void builtForThisScreen();
    void showsVersionAndHidesLinks();
    void updateShowsTheLatestVersionPromptCentred();
    void closeHidesTheSameInstance();
    void dragsWithTheLeftButtonOnly();
    void englishTexts();
};

void TestAboutDialog::scaleTable_data()
{
    QTest::addColumn<int>("screenWidth");
    // The width alone goes into the row; the test looks the expected sizes up again through
    // expectedFor.
    for (const Expected& e : kTable)
        QTest::addRow("%d", e.screenWidth) << e.screenWidth;
}

void TestAboutDialog::scaleTable()
{
    QFETCH(int, screenWidth);
    const Expected* e = expectedFor(screenWidth);
    // For 2560: 2560 * 0.197 = 504.32, cut to 504; 504 * 410 / 380 = 543.8, cut to 543; the factor
    // 504 / 380 = 1.326 gives fonts of 21, 23 and 15. At 1928 the product is 379.8, cut to 379, so
    // the minimum of 380 applies; 1935 gives 381.2 and is the first listed width above it.
    const Aboutdialog::Scale s = Aboutdialog::scaleForScreenWidth(screenWidth);
    QCOMPARE(s.width, e->width);
    QCOMPARE(s.height, e->height);
    // The int conversion truncates as the rule does; rounding would turn 23.87 into 24 at 2560.
    QCOMPARE(int(s.factor * 16), e->title);
    QCOMPARE(int(s.factor * 18), e->product);
    QCOMPARE(int(s.factor * 12), e->small);
}

void TestAboutDialog::builtForThisScreen()
{
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    const Expected* e = expectedFor(screenWidth);
    // QFAIL returns from the test, so e is not null below.
    if (!e)
        QFAIL(qPrintable(QStringLiteral("no expected sizes for a screen %1 pixels wide").arg(screenWidth)));
    qInfo("screen width %d", screenWidth);
    Aboutdialog dialog;
    // Where nothing composites (a bare X server) the shadow's margin goes and a border stays.
    const QSize size = QSize(e->width, e->height) - (dialog.isShadowShown() ? QSize(0, 0) : QSize(18, 18));
    // The size is already settled by the constructor. On a 1920 screen it is 380 by 410 with the
    // shadow and 362 by 392 without.
    QCOMPARE(dialog.size(), size);
    // Read before the dialog is polished: the fonts the dialog gave its widgets.
    const struct
    {
        const char* name;
        int pixels;
    } fonts[] = {{"label", e->title},       {"label_3", e->product},      {"label_4", e->small},
                 {"updateButton", e->small}, {"pushButton_3", e->small}, {"pushButton_4", e->small},
                 {"label_5", e->small},      {"label_6", e->small}};
    for (const auto& f : fonts) {
        QWidget* w = dialog.findChild<QWidget*>(QLatin1String(f.name));
        // Checked before use, so a missing widget fails by its name and not by a null dereference.
        QVERIFY2(w, f.name);
        QCOMPARE(w->font().pixelSize(), f.pixels);
        QCOMPARE(w->font().weight(), 50);
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Compared again once the window is up, because showing it activates layouts and may involve
    // the window manager, and neither may change the size.
    QCOMPARE(dialog.size(), size);
}

void TestAboutDialog::showsVersionAndHidesLinks()
{
    Aboutdialog dialog;
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(dialog.graphicsEffect());
    dialog.show();
    // The visibility checks below need a shown dialog: a child of a hidden window reports itself
    // as not visible, so they would prove nothing before this point.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.findChild<QLabel*>("label_4")->text(), QStringLiteral("v7.6.0312"));
    for (const char* hidden : {"pushButton_3", "pushButton_4", "widget_2"})
        QVERIFY2(!dialog.findChild<QWidget*>(hidden)->isVisible(), hidden);
    for (const char* footer : {"label_5", "label_6"}) {
        QLabel* label = dialog.findChild<QLabel*>(footer);
        // The footers are shown although they hold no text; visibility and text are separate
        // states, so both are checked.
        QVERIFY2(label->isVisible(), footer);
        QCOMPARE(label->text(), QString());
    }
    // The pictures the box names load.
    for (const char* picture : {":/res/ic_logo.png", ":/res/ic_window_close_normal.png"})
        QVERIFY2(!QImage(QLatin1String(picture)).isNull(), picture);
}

void TestAboutDialog::updateShowsTheLatestVersionPromptCentred()
{
    Aboutdialog dialog;
    // Moved away from the corner, so that a prompt placed relative to the screen and not to the
    // box would not match.
    dialog.move(100, 60);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Twice: the same prompt comes back re-centred.
    for (int round = 0; round < 2; ++round) {
        // click() runs the handler before it returns. The lines after it can see a visible prompt
        // because the handler shows it without waiting for it to close.
        dialog.findChild<QPushButton*>("updateButton")->click();
        DialogPublic* prompt = nullptr;
        // The prompt is a window of its own, so it is searched for among the top-level widgets.
        // The visibility test leaves out a prompt that exists but is hidden.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<DialogPublic*>(w); p && p->isVisible())
                prompt = p;
        }
        QVERIFY(prompt);
        QVERIFY(prompt->isModal());
        const QRect box = dialog.geometry();
        QCOMPARE(prompt->pos(), QPoint(box.x() + (dialog.width() - prompt->width()) / 2,
                                       box.y() + (dialog.height() - prompt->height()) / 2));
        QList<QLabel*> labels = prompt->findChildren<QLabel*>();
        // The source text is expected as it stands, since no translator is installed during this
        // test.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QLatin1String("This is the latest version"); }));
        // Hidden so that the next round can find it only if the button shows it again. Moving the
        // box by 40 and 30 then makes a prompt that kept its old place fail.
        prompt->hide();
        dialog.move(dialog.pos() + QPoint(40, 30));
    }
}

void TestAboutDialog::closeHidesTheSameInstance()
{
    // A QPointer turns null when its object is destroyed, so the check after the click tells a
    // dialog that was hidden from one that was deleted.
    QPointer<Aboutdialog> dialog = new Aboutdialog;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->findChild<QPushButton*>("btn_about_close")->click();
    QCoreApplication::processEvents();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    dialog->setModal(false);
    dialog->show();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>("label_4")->text(), QStringLiteral("v7.6.0312"));
    // The dialog has no parent to delete it, so the test does.
    delete dialog;
}

void TestAboutDialog::dragsWithTheLeftButtonOnly()
{
    Aboutdialog dialog;
    dialog.move(200, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Read after the window is exposed, because a window manager may have placed it elsewhere than
    // asked.
    const QPoint start = dialog.pos();
    // A right press starts nothing: a move with the button held leaves the box in place.
    sendMouse(&dialog, QEvent::MouseButtonPress, start + QPoint(50, 20), Qt::RightButton, Qt::RightButton);
    // This move is 40 pixels each way from the press, enough to show if the right button had
    // started a drag.
    sendMouse(&dialog, QEvent::MouseMove, start + QPoint(90, 60), Qt::NoButton, Qt::RightButton);
    QCOMPARE(dialog.pos(), start);
    // A left press starts a drag that outlives the release.
    sendMouse(&dialog, QEvent::MouseButtonPress, start + QPoint(50, 20), Qt::LeftButton, Qt::LeftButton);
    // The pointer goes from (50, 20) to (80, 45) relative to the start, so the box has to follow
    // by (30, 25).
    sendMouse(&dialog, QEvent::MouseMove, start + QPoint(80, 45), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(dialog.pos(), start + QPoint(30, 25));
    sendMouse(&dialog, QEvent::MouseButtonRelease, start + QPoint(80, 45), Qt::LeftButton, Qt::NoButton);
    // With no button held the move is ignored, although the pointer is 20 pixels further on.
    sendMouse(&dialog, QEvent::MouseMove, start + QPoint(100, 45), Qt::NoButton, Qt::NoButton);
    QCOMPARE(dialog.pos(), start + QPoint(30, 25));
    // Any held button carries the drag on, here the middle one without a press of its own. The
    // offset is still that of the left press: (100, 55) less (50, 20) puts the box at (50, 35)
    // from the start.
    sendMouse(&dialog, QEvent::MouseMove, start + QPoint(100, 55), Qt::NoButton, Qt::MiddleButton);
    QCOMPARE(dialog.pos(), start + QPoint(50, 35));
}

void TestAboutDialog::englishTexts()
{
    Q_INIT_RESOURCE(lang);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/eh.qm")));
    // Installed before the dialog is built, because the constructor is where the texts below are
    // fetched.
    QCoreApplication::installTranslator(&translator);
    Aboutdialog dialog;
    // The texts are already set, so the translator can go before the comparisons; a comparison
    // that fails and returns then leaves none installed for the application.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QStringLiteral("About"));
    QCOMPARE(dialog.findChild<QPushButton*>("updateButton")->text(), QStringLiteral("Check Update"));
    QCOMPARE(dialog.findChild<QPushButton*>("pushButton_3")->text(), QStringLiteral("Privacy Policy"));
    QCOMPARE(dialog.findChild<QPushButton*>("pushButton_4")->text(), QStringLiteral("Service Agreement"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Network: %1"));
    // The product name and the version are never translated.
    QCOMPARE(dialog.findChild<QLabel*>("label_3")->text(),
             QStringLiteral("<html><head/><body><p>TolvekCast</p></body></html>"));
    QCOMPARE(dialog.findChild<QLabel*>("label_4")->text(), QStringLiteral("v7.6.0312"));
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
