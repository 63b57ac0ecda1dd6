// The screen-group dialog and the dialogs nothing opens: their forms, the few behaviours
// they have (reconnect counter, busy state, clear button, allow/deny), and their texts in
// the English table.
#include "addonlinedevdialog.h"
#include "buttonedit.h"
#include "connectcodeerrdialog.h"
#include "connectingdialog.h"
#include "custommessagebox.h"
#include "groupdialog.h"
#include "groupmirror.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

// Builds each dialog directly, finds its child widgets by object name, drives them with clicks and
// typed keys, and compares texts, sizes, visibility and dialog results. The English table loaded
// in initTestCase has to be installed before the other tests, because the texts are compared with
// literals. Each test creates its own widgets on the stack, so the installed translator is the one
// piece of state they share. Widgets are shown before their visibility is checked, since a child
// reports itself visible only while its window is shown.
class TestSideDialogs : public QObject
{
    Q_OBJECT

private:
    // A member rather than a local, because installTranslator keeps only a pointer and the
    // translator has to outlive the tests that rely on it.
    QTranslator english;

private slots:
    void initTestCase()
    {
        // Registers the resource explicitly, which Qt requires when resources are linked in from a
        // static library; the load below reads from it.
        Q_INIT_RESOURCE(lang);
        QVERIFY(english.load(QStringLiteral(":/lang/eh.qm")));
        QCoreApplication::installTranslator(&english);
    }

