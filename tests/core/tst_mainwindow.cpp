// The main window's first form, built for real: its network observer against a fake nmcli,
// its discovery against the fake receiver, the network label, the page a discovery batch
// selects, the first-run prompt, and a destructor that leaves no worker running.
//
// It broadcasts discovery, so it runs only inside the rig's namespace: test_mainwindow.py
// starts it there (it is not registered as a test of its own).
#include "common.h"
#include "desktop_device.h"
#include "mainwindow.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTranslator>
#include <QtTest>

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

private slots:
    void initTestCase()
    {
        initTranslationResources();
        QVERIFY(english.load(QStringLiteral(":/lang/eh.qm")));
        QCoreApplication::installTranslator(&english);
        QDir().mkpath(dataFolderPath());
        URL_CLIENT_INIT(false);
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
        QTRY_VERIFY2_WITH_TIMEOUT(threads() == threadsBefore, qPrintable(threads().join(',') + " / " + threadsBefore.join(',')), 2000);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
