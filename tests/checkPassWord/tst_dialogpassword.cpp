// The password dialog against a scripted receiver on a random loopback address, port 8121:
// input rules, the three entry points, the pages and texts of success, refusal and no
// listener, and no thread left behind per OK press.
#include "dialogpassword.h"
#include "desktop_device.h"
#include "session/scriptedpeer.h"
#include "testutil/desktopsans.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

#include <functional>

using Segments = QList<ScriptedPeer::Segment>;
// QTest columns hold their values in QVariant, so the element type must be known to the meta-type
// system before addColumn<Segments>() compiles.
Q_DECLARE_METATYPE(ScriptedPeer::Segment)

namespace {

// Tests type "ab12" in lower case and compare with this, which shows that the upper-cased code is
// what goes out, not just what the field displays.
const QByteArray kAb12Request("CHECKPASSWORD\r\nAB12\r\n\r\n");

// Linux keeps one directory per live thread here. On a system without /proc the list is empty and
// the count 0, which the caller checks for.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A receiver on a fresh loopback address at the command port.
std::unique_ptr<ScriptedPeer> receiverAt(const Segments& reply, QByteArray* address)
{
    // The port is fixed, so a chosen address may already be taken there; port() is then 0 and
    // another address is tried. On success *address holds the one the returned peer listens on.
    for (int attempt = 0; attempt < 20; ++attempt) {
        *address = ScriptedPeer::randomLoopbackAddress();
        auto peer = std::make_unique<ScriptedPeer>(reply, true, address->constData(), quint16(8121));
        if (peer->port() != 0)
            return peer;
    }
    // Null after 20 failed addresses; callers must check it before using the peer.
    return nullptr;
}

} // namespace

// Each test builds its own dialog, so no page, text or remembered code carries over. Widgets are
// found by object name: renaming one in the dialog makes findChild return null, which the helpers
// below dereference.
class TestDialogPassword : public QObject
{
    Q_OBJECT

    QWidget* child(DialogPassword& d, const char* name) { return d.findChild<QWidget*>(name); }
    QLineEdit* input(DialogPassword& d) { return d.findChild<QLineEdit*>("lineEdit"); }
    // Indexes seen in these tests: 0 is the code entry, 1 follows an OK press while the reply is
    // awaited, 3 is the refusal page.
    int page(DialogPassword& d) { return d.findChild<QStackedWidget*>("stackedWidget")->currentIndex(); }
    QString text(DialogPassword& d, const char* label) { return d.findChild<QLabel*>(label)->text(); }

    // Runs action once the dialog shows (modal loop running), then waits until done().
    void whenShown(DialogPassword& dialog, std::function<void()> action)
    {
        // The show calls block in a modal loop, so the action must be queued before them and runs
        // from inside that loop. It is copied into the lambda because the parameter is gone by
        // then; the locals it refers to live on in the blocked test.
        QTimer::singleShot(0, &dialog, [&dialog, action] {
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 10000);
            action();
        });
    }

