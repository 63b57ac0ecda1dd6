// The reconnect countdown dialog: its size for a screen width (a table), the count it shows
// and the attempt at which it gives up, the cancel button, Escape, and the painted shadow.
#include "dialogreconnect.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

// Drives a DialogReconnect through its public calls and real clicks and keys, then reads back its
// label, flags, signal and painted pixels. initTestCase installs the English texts that the later
// slots compare with, and wording swaps them out for one dialog and puts them back. In the
// countdown slots setReconnecting(true) arms the dialog, addAttempt counts, writes the label and
// shows the window, and a QSignalSpy tells a reported end from a silent one. Each slot builds its
// own dialog, so no count passes from one to the next.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

class TestDialogReconnect : public QObject
{
    Q_OBJECT

private:
    // installTranslator keeps only the pointer, so the translator is a member and lives as long as
    // the slots that rely on it.
    QTranslator english;

    // Finds the label by object name, which must match the dialog's own: findChild returns null
    // for an unknown name.
    static QString message(DialogReconnect& dialog)
    {
        return dialog.findChild<QLabel*>(QStringLiteral("label_request_msg"))->text();
    }
    static QString shown(int count)
    {
        return QStringLiteral("Network error! Reconnecting: %1 (Total : 10)").arg(count);
    }

private slots:
    void initTestCase()
    {
        initTranslationResources();
        // The resources must be registered before this load. If it fails, Qt Test runs none of the
        // test slots, so none compares with untranslated text.
        QVERIFY(english.load(QStringLiteral(":/lang/eh.qm")));
        QCoreApplication::installTranslator(&english);
    }

