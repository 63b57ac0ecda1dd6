// The display-name dialog on a private data folder: what it shows, what it refuses, what
// it stores and announces, and the keys that do and do not close it.
#include "common.h"
#include "devicename.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestDeviceName : public QObject
{
    Q_OBJECT

private:
    // Removed from disk when the test object is destroyed, so it outlasts every test.
    QTemporaryDir dataHome;

    // Both helpers look a child up by object name and give null if none matches, so renaming a
    // widget in the form breaks the tests that use them.
    static QLineEdit* edit(devicename& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit")); }
    static QLabel* error(devicename& dialog) { return dialog.findChild<QLabel*>(QStringLiteral("label_error")); }

private slots:
    void initTestCase()
    {
        QVERIFY(dataHome.isValid());
        // Set before dataFolderPath() is called, so that the folder made next lies in the
        // temporary directory and not in the user's own data.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        QDir().mkpath(dataFolderPath());
    }

    // Runs before every test function and every data row, so a name stored by one test does not
    // reach the next.
    void init() { setIniClientName(QStringLiteral("Stored name")); }

    void showsTheStoredNameCutTo13()
    {
        // Replaces the name from init() before the dialog is built, because the text is checked
        // without show() having been called. Of its 22 characters the first 13 remain, "A name of
        // twe".
        setIniClientName(QStringLiteral("A name of twenty chars"));
        devicename dialog;
        QCOMPARE(edit(dialog)->text(), QStringLiteral("A name of twe"));
        QCOMPARE(dialog.size(), QSize(300, 320));
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        // Typing stops at 13 characters too.
        dialog.show();
        // The field is already full, so it has to be emptied before typing can show the limit: 16
        // keys are sent and the first 13 stay.
        edit(dialog)->clear();
        QTest::keyClicks(edit(dialog), QStringLiteral("abcdefghijklmnop"));
        QCOMPARE(edit(dialog)->text(), QStringLiteral("abcdefghijklm"));
    }

    void emptyNameIsRefusedUntilTheNextEdit()
    {
        devicename dialog;
        QSignalSpy changed(&dialog, &devicename::Devicenamechange);
        dialog.show();
        edit(dialog)->clear();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("butok")), Qt::LeftButton);
        QCOMPARE(error(dialog)->text(), QStringLiteral("Input cannot be empty!"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(getClientName(), QStringLiteral("Stored name"));
        // A single typed character is enough to remove the message.
        QTest::keyClicks(edit(dialog), QStringLiteral("x"));
        QCOMPARE(error(dialog)->text(), QString());
    }

    void confirmStoresAsTypedAndAnnounces_data()
    {
        QTest::addColumn<int>("how"); // 0 OK button, 1 Return, 2 keypad Enter
        QTest::addColumn<QString>("typed");
        QTest::newRow("button") << 0 << QStringLiteral("Meeting PC");
        // Two spaces count as a name: they are neither refused as empty nor trimmed.
        QTest::newRow("return") << 1 << QStringLiteral("  ");
        // Markup is stored as plain characters; at 8 characters it fits the limit.
        QTest::newRow("enter") << 2 << QStringLiteral("<b>x</b>");
    }

    void confirmStoresAsTypedAndAnnounces()
    {
        QFETCH(int, how);
        QFETCH(QString, typed);
        devicename dialog;
        QSignalSpy changed(&dialog, &devicename::Devicenamechange);
        bool storedWhenAnnounced = false;
        // The lambda runs during the emission, so it sees what is stored at that moment. It gives
        // true only if the name was saved before the signal went out.
        connect(&dialog, &devicename::Devicenamechange, this,
                [&] { storedWhenAnnounced = getClientName() == typed; });
        dialog.show();
        edit(dialog)->clear();
        QTest::keyClicks(edit(dialog), typed);
        if (how == 0)
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("butok")), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, how == 1 ? Qt::Key_Return : Qt::Key_Enter,
                            how == 1 ? Qt::NoModifier : Qt::KeypadModifier);
        QCOMPARE(changed.count(), 1);
        QVERIFY(storedWhenAnnounced);
        QCOMPARE(getClientName(), typed);
        QVERIFY(!dialog.isVisible());
    }

    void escapeKeepsItOpen()
    {
        devicename dialog;
        dialog.show();
        // A plain QDialog rejects and hides on Escape; this one must stay visible.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
    }

    void cancelStoresNothingAndReopensWithTheStoredName()
    {
        devicename dialog;
        QSignalSpy changed(&dialog, &devicename::Devicenamechange);
        dialog.show();
        edit(dialog)->clear();
        QTest::keyClicks(edit(dialog), QStringLiteral("Abandoned"));
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("butcancel")), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(getClientName(), QStringLiteral("Stored name"));
        // Hiding the dialog leaves the abandoned text in the field. Code that shows the same
        // object again needs refreshName() to bring the stored name back.
        QCOMPARE(edit(dialog)->text(), QStringLiteral("Abandoned"));
        dialog.refreshName();
        QCOMPARE(edit(dialog)->text(), QStringLiteral("Stored name"));
    }
};

QTEST_MAIN(TestDeviceName)
#include "tst_devicename.moc"
