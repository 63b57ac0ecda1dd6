// The main window's first form, built for real: its network observer against a fake nmcli,
// its discovery against the fake receiver, the network label, the page a discovery batch
// selects, the first-run prompt, which receiver the mirror receiver serves through the
// connection's codes, the receiver's state and the casts its approvals keep shown once per
// turn, and a destructor that leaves no worker running.
//
// It broadcasts discovery, so it runs only inside the rig's namespace: test_mainwindow.py
// starts it there (it is not registered as a test of its own).
#include "common.h"
#include "desktop_device.h"
#include "elidedlabel.h"
#include "mainwindow.h"
#include "msr_peer.h"
#include "VideoPreview.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTranslator>
#include <QtTest>
#include <QRegularExpression>

static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

namespace {

// The names of this process's threads, without Qt's pooled ones (the logger's writer and
// host-name lookups run there; they outlive the window by design).
QStringList threads()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name != QLatin1String("Thread (pooled)"))
            names.append(name);
    }
    names.sort();
    return names;
}

// Counts the widgets' show and hide events.
struct ShowsAndHides : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Show || event->type() == QEvent::Hide;
        return false;
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    QTranslator english;
    MainWindow* window = nullptr;
    QStringList threadsBefore;

    QString labelText() const
    {
        return window->findChild<QLabel*>(QStringLiteral("label_network_ssid"))->text();
    }
    QString page() const
    {
        return window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    QDialog* dialog() const { return window->findChild<QDialog*>(QStringLiteral("devicename")); }
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    // The entry page's own widgets (the list page and the dialogs reuse these names).
    template <typename T = QWidget>
    T* entryChild(const char* name) const
    {
        return child("mainpage")->findChild<T*>(QLatin1String(name));
    }
    // Shown within the window, whether or not the window itself is on screen.
    bool shown(const char* name) const { return child(name)->isVisibleTo(window); }
    // Both pictures a button's style names (normal and under the pointer) are in the resources.
    bool imagesExist(const char* name) const
    {
        const QString style = child(name)->styleSheet();
        const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
        int found = 0;
        for (auto match = url.globalMatch(style); match.hasNext(); ++found) {
            const QString path = match.next().captured(1);
            if (!QFile::exists(path)) {
                qWarning() << name << "names a missing picture" << path;
                return false;
            }
        }
        return found == 2;
    }
    void setPage(const char* name)
    {
        child<QStackedWidget>("stackedWidget")->setCurrentWidget(child(name));
    }
    void code(short value)
    {
        QVERIFY(QMetaObject::invokeMethod(window, "Proces_connect_messages", Q_ARG(short, value)));
    }
    // A listed receiver without password or control channel: code 1 comes at once.
    void connectToListed(const char* name, const char* ip)
    {
        desktop_device device;
        device.name = QLatin1String(name);
        device.ip = QLatin1String(ip);
        device.sn = QStringLiteral("0");
        QVERIFY(QMetaObject::invokeMethod(window, "OnlineWidgetstartMirror", Q_ARG(desktop_device*, &device)));
        QCOMPARE(page(), QStringLiteral("connectedpage"));
    }
    // One line of the receiver's state, handled within the current turn of the event loop.
    void receiverSaysInThisTurn(const char* key, const QString& value)
    {
        QVERIFY(QMetaObject::invokeMethod(window, "Dealauthchoose", Q_ARG(QString, QLatin1String(key)),
                                          Q_ARG(QString, value)));
    }
    // One line of the receiver's state in a turn of its own: the window shows it once the
    // turn has ended.
    void receiverSays(const char* key, const char* value)
    {
        receiverSaysInThisTurn(key, QLatin1String(value));
        QCoreApplication::sendPostedEvents();
    }

private slots:
    void initTestCase()
    {
        initTranslationResources();
        QVERIFY(english.load(QStringLiteral(":/lang/eh.qm")));
        QCoreApplication::installTranslator(&english);
        QDir().mkpath(dataFolderPath());
        URL_CLIENT_INIT(false);
        // castview's decoder and the mirror stream receiver start with the first preview
        // widget and run for the whole process: they are up before the snapshot.
        delete new VideoPreview(nullptr);
        threadsBefore = threads();
        window = new MainWindow;
    }

    void form()
    {
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window->size(), QSize(860, 640));
        QCOMPARE(page(), QStringLiteral("mainpage"));
        QVERIFY(!window->windowIcon().isNull());
    }

    void observerFillsTheNetworkLabel()
    {
        // The fake nmcli lists the veth link as wired; the observer's first map says so.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(), QStringLiteral("Network: <Ethernet>"), 15000);
    }

    void discoveryBatchShowsTheList()
    {
        // The fake receiver answers the first query only: one batch, then silence.
        QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("alllistpage"), 15000);
    }

    void networkLabel_data()
    {
        QTest::addColumn<MP_IP>("map");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << MP_IP() << "No Network Connection";
        QTest::newRow("ethernet before wi-fi") << MP_IP{{1, "198.18.0.1"}, {2, "10.1.1.5"}} << "Network: <Ethernet>";
        // The name comes from nmcli and is shown as it is, never as markup.
        QTest::newRow("wi-fi") << MP_IP{{2, ""}} << "Network: Office <b>Wi-Fi</b>";
        QTest::newRow("mobile") << MP_IP{{3, ""}} << "Network: <Mobile network>";
        QTest::newRow("other kind") << MP_IP{{7, "10.0.0.1"}} << "No Network Connection";
    }

    void networkLabel()
    {
        QFETCH(MP_IP, map);
        QFETCH(QString, text);
        QVERIFY(QMetaObject::invokeMethod(window, "networkStatusChangedSlot", Q_ARG(MP_IP, map)));
        QCOMPARE(labelText(), text);
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("label_network_ssid"))->textFormat(), Qt::PlainText);
    }

    void resultsChooseThePage()
    {
        auto* empty = new QList<desktop_device>;
        QVERIFY(QMetaObject::invokeMethod(window, "notifyResults", Q_ARG(void*, empty)));
        QCOMPARE(page(), QStringLiteral("mainpage"));
        auto* two = new QList<desktop_device>;
        desktop_device room;
        room.name = QStringLiteral("Room-9");
        room.ip = QStringLiteral("198.18.0.9");
        two->append(room);
        two->append(room);
        QVERIFY(QMetaObject::invokeMethod(window, "notifyResults", Q_ARG(void*, two)));
        QCOMPARE(page(), QStringLiteral("alllistpage"));
    }

    void firstRunPrompt()
    {
        window->move(100, 50);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(getFirstTimeRun());
        window->firstRunCheck();
        QVERIFY(dialog()->isVisible());
        QVERIFY(dialog()->isModal());
        QCOMPARE(dialog()->pos(), QPoint(100 + (860 - 300) / 2, 50 + (640 - 320) / 2));
        QCOMPARE(getClientName(), getLocalHostName());
        QVERIFY(!getFirstTimeRun());
        QCOMPARE(dialog()->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->text(),
                 getLocalHostName().left(13));

        // Not a first run any more: nothing happens.
        dialog()->hide();
        setIniClientName(QStringLiteral("Renamed"));
        window->firstRunCheck();
        QVERIFY(!dialog()->isVisible());
        QCOMPARE(getClientName(), QStringLiteral("Renamed"));
    }

    void lateBatchKeepsTheConnectionPages()
    {
        // A batch read just before discovery paused must not take the window off an attempt
        // or a connection; the idle pages still follow it.
        for (const char* page : {"connectingpage", "connectedpage"}) {
            setPage(page);
            auto* batch = new QList<desktop_device>;
            desktop_device room;
            room.name = QStringLiteral("Room-8");
            room.ip = QStringLiteral("198.18.0.8");
            batch->append(room);
            QVERIFY(QMetaObject::invokeMethod(window, "notifyResults", Q_ARG(void*, batch)));
            QCOMPARE(this->page(), QLatin1String(page));
        }
        setPage("mainpage");
    }

    void connectionCodesMoveThePages()
    {
        // A receiver without the control channel: code 1 is the connection itself.
        code(1);
        QCOMPARE(page(), QStringLiteral("connectedpage"));
        QCOMPARE(child<QLabel>("label_project_2")->text(), QStringLiteral("Ready to share"));
        QVERIFY(shown("widget_19"));
        QVERIFY(!shown("widget_25"));
        QVERIFY(!shown("widget_22"));
        QVERIFY(shown("fileBtn"));
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        QVERIFY(!settings.value(QStringLiteral("history_device1/time")).toString().isEmpty());

        // The receiver's permission state: the two request buttons follow "castState".
        receiverSays("castState", "1");
        QVERIFY(shown("fullBtn") && shown("label_19") && shown("exclusiveBtn") && shown("label_22"));
        QCOMPARE(child<QLabel>("label_19")->text(), QStringLiteral("Full screen"));
        QCOMPARE(child<QLabel>("label_22")->text(), QStringLiteral("Block Others"));
        QCOMPARE(child("exclusiveBtn")->toolTip(), QStringLiteral("Block others from casting"));
        QVERIFY(imagesExist("fullBtn") && imagesExist("exclusiveBtn"));
        receiverSays("castState", "2");
        QCOMPARE(child<QLabel>("label_19")->text(), QStringLiteral("Restore"));
        QCOMPARE(child<QLabel>("label_22")->text(), QStringLiteral("Block Others"));
        QVERIFY(imagesExist("fullBtn"));
        receiverSays("castState", "3");
        QVERIFY(shown("exclusiveBtn") && shown("label_22"));
        QVERIFY(child("exclusiveBtn")->toolTip() != QStringLiteral("Block others from casting"));
        QVERIFY(imagesExist("exclusiveBtn"));
        receiverSays("castState", "0");
        QVERIFY(!shown("fullBtn") && !shown("label_19") && !shown("exclusiveBtn") && !shown("label_22"));
        // A receiver name is text, never markup.
        receiverSays("name", "<b>Room</b>");
        QCOMPARE(child<QLabel>("label_14")->text(), QStringLiteral("<b>Room</b>"));
        QCOMPARE(child<QLabel>("label_14")->textFormat(), Qt::PlainText);

        // Code 2 outside a reconnect and code 3 both end on the entry page; only 3 brings
        // the network area back.
        code(2);
        QCOMPARE(page(), QStringLiteral("mainpage"));
        QVERIFY(!shown("fileBtn"));
        QVERIFY(!shown("widget_22"));
        code(1);
        code(3);
        QCOMPARE(page(), QStringLiteral("mainpage"));
        QVERIFY(shown("widget_22"));
        QVERIFY(!shown("fileBtn"));
    }

    void newReceiverStartsWithoutPermissions()
    {
        // What the last receiver allowed says nothing about the next one.
        code(1);
        receiverSays("castState", "1");
        QVERIFY(shown("fullBtn") && shown("exclusiveBtn"));
        desktop_device next;
        next.name = QStringLiteral("Room-7");
        next.ip = QStringLiteral("198.18.0.7");
        next.sn = QStringLiteral("0"); // no password, no control channel: connected at once
        QVERIFY(QMetaObject::invokeMethod(window, "OnlineWidgetstartMirror",
                                          Q_ARG(desktop_device*, &next)));
        QCOMPARE(page(), QStringLiteral("connectedpage"));
        QCOMPARE(child<QLabel>("label_14")->text(), QStringLiteral("Room-7"));
        QVERIFY(!shown("fullBtn") && !shown("label_19") && !shown("exclusiveBtn") && !shown("label_22"));
        code(3);
        QCOMPARE(page(), QStringLiteral("mainpage"));
    }

    void receiverStateShownOncePerTurn_data()
    {
        // castState values that arrive in one read; what each request button then shows
        // (empty: hidden). 2 concerns only the full-screen button, 3 only the exclusive one.
        QTest::addColumn<QStringList>("castStates");
        QTest::addColumn<QString>("fullScreen");
        QTest::addColumn<QString>("exclusive");
        QTest::newRow("both offered") << QStringList{"1"} << "Full screen" << "Block Others";
        QTest::newRow("full screen, then exclusive") << QStringList{"1", "2", "3"} << "Restore" << "Allow Others";
        QTest::newRow("exclusive, then full screen") << QStringList{"1", "3", "2"} << "Restore" << "Allow Others";
        QTest::newRow("hidden at last") << QStringList{"1", "2", "3", "0"} << "" << "";
        QTest::newRow("full screen after hidden") << QStringList{"0", "2"} << "Restore" << "";
        QTest::newRow("offered after exclusive") << QStringList{"3", "1"} << "Full screen" << "Block Others";
        QTest::newRow("unknown value") << QStringList{"1", "7"} << "" << "";
    }

    void receiverStateShownOncePerTurn()
    {
        // Thousands of lines may come in one read: the window shows the state once per turn
        // of the event loop, and shows what it would have shown after each line.
        QFETCH(QStringList, castStates);
        QFETCH(QString, fullScreen);
        QFETCH(QString, exclusive);
        code(1);
        receiverSays("castState", "0");
        receiverSays("name", "Room-0");
        ShowsAndHides shows;
        for (const char* button : {"fullBtn", "label_19", "exclusiveBtn", "label_22"})
            child(button)->installEventFilter(&shows);

        // Each value many times over, and a new name between any two lines.
        int line = 0;
        for (int round = 0; round < 100; ++round) {
            for (const QString& state : castStates) {
                receiverSaysInThisTurn("castState", state);
                receiverSaysInThisTurn("name", QStringLiteral("Room-%1").arg(++line));
            }
        }
        QCOMPARE(child<ElidedLabel>("label_14")->fullText(), QStringLiteral("Room-0"));
        QCoreApplication::sendPostedEvents();

        QCOMPARE(child<ElidedLabel>("label_14")->fullText(), QStringLiteral("Room-%1").arg(line));
        QCOMPARE(shown("fullBtn"), !fullScreen.isEmpty());
        QCOMPARE(shown("label_19"), !fullScreen.isEmpty());
        QCOMPARE(shown("exclusiveBtn"), !exclusive.isEmpty());
        QCOMPARE(shown("label_22"), !exclusive.isEmpty());
        if (!fullScreen.isEmpty())
            QCOMPARE(child<QLabel>("label_19")->text(), fullScreen);
        if (!exclusive.isEmpty())
            QCOMPARE(child<QLabel>("label_22")->text(), exclusive);
        // Each widget shown or hidden once at most, whatever the number of lines.
        QVERIFY2(shows.count <= 4, qPrintable(QString::number(shows.count)));

        // What is still to be shown of a receiver is dropped when the next one is chosen.
        receiverSaysInThisTurn("castState", "1");
        receiverSaysInThisTurn("name", QStringLiteral("Room-late"));
        connectToListed("Room-7", "198.18.0.7");
        QCoreApplication::sendPostedEvents();
        QCOMPARE(child<ElidedLabel>("label_14")->fullText(), QStringLiteral("Room-7"));
        QVERIFY(!shown("fullBtn") && !shown("label_19") && !shown("exclusiveBtn") && !shown("label_22"));
        code(3);
    }

    void keptStartsShownOncePerTurn()
    {
        // A receiver approving again and again: the first approval starts the cast, the next
        // ends it at once, and those that follow within the start's spacing wait, each turning
        // what the page should show. Handled in one turn, they are shown once, as the count
        // leaves them (here a start that waits), and not at all once a disconnect in the same
        // turn has left the connected page.
        connectToListed("Room-7", "198.18.0.7");
        code(4);
        QVERIFY(shown("widget_25") && !shown("widget_19"));
        code(4);
        QVERIFY(shown("widget_19") && !shown("widget_25"));
        ShowsAndHides shows;
        for (const char* group : {"widget_19", "widget_25"})
            child(group)->installEventFilter(&shows);
        for (int i = 0; i < 201; ++i)
            code(4);
        QCoreApplication::sendPostedEvents();
        QVERIFY(shown("widget_25") && !shown("widget_19"));
        QVERIFY2(shows.count <= 2, qPrintable(QString::number(shows.count)));
        code(4);
        code(3);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(page(), QStringLiteral("mainpage"));
    }

    void servedReceiverFollowsTheConnection()
    {
        // Asked as the mirror receiver's servers ask, through the filter its service
        // installed: the receiver is served while this PC is connected to it, however the
        // connection then ends.
        auto served = [](const char* ip) { return msr_peer_allowed(ip) != 0; };
        connectToListed("Room-7", "198.18.0.7");
        QVERIFY(served("198.18.0.7"));
        QVERIFY(!served("198.18.0.8"));
        // A cast that ends, a preview the receiver refuses: still connected.
        code(5);
        QVERIFY(QMetaObject::invokeMethod(window, "slotRefuseTVMirror"));
        QVERIFY(served("198.18.0.7"));
        // The control channel lost.
        code(2);
        QVERIFY(!served("198.18.0.7"));
        // Disconnected (by the user, the receiver or the window's end).
        connectToListed("Room-7", "198.18.0.7");
        QVERIFY(served("198.18.0.7"));
        code(3);
        QVERIFY(!served("198.18.0.7"));
        // Another receiver chosen: only that one.
        connectToListed("Room-7", "198.18.0.7");
        connectToListed("Room-8", "198.18.0.8");
        QVERIFY(!served("198.18.0.7"));
        QVERIFY(served("198.18.0.8"));
        QVERIFY(QMetaObject::invokeMethod(window, "on_DisconnectBtn_clicked"));
        QCOMPARE(page(), QStringLiteral("mainpage"));
        QVERIFY(!served("198.18.0.8"));
    }

    void entryRefusesWhatIsNoReceiver_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("inputError");
        QTest::newRow("empty") << "" << "" << false;
        // 15 characters: neither an address nor a pincode.
        QTest::newRow("letters before an address") << "abc192.168.1.20" << "ABC192.168.1.20" << true;
        QTest::newRow("five digits") << "12345" << "12345" << true;
        // Letters outside the 26 capitals: 8 characters, but no code.
        QTest::newRow("eight with a digit") << "abcdefg1" << "ABCDEFG1" << true;
        // The validator drops what is no letter, digit or dot; 15 characters at most.
        QTest::newRow("refused characters") << "1-2 3_4" << "1234" << true;
    }

    void entryRefusesWhatIsNoReceiver()
    {
        QFETCH(QString, typed);
        QFETCH(QString, entry);
        QFETCH(bool, inputError);
        setPage("mainpage");
        auto* edit = entryChild<QLineEdit>("lineEdit");
        edit->clear();
        entryChild<QLabel>("label_error")->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), entry);
        QTest::mouseClick(entryChild<QPushButton>("affirmBtn"), Qt::LeftButton);
        QDialog* error = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("Dialogpwerror"))
                error = static_cast<QDialog*>(top);
        QVERIFY(error);
        QCOMPARE(error->isVisible(), inputError);
        QCOMPARE(page(), QStringLiteral("mainpage"));
        if (!inputError)
            QCOMPARE(entryChild<QLabel>("label_error")->text(), QStringLiteral("Input cannot be empty!"));
        error->hide();
    }

    void destructionJoinsTheWorkers()
    {
        // The observer's and the discovery's threads (Qt names them after their class).
        QVERIFY2(threads().contains(QStringLiteral("NetworkObserver")), qPrintable(threads().join(',')));
        QVERIFY2(threads().contains(QStringLiteral("desktop_mdns")), qPrintable(threads().join(',')));
        QElapsedTimer clock;
        clock.start();
        delete window;
        window = nullptr;
        // The observer may be waiting for nmcli; nothing waits longer than that.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY2_WITH_TIMEOUT(threads() == threadsBefore, qPrintable(threads().join(',') + " / " + threadsBefore.join(',')), 10000);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