private slots:
    void inputRules()
    {
        DialogPassword dialog;
        QLineEdit* edit = input(dialog);
        QTest::keyClicks(edit, "ab12");
        QCOMPARE(edit->text(), QStringLiteral("AB12"));
        edit->clear();
        // Space, "!" and "?" are skipped and letters raised: A, B, 1 to 6 make eight characters,
        // so 7, 8 and Z no longer fit.
        QTest::keyClicks(edit, "a b!1?2345678Z");
        QCOMPARE(edit->text(), QStringLiteral("AB123456"));
    }

    void emptyInputShowsErrorUntilEdited()
    {
        DialogPassword dialog;
        dialog.show();
        QTest::mouseClick(child(dialog, "btn_ok"), Qt::LeftButton);
        QCOMPARE(text(dialog, "label_error_2"), QStringLiteral("Input cannot be empty!"));
        QCOMPARE(page(dialog), 0);
        QTest::keyClicks(input(dialog), "a");
        QCOMPARE(text(dialog, "label_error_2"), QString());
    }

    void keysThatDoNothing()
    {
        DialogPassword dialog;
        dialog.show();
        // QDialog closes on Escape by default; this dialog must stay open.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        dialog.showLockPage();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(page(dialog), 3);
        QVERIFY(dialog.isVisible());
    }

    void deviceWithoutPasswordBitShowsNothing()
    {
        DialogPassword dialog;
        desktop_device device;
        device.name = "Room-1";
        device.ip = "127.0.0.1";
        device.sn = "100000";
        // Called without whenShown: 1 must come back at once, since a dialog opened here would
        // wait for a user.
        QCOMPARE(dialog.showDialogByDevice(&device), 1);
        QVERIFY(!dialog.isVisible());
    }

    // The modal page: the code typed goes out as the receiver expects it; the reply
    // decides the result and the page.
    void modalCheck_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Segments>("reply");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("success, by device") << "device" << Segments{{0, "success"}} << true << true;
        // The word arrives in two pieces, so judging "succ" on its own would turn a success into a
        // refusal.
        QTest::newRow("success split, by address") << "address" << Segments{{0, "succ"}, {300, "ess"}} << true << true;
        QTest::newRow("refused, by device") << "device" << Segments{{0, "fail"}} << true << false;
        QTest::newRow("refused, by address") << "address" << Segments{{0, "error"}} << true << false;
        QTest::newRow("no listener") << "address" << Segments{} << false << false;
    }

    void modalCheck()
    {
        QFETCH(QString, entry);
        QFETCH(Segments, reply);
        QFETCH(bool, listening);
        QFETCH(bool, accepted);
        // Used as it is when nothing listens; otherwise receiverAt replaces it with the peer's
        // address.
        QByteArray address = ScriptedPeer::randomLoopbackAddress();
        std::unique_ptr<ScriptedPeer> peer;
        if (listening) {
            peer = receiverAt(reply, &address);
            QVERIFY(peer);
        }
        DialogPassword dialog;
        bool refusedPageSeen = false;
        whenShown(dialog, [&] {
            QTest::keyClicks(input(dialog), "ab12");
            QTest::keyClick(&dialog, Qt::Key_Return);
            // Checked straight after the key press, with no event loop turn between: the page
            // changes at once and the entry is cleared, while the reply comes later.
            QCOMPARE(page(dialog), 1);
            QCOMPARE(input(dialog)->text(), QString());
            if (!accepted) {
                // An accepted code needs no click, as the dialog closes itself. A refusal waits
                // here for the user, and the wait also covers the failed connection of the "no
                // listener" row.
                QTRY_COMPARE_WITH_TIMEOUT(page(dialog), 3, 6000);
                refusedPageSeen = dialog.isVisible();
                QCOMPARE(text(dialog, "label_2"), QStringLiteral("Incorrect_input"));
                QTest::mouseClick(child(dialog, "pushButton"), Qt::LeftButton);
                QCOMPARE(page(dialog), 0);
                QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
            }
        });
        desktop_device device;
        device.name = "Room-1";
        device.ip = QString::fromLatin1(address);
        device.sn = "40";
        // The two entry points report differently, an int that is 1 on acceptance and a bool, so
        // both are brought to one bool.
        const bool result = entry == "device" ? dialog.showDialogByDevice(&device) == 1
                                              : dialog.showDialogByIpAndName(QString::fromLatin1(address), "Room-1");
        QCOMPARE(result, accepted);
        // Also shows that the queued action got as far as the refusal page, since a failed check
        // inside it returns only from the lambda.
        QCOMPARE(refusedPageSeen, !accepted);
        QVERIFY(!dialog.isVisible());
        if (peer)
            QCOMPARE(peer->request(), kAb12Request);
    }

    void prompts()
    {
        DialogPassword dialog;
        whenShown(dialog, [&] {
            // An empty name from a device still leaves both of its surrounding spaces, whereas the
            // address entry point below closes the gap to one.
            QCOMPARE(text(dialog, "label_title"), QStringLiteral("input  password"));
            QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
        });
        desktop_device device;
        device.sn = "40";
        // Cancelling gives 0, against 1 for an accepted code.
        QCOMPARE(dialog.showDialogByDevice(&device), 0);
        whenShown(dialog, [&] {
            QCOMPARE(text(dialog, "label_title"), QStringLiteral("input password"));
            QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
        });
        QVERIFY(!dialog.showDialogByIpAndName("127.0.0.1", ""));
        whenShown(dialog, [&] {
            QCOMPARE(text(dialog, "label_title"), QStringLiteral("input <b>R</b> password"));
            // Plain text keeps a receiver's name from being rendered as markup: the tags show as
            // typed.
            QCOMPARE(dialog.findChild<QLabel*>("label_title")->textFormat(), Qt::PlainText);
            // Made from inside the running modal loop, this call must return at once; a second
            // nested loop would block before the cancel click.
            QCOMPARE(dialog.showDialogByIpAndName("127.0.0.1", "again"), false); // already showing
            QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
        });
        QVERIFY(!dialog.showDialogByIpAndName("127.0.0.1", "<b>R</b>"));
    }

    // A receiver's name of any length is cut to the title's one line: the fixed-size dialog
    // keeps its entry and buttons where they are.
    void longReceiverName()
    {
        TVC_REQUIRE_DESKTOP_SANS();
        DialogPassword dialog;
        const QSize size = dialog.size();
        // One name without a place to break, one with spaces and one with line breaks, since a
        // label could wrap or grow differently for each.
        for (const QString& name : {QString(5000, QLatin1Char('N')), QStringLiteral("Room ").repeated(1000),
                                    QStringLiteral("Room\n").repeated(1000)}) {
            whenShown(dialog, [&] {
                auto* title = dialog.findChild<QLabel*>("label_title");
                const QString shown = title->text();
                QVERIFY(shown.startsWith(QStringLiteral("input ")));
                QVERIFY(shown.endsWith(QStringLiteral(" password")));
                // The ellipsis stands within the name, as the words before and after it are still
                // whole.
                QVERIFY(shown.contains(QChar(0x2026)));
                QVERIFY(!shown.contains(QLatin1Char('\n')));
                QVERIFY(title->fontMetrics().horizontalAdvance(shown) <= title->contentsRect().width());
                // A wrapped title would need more than one line's height at this width.
                QCOMPARE(title->heightForWidth(title->width()), title->fontMetrics().height());
                QCOMPARE(dialog.size(), size);
                QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
            });
            QVERIFY(!dialog.showDialogByIpAndName("127.0.0.1", name));
        }
    }

    void silentPincodeCheck()
    {
        DialogPassword dialog;
        QByteArray address;
        {
            auto peer = receiverAt({{0, "success"}}, &address);
            QVERIFY(peer);
            // The spaces around the code are trimmed before it is sent, as the request below
            // shows.
            QVERIFY(dialog.checkPassWordByIp(QString::fromLatin1(address), " 123456 "));
            QCOMPARE(peer->request(), QByteArray("CHECKPASSWORD\r\n123456\r\n\r\n"));
        }
        {
            // An empty code keeps the one checked before.
            auto peer = receiverAt({{0, "fail"}}, &address);
            QVERIFY(peer);
            QVERIFY(!dialog.checkPassWordByIp(QString::fromLatin1(address), ""));
            QCOMPARE(peer->request(), QByteArray("CHECKPASSWORD\r\n123456\r\n\r\n"));
        }
        QVERIFY(!dialog.checkPassWordByIp(QString::fromLatin1(ScriptedPeer::randomLoopbackAddress()), "ABCDEFGH"));
        QVERIFY(!dialog.isVisible());
    }

    // Unreachable is no "no password": the check that nothing calls fails closed.
    void passwordConfigPath()
    {
        DialogPassword dialog;
        // -1 stands for no answer, kept apart from the receiver's "no".
        QCOMPARE(dialog.checkHavePSWord(QString::fromLatin1(ScriptedPeer::randomLoopbackAddress())), -1);
        QVERIFY(!dialog.showDialogByIp(QString::fromLatin1(ScriptedPeer::randomLoopbackAddress())));
        QByteArray address;
        auto peer = receiverAt({{0, "no"}}, &address);
        QVERIFY(peer);
        // The answer "no" lets the caller through without a prompt, so no queued action is needed
        // to close one.
        QVERIFY(dialog.showDialogByIp(QString::fromLatin1(address)));
        QCOMPARE(peer->request(), QByteArray("GETPASSWORDCONFIG\r\nmirava\r\n\r\n"));
    }

    void tenPressesLeaveNoThread()
    {
        DialogPassword dialog;
        const QString nobody = QString::fromLatin1(ScriptedPeer::randomLoopbackAddress());
        int before = 0;
        int after = 0;
        whenShown(dialog, [&] {
            for (int press = 0; press < 10; ++press) {
                // Typed anew for each press, because OK empties the field.
                QTest::keyClicks(input(dialog), "AB12");
                QTest::mouseClick(child(dialog, "btn_ok"), Qt::LeftButton);
                QTRY_COMPARE_WITH_TIMEOUT(page(dialog), 3, 6000);
                QTest::mouseClick(child(dialog, "pushButton"), Qt::LeftButton);
                // The baseline is taken after the first press, so threads that start once and stay
                // are in both counts; only growth over the other nine presses fails the test.
                if (press == 0)
                    before = threadCount();
            }
            after = threadCount();
            QTest::mouseClick(child(dialog, "btn_cancel"), Qt::LeftButton);
        });
        QVERIFY(!dialog.showDialogByIpAndName(nobody, "R"));
        // Two zeros would compare equal if the action never ran or threads could not be counted.
        QVERIFY(before > 0);
        QCOMPARE(after, before);
    }

    void sizeFollowsScreen()
    {
        DialogPassword dialog;
        const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
        // A 1920 wide screen gives int(299.52) = 299, raised to 300, and a height of 200; 2560
        // gives 399 by 266. Multiplying by 200 first matters, as 200 / 300 alone is 0 in integers.
        const int expected = qMax(300, int(screenWidth * 0.156));
        QCOMPARE(dialog.size(), QSize(expected, expected * 200 / 300));
    }
};

QTEST_MAIN(TestDialogPassword)
#include "tst_dialogpassword.moc"
