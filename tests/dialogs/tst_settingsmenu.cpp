// The main window's settings menu, built for real: the entries and their order, the stored
// invitation choice shown at start and written the moment one is chosen, the settings
// button checked only while the menu is open, the log folder handed to the opener as one
// argument, and the side dialogs shown non-modal.
//
// The window broadcasts discovery, so this runs only inside the rig's namespace:
// test_settingsmenu.py starts it there with a recording fake of xdg-open.
#include "aboutdialog.h"
#include "common.h"
#include "groupdialog.h"
#include "mainwindow.h"
#include "mastercontrol.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

// Drives a real MainWindow in each test through its settings button, and checks menu entries,
// stored settings, opened dialogs and the call to the file opener. The first slot redirects the
// data folder to a temporary directory and installs the English table; both have to happen before
// a window is built, since paths and entry texts depend on them. withOpenMenu does the interactive
// part from a timer, because the click does not return while the menu is open. Settings are
// written before a window is created and read back through storedAutoaccept.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

namespace {

QPushButton* settingButton(MainWindow& window)
{
    return window.findChild<QPushButton*>(QStringLiteral("settingBtn"));
}

// The window's settings menu: the one QMenu child that holds the invitation submenu.
QMenu* settingsMenu(MainWindow& window)
{
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        // The invitation submenu is found by this search too, but none of its own actions has a
        // menu, so the outer menu is the one returned.
        for (QAction* action : menu->actions()) {
            if (action->menu())
                return menu;
        }
    }
    return nullptr;
}

QStringList texts(QMenu* menu)
{
    QStringList result;
    // A separator becomes "-", which keeps its position visible in the comparison.
    for (QAction* action : menu->actions())
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

// Opens the menu as the settings button does and runs check while it is open, then
// chooses the entry with the given text (or none), which closes it.
void withOpenMenu(MainWindow& window, const std::function<void(QMenu*)>& check, const QString& choose,
                  const QString& submenuChoice = QString())
{
    bool ran = false;
    // The timer has to be started before the click, because the menu runs its own event loop
    // inside it. The captures by reference hold for the same reason: this function is still
    // waiting in click() when the lambda runs. A failed QVERIFY in here leaves just the lambda, so
    // ran stays false and the check at the end fails too.
    QTimer::singleShot(100, &window, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        check(menu);
        ran = true;
        // Stays null when choose is an empty string, as no entry of the settings menu has an empty
        // text; the menu is then simply closed.
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == choose)
                chosen = action;
        }
        // An entry with a submenu is not opened: the inner action is triggered directly, which has
        // the same effect on the setting.
        if (chosen && chosen->menu()) {
            for (QAction* action : chosen->menu()->actions()) {
                if (action->text() == submenuChoice)
                    action->trigger();
            }
            // trigger() runs the action but does not close the popup. Without this call the menu's
            // loop would go on and click() would not return.
            menu->close();
        } else if (chosen) {
            chosen->trigger();
            menu->close();
        } else {
            menu->close();
        }
    });
    settingButton(window)->click();
    QVERIFY(ran);
}

// Reads the settings file through a QSettings object of its own, not through the window's state. A
// missing key reads as 0, the same as a stored 0.
int storedAutoaccept()
{
    return QSettings(settingsFilePath(), QSettings::IniFormat).value(QStringLiteral("other/Autoaccept")).toInt();
}

} // namespace

class TestSettingsMenu : public QObject
{
    Q_OBJECT

private:
    // The directory and its contents are deleted together with the test object, after the last
    // test.
    QTemporaryDir dataHome;
    // A member and not a local, because an installed translator has to live as long as it is in
    // use.
    QTranslator english;

private slots:
    void initTestCase()
    {
        initTranslationResources();
        QVERIFY(dataHome.isValid());
        // Set before the first call to dataFolderPath, which resolves below this folder; otherwise
        // the tests would work in the user's own data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        QDir().mkpath(dataFolderPath());
        // The tests pick menu entries by their English text, so they depend on this table.
        QVERIFY(english.load(QStringLiteral(":/lang/eh.qm")));
        QCoreApplication::installTranslator(&english);
        setFirstTimeRun(0);
    }

    void entriesInOrder()
    {
        MainWindow window;
        QMenu* menu = settingsMenu(window);
        QVERIFY(menu);
        QCOMPARE(texts(menu), (QStringList{"Name ", "Invitation for Mirroring", "Get Logs", "About"}));
        QMenu* invite = menu->actions().at(1)->menu();
        // The separator takes index 1, which is why the second choice is at index 2 here and
        // below.
        QCOMPARE(texts(invite), (QStringList{"Auto-accept", "-", "Notify me"}));
        QVERIFY(invite->actions().at(0)->actionGroup());
        QVERIFY(invite->actions().at(0)->actionGroup()->isExclusive());
        // Both choices belong to the same exclusive group, so checking one unchecks the other
        // without further code.
        QCOMPARE(invite->actions().at(0)->actionGroup(), invite->actions().at(2)->actionGroup());
        for (QMenu* m : {menu, invite})
            QVERIFY(m->styleSheet().contains(QLatin1String("#007AFF")));
    }

    void storedChoiceShownAndWrittenAtOnce_data()
    {
        QTest::addColumn<int>("stored");
        QTest::newRow("stored 0") << 0;
        QTest::newRow("stored 1") << 1;
    }