    void geometryForScreenWidth_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("font");
        // Width 0 gives the smallest size: a 350 x 200 panel plus the ten-pixel border on both
        // sides, 370 x 220.
        QTest::newRow("no screen") << 0 << QSize(370, 220) << 16;
        QTest::newRow("1366") << 1366 << QSize(370, 220) << 16;
        // 1920 x 0.182 = 349.44: still the floor.
        QTest::newRow("1920") << 1920 << QSize(370, 220) << 16;
        // 1924 x 0.182 = 350.168: above the floor, truncated to it.
        QTest::newRow("1924") << 1924 << QSize(370, 220) << 16;
        QTest::newRow("2000") << 2000 << QSize(384, 228) << 16;
        // The row fits 2560 x 0.182 = 465.92, cut to 465. The height keeps the 350:200 shape, 465
        // x 200 / 350 = 265.7, cut to 265, and the border adds 20 to each: 485 x 285. The font
        // scales alike: 465 x 16 / 350 = 21.3, cut to 21.
        QTest::newRow("2560") << 2560 << QSize(485, 285) << 21;
        QTest::newRow("3840") << 3840 << QSize(718, 418) << 31;
        QTest::newRow("7680") << 7680 << QSize(1417, 818) << 63;
    }

    void geometryForScreenWidth()
    {
        QFETCH(int, screen);
        QFETCH(QSize, size);
        QFETCH(int, font);
        const DialogReconnect::Geometry geometry = DialogReconnect::geometryForScreenWidth(screen);
        QCOMPARE(geometry.size, size);
        QCOMPARE(geometry.fontPixels, font);
    }

    void builtForThisScreen()
    {
        DialogReconnect dialog;
        // The expected size comes from the function the table already checks, so this slot holds
        // on any screen and tests only that the constructor applies the result.
        const auto geometry =
            DialogReconnect::geometryForScreenWidth(QGuiApplication::primaryScreen()->geometry().width());
        QCOMPARE(dialog.size(), geometry.size);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("label_request_msg"))->font().pixelSize(),
                 geometry.fontPixels);
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("btn_cancel_request"))->font().pixelSize(),
                 geometry.fontPixels);
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::FramelessWindowHint);
        // Qt::Tool shares its bits with other window types (Tool is 0xb, Dialog 0x3, Popup 0x9),
        // so the whole type field is compared; a plain & would accept those too.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Mirava"));
        QVERIFY(!dialog.isReconnecting());
    }

    void countsToTenThenGivesUp()
    {
        DialogReconnect dialog;
        QSignalSpy cancelled(&dialog, &DialogReconnect::reconnectCancelSignal);
        dialog.setReconnecting(true);
        // Arming alone shows nothing; the window appears with the first attempt.
        QVERIFY(dialog.isHidden());
        for (int attempt = 1; attempt <= 10; ++attempt) {
            dialog.addAttempt();
            QCOMPARE(message(dialog), shown(attempt));
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.isModal());
            QVERIFY(dialog.isReconnecting());
        }
        QCOMPARE(cancelled.count(), 0);
        // The eleventh attempt is the one that gives up: it hides the window, ends the
        // reconnecting state and emits the cancel signal once.
        dialog.addAttempt();
        QVERIFY(dialog.isHidden());
        QVERIFY(!dialog.isReconnecting());
        QCOMPARE(cancelled.count(), 1);
        // The count starts again from nothing.
        dialog.setReconnecting(true);
        dialog.addAttempt();
        QCOMPARE(message(dialog), shown(1));
        // The spy is not cleared, so 1 is still the report from giving up: starting again adds
        // none.
        QCOMPARE(cancelled.count(), 1);
    }

    void restartingKeepsTheDialogUp()
    {
        DialogReconnect dialog;
        QSignalSpy cancelled(&dialog, &DialogReconnect::reconnectCancelSignal);
        dialog.setReconnecting(true);
        for (int i = 0; i < 4; ++i)
            dialog.addAttempt();
        dialog.setReconnecting(true);
        QVERIFY(dialog.isVisible());
        // Arming again resets the count but leaves the label alone, so it still reads 4 until the
        // next attempt writes 1.
        QCOMPARE(message(dialog), shown(4));
        dialog.addAttempt();
        QCOMPARE(message(dialog), shown(1));
        QCOMPARE(cancelled.count(), 0);
    }

    void cancelButtonEndsTheCountdown_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::newRow("first") << 1;
        QTest::newRow("fifth") << 5;
        // Ten is the highest count shown before the dialog gives up by itself; a click there must
        // still report once, not twice.
        QTest::newRow("last") << 10;
    }

    void cancelButtonEndsTheCountdown()
    {
        QFETCH(int, attempts);
        DialogReconnect dialog;
        QSignalSpy cancelled(&dialog, &DialogReconnect::reconnectCancelSignal);
        dialog.setReconnecting(true);
        for (int i = 0; i < attempts; ++i)
            dialog.addAttempt();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btn_cancel_request")), Qt::LeftButton);
        QVERIFY(dialog.isHidden());
        QVERIFY(!dialog.isReconnecting());
        QCOMPARE(cancelled.count(), 1);
        // The dialog is not armed again here, so reading 1 proves that the cancel itself reset the
        // count.
        dialog.addAttempt();
        QCOMPARE(message(dialog), shown(1));
    }

    // Escape puts the window away without ending anything: no signal, the state stays on, and the
    // next attempt goes from 2 to 3 and shows the window again.
    void escapeOnlyHides()
    {
        DialogReconnect dialog;
        QSignalSpy cancelled(&dialog, &DialogReconnect::reconnectCancelSignal);
        dialog.setReconnecting(true);
        dialog.addAttempt();
        dialog.addAttempt();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isHidden());
        QVERIFY(dialog.isReconnecting());
        QCOMPARE(cancelled.count(), 0);
        dialog.addAttempt();
        QVERIFY(dialog.isVisible());
        QCOMPARE(message(dialog), shown(3));
    }

    void stopEndsWithoutReport()
    {
        DialogReconnect dialog;
        QSignalSpy cancelled(&dialog, &DialogReconnect::reconnectCancelSignal);
        dialog.setReconnecting(true);
        dialog.addAttempt();
        // Unlike the cancel button, stopReconnect ends the countdown without emitting the signal.
        dialog.stopReconnect();
        QVERIFY(dialog.isHidden());
        QVERIFY(!dialog.isReconnecting());
        QCOMPARE(cancelled.count(), 0);
    }

    void wording_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        // The second value is the name of the .qm file to load, the first only labels the row.
        QTest::newRow("ru") << "rs" << "Ошибка сети! Переподключение: 7 (всего: 10)" << "Отмена";
        QTest::newRow("zh") << "zh" << "网络异常！正在重连：7 次（共 10 次）" << "取消";
    }

    void wording()
    {
        QFETCH(QString, table);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(table)));
        // Qt falls back to older translators for a text the newest one lacks. With English left
        // installed, a gap in the tested table would show as English instead of the source text.
        QCoreApplication::removeTranslator(&english);
        QCoreApplication::installTranslator(&translator);
        DialogReconnect dialog;
        dialog.setReconnecting(true);
        for (int i = 0; i < 7; ++i)
            dialog.addAttempt();
        // English goes back before the comparisons, because a failing QCOMPARE returns at once and
        // would leave the later slots without it. The dialog's label was already written by the
        // seventh attempt.
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::installTranslator(&english);
        QCOMPARE(message(dialog), text);
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("btn_cancel_request"))->text(), button);
    }

    void paintsAPanelWithASoftShadow()
    {
        DialogReconnect dialog;
        // ARGB32 is not premultiplied, so a faint shadow pixel's colour and alpha can be read
        // separately.
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), dialog.size());
        const int y = image.height() / 2;
        // The panel inside the ten-pixel border is opaque white (the first outline, drawn
        // antialiased on its edge, greys the panel's outermost pixels a little).
        QCOMPARE(image.pixelColor(11, y), QColor(Qt::white));
        // The mirror image of column 11: in a 370-pixel image the last column is 369, and 369 - 11
        // = 358 = width - 12.
        QCOMPARE(image.pixelColor(image.width() - 12, y), QColor(Qt::white));
        QVERIFY(image.pixelColor(10, y).lightness() >= 240);
        // Outside it a black shadow fades towards the edge, never stronger than the first
        // outline's alpha of 15.
        int previous = 0;
        for (int x = 0; x < 10; ++x) {
            const QColor c = image.pixelColor(x, y);
            // A fully transparent pixel has no meaningful colour, so only its alpha counts.
            QVERIFY2((c.red() == 0 && c.green() == 0 && c.blue() == 0) || c.alpha() == 0, qPrintable(c.name()));
            QVERIFY2(c.alpha() >= previous && c.alpha() <= 15, qPrintable(QString::number(x)));
            previous = c.alpha();
        }
        // A flat shadow would also pass the loop; these two bounds demand a real fade, from almost
        // nothing at the edge to at least 10 beside the panel.
        QVERIFY(image.pixelColor(0, y).alpha() <= 2);
        QVERIFY(image.pixelColor(9, y).alpha() >= 10);
    }

    // Where nothing composites a see-through pixel shows black: the window is then the panel
    // alone, opaque to its edge, with the same content, and gets its shadow back later.
    void withoutTheShadowAnOpaquePanelInABorder()
    {
        DialogReconnect dialog;
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("btn_cancel_request"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize designed = dialog.size();
        // Taken in screen coordinates, so that the later comparison covers the window's move and
        // the content's shift together.
        const QRect buttonOnScreen(button->mapToGlobal(QPoint(0, 0)), button->size());

        dialog.setShadowShown(false);
        QCOMPARE(dialog.size(), designed - QSize(20, 20));
        // Delivers pending move and layout events before the button's position is read again.
        QCoreApplication::sendPostedEvents();
        // The content moves 10 pixels up and left within the window, so the window must move 10
        // down and right. A button at x 100 in a window at 500 is then at 90 in one at 510: 600 on
        // screen both times.
        QCOMPARE(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()), buttonOnScreen);
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QVERIFY2(qAlpha(image.pixel(x, y)) == 255, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
        const int y = image.height() / 2;
        // The panel's edge is a grey outline one pixel wide; column 1 is already white.
        QCOMPARE(image.pixelColor(0, y), QColor(204, 204, 204));
        QCOMPARE(image.pixelColor(image.width() - 1, y), QColor(204, 204, 204));
        QCOMPARE(image.pixelColor(1, y), QColor(Qt::white));

        dialog.setShadowShown(true);
        QCOMPARE(dialog.size(), designed);
        // y is half the smaller height. With the shadow back the image is 20 taller, so its middle
        // row is y + 10: for heights 200 and 220, 100 becomes 110.
        QCOMPARE(dialog.grab().toImage().pixelColor(0, y + 10).alpha(), 0);
    }
};

// Widgets need a QApplication, which this macro creates because the Qt Widgets module is in use.
QTEST_MAIN(TestDialogReconnect)
#include "tst_dialogreconnect.moc"