    void groupDialogIsEmptyAndInert()
    {
        GroupDialog dialog;
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog.size(), QSize(600, 420));
        QCOMPARE(dialog.findChild<QListWidget*>("masterlistWidget")->count(), 0);
        // The placeholder is expected literally: the title is compared with no argument filled in.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Network: %1"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* add = dialog.findChild<QPushButton*>("adddeviceBtn");
        // The Chinese caption is expected even with the English table installed, so this text does
        // not change with the translation.
        QCOMPARE(add->text(), QString::fromUtf8("+ 添加设备"));
        add->click();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChild<QListWidget*>("masterlistWidget")->count(), 0);
        dialog.findChild<QPushButton*>("closeBtn")->click();
        QVERIFY(!dialog.isVisible());
    }

    void reconnectCounterStopsAfterTwenty()
    {
        ConnectingDialog dialog;
        QCOMPARE(dialog.findChild<QLabel*>("label_title")->text(), QStringLiteral("Reconnecting"));
        QCOMPARE(dialog.findChild<QPushButton*>("btn_ok")->text(), QStringLiteral("Cancel"));
        auto* message = dialog.findChild<QLabel*>("label_middle");
        QVERIFY(message->wordWrap());
        // Shown beforehand, so that addAttempt does not run the dialog modally.
        dialog.show();
        dialog.setReconnecting(true);
        // Attempts 1 to 20 must leave the dialog open with the last count showing; the limit is
        // crossed only by the next call.
        for (int i = 1; i <= 20; ++i)
            dialog.addAttempt();
        QCOMPARE(message->text(), QStringLiteral("Network error! Reconnecting: 20 (Total : 20)"));
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isReconnecting());
        // The twenty-first attempt is past the total, so it closes the dialog and ends the
        // reconnecting state instead of showing a count of 21.
        dialog.addAttempt();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.isReconnecting());
        // Counting starts again at 1.
        dialog.show();
        dialog.addAttempt();
        QCOMPARE(message->text(), QStringLiteral("Network error! Reconnecting: 1 (Total : 20)"));
        dialog.findChild<QPushButton*>("btn_ok")->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void hiddenReconnectDialogRunsModally()
    {
        ConnectingDialog dialog;
        bool wasModalShowing = false;
        // Scheduled before addAttempt, because that call does not return while the dialog runs
        // modally. The timer fires inside the dialog's own event loop, and its click on the button
        // ends that loop; without it the test would hang.
        QTimer::singleShot(50, &dialog, [&] {
            // The outcome is stored and checked later: a failing QVERIFY in here would leave only
            // the lambda, skip the click and keep the modal loop running.
            wasModalShowing = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
            dialog.findChild<QPushButton*>("btn_ok")->click();
        });
        dialog.addAttempt();
        QVERIFY(wasModalShowing);
        QVERIFY(!dialog.isVisible());
    }

    void addDeviceStates()
    {
        AddOnlineDevDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* busy = dialog.findChild<QWidget*>("widget_3");
        auto* clear = dialog.findChild<QWidget*>("widget_4");
        auto* label = dialog.findChild<QLabel*>("label_2");
        QVERIFY(busy->isVisible() && clear->isVisible());
        // Values outside 1 to 3 must change nothing: both areas stay visible and no animation is
        // created.
        for (int unchanged : {0, 4, -1})
            dialog.setState(unchanged);
        QVERIFY(busy->isVisible() && clear->isVisible());
        QVERIFY(!label->movie());
        // State 1 hides both areas, 2 shows only the busy one and 3 only the clear one, so the
        // steps below check each combination in turn.
        dialog.setState(1);
        QVERIFY(!busy->isVisible() && !clear->isVisible());
        dialog.setState(2);
        QVERIFY(busy->isVisible() && !clear->isVisible());
        QMovie* first = label->movie();
        QVERIFY(first);
        QVERIFY(first->isValid());
        // A single frame would load as a valid movie but show no motion.
        QVERIFY(first->frameCount() > 1);
        QCOMPARE(first->state(), QMovie::Running);
        // The animation is scaled to the size of the clear button, the one clicked further down to
        // empty the field.
        QCOMPARE(first->scaledSize(), dialog.findChild<QPushButton*>("pushButton_3")->size());
        // A second busy state restarts the animation with a new one.
        dialog.setState(2);
        QMovie* second = label->movie();
        // From here on the first movie is used only as an address to compare, because setState may
        // already have deleted it.
        QVERIFY(second && second != first);
        QCOMPARE(second->state(), QMovie::Running);
        QCOMPARE(second->currentFrameNumber(), 0);
        dialog.setState(3);
        QVERIFY(!busy->isVisible() && clear->isVisible());

        auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
        QTest::keyClicks(edit, QStringLiteral("192.168.1.20"));
        dialog.findChild<QPushButton*>("pushButton_3")->click();
        QCOMPARE(edit->text(), QString());
        QCOMPARE(dialog.findChild<QPushButton*>("pushButton_2")->text(), QStringLiteral("Start Mirroring"));
        dialog.findChild<QPushButton*>("pushButton")->click();
        QVERIFY(!dialog.isVisible());
    }

    void buttonEditClearsAndKeepsTextClearOfTheButton()
    {
        ButtonEdit edit;
        edit.resize(200, 40);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // Looked up by type alone, since the button is an inner part of the edit.
        auto* button = edit.findChild<QPushButton*>();
        QVERIFY(button);
        QCOMPARE(button->parentWidget(), &edit);
        QVERIFY(button->isFlat());
        // Without focus of its own, the button leaves the keyboard focus in the edit when it is
        // clicked.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->width(), button->iconSize().width() + 6);
        // The right text margin equals the button's width, so typed text ends where the button
        // begins instead of running beneath it.
        QCOMPARE(edit.textMargins().right(), button->width());
        // QRect::right() is left + width - 1 on both sides, so for the 200 pixel wide edit both
        // values are 199 and the button touches the right edge.
        QCOMPARE(button->geometry().right(), edit.rect().right());
        QVERIFY(!button->icon().isNull());
        QTest::keyClicks(&edit, QStringLiteral("some text"));
        QCOMPARE(edit.text(), QStringLiteral("some text"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(edit.text(), QString());
    }

    void allowDenyPrompt()
    {
        CustomMessageBox box;
        QCOMPARE(box.findChild<QPushButton*>("btnAllow")->text(), QStringLiteral("Allow"));
        QCOMPARE(box.findChild<QPushButton*>("btnDeny")->text(), QStringLiteral("Deny"));
        QCOMPARE(box.findChild<QLabel*>("label_title_3")->text(), QStringLiteral("Mirava"));
        box.show();
        box.findChild<QPushButton*>("btnAllow")->click();
        QCOMPARE(box.result(), int(QDialog::Accepted));
        QVERIFY(!box.isVisible());
        box.show();
        // The same box is reopened after Allow, so the result has to change from Accepted to
        // Rejected rather than keep the earlier answer.
        box.findChild<QPushButton*>("btnDeny")->click();
        QCOMPARE(box.result(), int(QDialog::Rejected));
        box.setContent(QStringLiteral("<b>Room 2</b>"));
        // Plain text format makes the label show the tags as typed characters, so markup in the
        // content cannot alter how the prompt looks.
        QCOMPARE(box.findChild<QLabel*>("labelContent")->textFormat(), Qt::PlainText);
        QCOMPARE(box.findChild<QLabel*>("labelContent")->text(), QStringLiteral("<b>Room 2</b>"));
    }

    void formsAndPictures()
    {
        ConnectcodeerrDialog codeError;
        QCOMPARE(codeError.size(), QSize(300, 300));
        QCOMPARE(codeError.findChild<QLabel*>("label")->text(), QStringLiteral("Add Device"));
        QCOMPARE(codeError.findChild<QPushButton*>("pushButton_2")->text(), QStringLiteral("Enter Again"));
        QVERIFY(codeError.findChild<QLabel*>("label_2")->text().contains(QLatin1String("Incorrect code")));
        QCOMPARE(codeError.windowTitle(), QStringLiteral("Network: %1"));
        GroupMirror row;
        QCOMPARE(row.size(), QSize(526, 50));
        QCOMPARE(row.windowTitle(), QStringLiteral("Form"));
        // An image is null when its path is missing from the resources or its format cannot be
        // decoded; the path is passed on as the failure message.
        for (const char* picture : {":/res/seek.gif", ":/res/res/icon.png", ":/res/ic_delete_device_normal.png",
                                    ":/res/ic_delete_device_pressed.png", ":/res/ic_window_clear_normal.png",
                                    ":/res/ic_window_close_normal.png"})
            QVERIFY2(!QImage(QLatin1String(picture)).isNull(), picture);
    }
};

QTEST_MAIN(TestSideDialogs)
#include "tst_sidedialogs.moc"