    void storedChoiceShownAndWrittenAtOnce()
    {
        QFETCH(int, stored);
        // Stored before the window is built, because the window reads the choice when it starts.
        setAutoaccept(stored);
        MainWindow window;
        window.show();
        QMenu* invite = settingsMenu(window)->actions().at(1)->menu();
        QAction* accept = invite->actions().at(0);
        QAction* ask = invite->actions().at(2);
        QCOMPARE(accept->isChecked(), stored == 1);
        // Values other than 1 are shown as "Notify me".
        QCOMPARE(ask->isChecked(), stored != 1);

        // The choice that is not yet active is picked, so that a write can be told from no write:
        // with 1 stored, "Notify me" is chosen and 0 has to be in the file.
        const QString other = stored == 1 ? QStringLiteral("Notify me") : QStringLiteral("Auto-accept");
        withOpenMenu(window, [](QMenu*) {}, QStringLiteral("Invitation for Mirroring"), other);
        // The window still exists at this point, so a value written at shutdown would come too
        // late.
        QCOMPARE(storedAutoaccept(), stored == 1 ? 0 : 1);
        QCOMPARE(accept->isChecked(), stored != 1);
        QCOMPARE(ask->isChecked(), stored == 1);
    }

    void buttonCheckedOnlyWhileOpen()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* button = settingButton(window);
        QVERIFY(!button->isChecked());
        withOpenMenu(window, [&](QMenu* menu) {
            // Runs inside the menu's event loop, the one moment when the button is expected to be
            // checked.
            QCOMPARE(menu, settingsMenu(window));
            QVERIFY(button->isCheckable());
            QVERIFY(button->isChecked());
        }, QString());
        // click() has returned, so the menu is closed and the button has to be released.
        QVERIFY(!button->isChecked());
    }

    void logsGoToTheOpenerAsOneArgument()
    {
        const QByteArray log = qgetenv("FAKE_LOG");
        if (log.isEmpty())
            QSKIP("needs the recording fake of xdg-open (test_settingsmenu.py)");
        // Emptied first, so that calls recorded earlier are not taken for this one.
        QFile::resize(QString::fromLocal8Bit(log), 0);
        // A data folder whose name a shell would split and expand.
        const QString odd = dataHome.path() + QStringLiteral("/odd home $(touch pwned); x");
        QDir().mkpath(odd);
        // Changed before the window is built, so that its log folder lies below the odd name. The
        // inner block destroys the window before the old value is put back for the later tests.
        qputenv("XDG_DATA_HOME", QFile::encodeName(odd));
        QDir().mkpath(dataFolderPath());
        {
            MainWindow window;
            window.show();
            withOpenMenu(window, [](QMenu*) {}, QStringLiteral("Get Logs"));
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        QJsonArray argv;
        // The opener is a separate process that writes its line at some later moment, so the log
        // is read anew until the call appears or five seconds pass. A half-written line does not
        // parse, gives an empty object and is passed over until the next try.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile f(QString::fromLocal8Bit(log));
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                // The observer's nmcli calls are recorded in the same file.
                while (!f.atEnd()) {
                    const QJsonObject call = QJsonDocument::fromJson(f.readLine()).object();
                    if (call.value(QStringLiteral("tool")) == QLatin1String("xdg-open"))
                        argv = call.value(QStringLiteral("argv")).toArray();
                }
                return !argv.isEmpty();
            }(),
            5000);
        // The whole argument list is compared: one element, the path unchanged with its spaces and
        // signs. A shell would have split it into several.
        QCOMPARE(QJsonDocument(argv).toJson(QJsonDocument::Compact), QJsonDocument(QJsonArray({odd + QStringLiteral("/tst_settingsmenu")})).toJson(QJsonDocument::Compact));
        // A shell would also have run the embedded command and left this file in the current
        // folder.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    }

    void sideDialogsShowNonModal()
    {
        MainWindow window;
        window.show();
        withOpenMenu(window, [](QMenu*) {}, QStringLiteral("About"));
        // The dialog is found as a child of the window, so the window owns it and deletes it.
        auto* about = window.findChild<Aboutdialog*>();
        QVERIFY(about && about->isVisible() && !about->isModal());
        QCOMPARE(about->parentWidget(), &window);
        // The master-control and group buttons stay hidden; their slots still show the dialogs.
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("masterBtn"))->isVisible());
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("groupBtn"))->isVisible());
        // Called by name because the hidden buttons cannot be clicked by a user. invokeMethod
        // returns false if no such slot exists, so a renamed slot fails here.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_masterBtn_clicked"));
        QVERIFY(QMetaObject::invokeMethod(&window, "on_groupBtn_clicked"));
        auto* master = window.findChild<Mastercontrol*>();
        auto* group = window.findChild<GroupDialog*>();
        QVERIFY(master && master->isVisible() && !master->isModal());
        QVERIFY(group && group->isVisible() && !group->isModal());
    }

    void nameEntryOpensTheNameDialog()
    {
        // Stored before the window is built, so that the dialog has a name to show.
        setIniClientName(QStringLiteral("Stored PC"));
        MainWindow window;
        window.show();
        withOpenMenu(window, [](QMenu*) {}, QStringLiteral("Name "));
        QDialog* dialog = nullptr;
        for (QDialog* d : window.findChildren<QDialog*>()) {
            // The window owns several dialogs, so both the object name and the visibility are
            // needed to pick the one just opened.
            if (d->objectName() == QLatin1String("devicename") && d->isVisible())
                dialog = d;
        }
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->text(), QStringLiteral("Stored PC"));
        // Unlike the side dialogs this one blocks the other windows, yet it is shown without a
        // waiting loop: withOpenMenu has returned while it is still open.
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    }
};

QTEST_MAIN(TestSettingsMenu)
#include "tst_settingsmenu.moc"
