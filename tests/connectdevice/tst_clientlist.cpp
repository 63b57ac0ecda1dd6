// The discovered-receiver list: discovery batches merged into rows, updated in place,
// swept and refreshed; what a stranger's flood of addresses can do to it (a bounded list
// whose rows keep following their receivers and keep their room, changes applied in turns
// timed on an injected clock); the rows' two looks; the Connect click guard on an injected
// clock.
// Every batch is a heap list that the list must free: the ASan build of this test shows
// that none leaks.
#include "castview/loglines.h"
#include "clientlistwidget.h"
#include "clientname.h"
#include "elidedlabel.h"
#include "testutil/desktopsans.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

desktop_device record(const QString& name, const QString& ip, const QString& sn)
{
    desktop_device d;
    d.name = name;
    d.ip = ip;
    d.sn = sn;
    return d;
}

// "name|ip|sn;name|ip|sn" -> a heap batch as discovery makes it.
QList<desktop_device>* batch(const QString& text)
{
    QList<desktop_device>* list = new QList<desktop_device>();
    for (const QString& entry : text.split(';', Qt::SkipEmptyParts)) {
        const QStringList f = entry.split('|');
        list->append(record(f.value(0), f.value(1), f.value(2)));
    }
    return list;
}

clientname* rowAt(Clientlistwidget& list, int row)
{
    return qobject_cast<clientname*>(list.itemWidget(list.item(row)));
}

QString label(QWidget* row, const char* name)
{
    return row->findChild<QLabel*>(QLatin1String(name))->text();
}

QString name(QWidget* row)
{
    return row->findChild<ElidedLabel*>(QStringLiteral("client_name"))->fullText();
}

// The rows as the user sees them: "name|ip" from each row's labels (the name as the row
// holds it, before it is elided to the row's width), in list order.
QStringList shownRows(Clientlistwidget& list)
{
    QStringList rows;
    for (int i = 0; i < list.count(); ++i) {
        clientname* row = rowAt(list, i);
        rows.append(row ? name(row) + '|' + label(row, "client_ip") : QStringLiteral("<no widget>"));
    }
    return rows;
}

// count records "Stranger-<i>|198.19.<i/250>.<i%250+1>|300000" from the i-th address on:
// a stranger's batch of forged source addresses.
QList<desktop_device>* strangers(int first, int count, const QString& name = QStringLiteral("Stranger-"))
{
    auto* list = new QList<desktop_device>;
    for (int i = first; i < first + count; ++i)
        list->append(record(name + QString::number(i), QStringLiteral("198.19.%1.%2").arg(i / 250).arg(i % 250 + 1),
                            QStringLiteral("300000")));
    return list;
}

// The program's pacing with another clock.
Clientlistwidget::Pacing pacingOn(Clientlistwidget::Clock clockNs)
{
    Clientlistwidget::Pacing pacing = Clientlistwidget::steadyPacing();
    pacing.clockNs = std::move(clockNs);
    return pacing;
}

// A clock that never moves: every turn applies all that waits, as on an endlessly fast machine,
// so that a batch shows as soon as it is merged.
const Clientlistwidget::Pacing still = pacingOn([] { return qint64(0); });

// A list on a machine where making or changing a row takes costNs of the list's clock, which
// moves only then.
class TimedList : public Clientlistwidget
{
public:
    TimedList(qint64 costNs, qint64 burstNs)
        : Clientlistwidget(nullptr, withBurst(pacingOn([this] { return now; }), burstNs))
        , costNs(costNs)
    {
    }

    static Pacing withBurst(Pacing pacing, qint64 burstNs)
    {
        pacing.burstNs = burstNs;
        return pacing;
    }

protected:
    void addDeviceItem(desktop_device device) override
    {
        Clientlistwidget::addDeviceItem(device);
        now += costNs;
    }
    void updateDeviceItem(desktop_device device) override
    {
        Clientlistwidget::updateDeviceItem(device);
        now += costNs;
    }

private:
    qint64 now = 0;
    qint64 costNs;
};

// Counts the events of one type that the watched objects get.
class EventCounter : public QObject
{
public:
    EventCounter(QEvent::Type type, int* count)
        : type(type)
        , count(count)
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type)
            ++*count;
        return false;
    }

private:
    QEvent::Type type;
    int* count;
};

// Steps: "B <batch>" merges a batch ("B" alone: an empty one), "S" sweeps, "R" refreshes.
void runSteps(Clientlistwidget& list, const QStringList& steps)
{
    for (const QString& step : steps) {
        if (step.startsWith('B'))
            list.AddDeviceList(batch(step.mid(2)));
        else if (step == "S")
            list.removeStaleDevices();
        else if (step == "R")
            list.clearDevices();
    }
}

} // namespace

class TestClientList : public QObject
{
    Q_OBJECT

private slots:
    void batches_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");

        const QString a = "Room-A|198.18.0.2|40", b = "Room-B|198.18.0.3|0", c = "Room-C|198.18.0.4|100040";
        QTest::newRow("new receivers, in batch order") << QStringList{"B " + a + ";" + b, "B " + c}
            << QStringList{"Room-A|198.18.0.2", "Room-B|198.18.0.3", "Room-C|198.18.0.4"};
        QTest::newRow("unchanged repeat changes nothing") << QStringList{"B " + a + ";" + b, "B " + b + ";" + a}
            << QStringList{"Room-A|198.18.0.2", "Room-B|198.18.0.3"};
        QTest::newRow("same receiver twice in one batch") << QStringList{"B " + a + ";" + a + ";" + b}
            << QStringList{"Room-A|198.18.0.2", "Room-B|198.18.0.3"};
        QTest::newRow("renamed receiver keeps its place") << QStringList{"B " + a + ";" + b, "B Room-A2|198.18.0.2|40"}
            << QStringList{"Room-A2|198.18.0.2", "Room-B|198.18.0.3"};
        QTest::newRow("one batch renames twice: the last name shows")
            << QStringList{"B " + a, "B X|198.18.0.2|40;Y|198.18.0.2|40"} << QStringList{"Y|198.18.0.2"};
        QTest::newRow("moved address: new row at the end, old kept until a sweep")
            << QStringList{"B " + a + ";" + b, "B Room-A|198.18.0.9|40"}
            << QStringList{"Room-A|198.18.0.2", "Room-B|198.18.0.3", "Room-A|198.18.0.9"};
        QTest::newRow("moved address: the sweep drops the old row")
            << QStringList{"B " + a + ";" + b, "S", "B Room-A|198.18.0.9|40;" + b, "S"}
            << QStringList{"Room-B|198.18.0.3", "Room-A|198.18.0.9"};
        QTest::newRow("sweep keeps what was reported since the last sweep")
            << QStringList{"B " + a + ";" + b + ";" + c, "S", "B " + a + ";" + c, "S"}
            << QStringList{"Room-A|198.18.0.2", "Room-C|198.18.0.4"};
        QTest::newRow("sweep with no batch since the last one empties the list")
            << QStringList{"B " + a + ";" + b, "S", "S"} << QStringList{};
        QTest::newRow("a row updated after the report is swept (reported text differs)")
            << QStringList{"B " + a, "S", "B Room-A2|198.18.0.2|40", "B " + a, "S"} << QStringList{"Room-A|198.18.0.2"};
        QTest::newRow("empty batch leaves the rows") << QStringList{"B " + a, "B", "B"} << QStringList{"Room-A|198.18.0.2"};
        QTest::newRow("refresh empties, the next batch rebuilds in its order")
            << QStringList{"B " + a + ";" + b, "R", "B " + b + ";" + a}
            << QStringList{"Room-B|198.18.0.3", "Room-A|198.18.0.2"};
        QTest::newRow("refresh then sweep without batch: empty") << QStringList{"B " + a, "R", "S"} << QStringList{};
        QTest::newRow("fields as they come, empty ones included")
            << QStringList{"B |198.18.0.5|", "B R & D <b>x</b>|198.18.0.6|zz"}
            << QStringList{"|198.18.0.5", "R & D <b>x</b>|198.18.0.6"};
    }

    void batches()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        Clientlistwidget list(nullptr, still);
        runSteps(list, steps);
        QCOMPARE(shownRows(list), rows);
        QCOMPARE(list.hasDevices(), !rows.isEmpty());
        QCOMPARE(list.deviceCount(), rows.size());
        // Freed row widgets go with the deferred deletes; none may be left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(list.findChildren<clientname*>().size(), rows.size());
    }

    // A flood of new addresses fills the list up to its bound and no further; the rows it
    // holds keep following their receivers, the rest is dropped and said once per sweep,
    // and a sweep makes room for receivers that answer again.
    void fullListKeepsFollowingItsRows()
    {
        LogLines log;
        Clientlistwidget list(nullptr, still);
        const int rows = Clientlistwidget::MaxRows;
        list.AddDeviceList(batch("Room-A|198.18.0.2|40"));
        list.AddDeviceList(strangers(0, 5000));
        QTRY_COMPARE(list.count(), rows);
        QCOMPARE(shownRows(list).first(), QStringLiteral("Room-A|198.18.0.2"));

        // Further addresses get nothing; the listed receiver's rename shows.
        QList<desktop_device>* next = strangers(5000, 5000);
        next->append(record("Room-A2", "198.18.0.2", "100040"));
        list.AddDeviceList(next);
        QTRY_COMPARE(name(rowAt(list, 0)), QStringLiteral("Room-A2"));
        QCOMPARE(list.count(), rows);
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.2"), QStringLiteral("100040"));
        QCOMPARE(list.isfindOnlineDevicebyip("198.19.24.1"), QString()); // stranger 6000

        // Every row was reported since the list began: all stay, and the drops are said once.
        list.removeStaleDevices();
        QCOMPARE(list.count(), rows);
        QVERIFY(log.waitFor("receiver list: full", 1));
        QCOMPARE(log.matching("receiver list: full"),
                 QStringList{QStringLiteral("receiver list: full with %1 receivers; dropped %2 replies from further "
                                            "addresses since the last check").arg(rows).arg(10000 - rows + 1)});

        // Only the receiver answers now: the strangers' rows go at the next sweep, nothing is
        // said (nothing was dropped), and a new receiver gets a row again.
        list.AddDeviceList(batch("Room-A2|198.18.0.2|100040"));
        list.removeStaleDevices();
        QCOMPARE(shownRows(list), QStringList{"Room-A2|198.18.0.2"});
        list.AddDeviceList(batch("Room-B|198.18.0.3|0"));
        QCOMPARE(shownRows(list), (QStringList{"Room-A2|198.18.0.2", "Room-B|198.18.0.3"}));
        QThread::msleep(100);
        QCOMPARE(log.matching("receiver list: full").size(), 1);
    }

    // While a flood from more addresses than there are rows keeps the list full, a listed
    // receiver keeps its row and its place when its answers were lost for a sweep (the
    // strangers do not get its room), and loses it when they were lost for two sweeps in a
    // row; once the flood is over, a sweep that finds it unreported takes it away. The list
    // starts with the receiver and 63 of 200 strangers, swept; steps: "H" the receiver's
    // answer, "F" a batch of the 200 strangers, "S" a sweep.
    void listedReceiverKeepsItsRoomInAFlood_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("listed");
        QTest::newRow("answers in every sweep") << QStringList{"H", "F", "S", "F", "H", "S"} << true;
        QTest::newRow("answers lost for one sweep") << QStringList{"F", "S", "H", "F", "S"} << true;
        QTest::newRow("answers lost for two sweeps") << QStringList{"F", "S", "F", "S", "F"} << false;
        QTest::newRow("flood over: unreported goes at the sweep") << QStringList{"H", "S", "S"} << false;
    }

    void listedReceiverKeepsItsRoomInAFlood()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, listed);
        LogLines log;
        Clientlistwidget list(nullptr, still);
        list.AddDeviceList(batch("Room-A|198.18.0.2|40"));
        list.AddDeviceList(strangers(0, 200));
        list.removeStaleDevices();
        for (const QString& step : steps) {
            if (step == "H")
                list.AddDeviceList(batch("Room-A|198.18.0.2|40"));
            else if (step == "F")
                list.AddDeviceList(strangers(0, 200));
            else
                list.removeStaleDevices();
        }
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.2").isEmpty(), !listed);
        if (listed)
            QCOMPARE(shownRows(list).first(), QStringLiteral("Room-A|198.18.0.2"));
        else if (steps.contains("F"))
            QCOMPARE(list.count(), Clientlistwidget::MaxRows); // a stranger took the room
        if (QTest::currentDataTag() == QByteArray("answers lost for one sweep"))
            QVERIFY(log.waitFor("kept 1 rows not reported since then until the next check", 1));
    }

    // A turn applies waiting changes until it has spent its time, then leaves the event loop
    // its turn: a batch of new receivers shows as fast as the machine makes rows, a few
    // milliseconds at a time, with no wait between the turns until they have spent what they
    // may spend back to back; from then on each turn is followed by a wait that keeps them to
    // their share.
    // The rest shows over the next turns in the batch's order; changes that come meanwhile
    // join them, each address with its newest record, and a sweep meanwhile keeps the rows
    // still to come.
    void turnsSpendTheirTime_data()
    {
        QTest::addColumn<qint64>("costNs");
        QTest::addColumn<qint64>("burstNs");
        QTest::addColumn<int>("firstTurn");
        QTest::addColumn<int>("leastMs"); // the least time until all 40 rows show
        const Clientlistwidget::Pacing pacing = Clientlistwidget::steadyPacing();
        const qint64 turn = pacing.turnNs;
        QTest::newRow("rows cost nothing: all at once") << qint64(0) << pacing.burstNs << 40 << 0;
        QTest::newRow("a quarter of a turn a row: four") << turn / 4 << pacing.burstNs << 4 << 0;
        QTest::newRow("a row longer than a turn: that row") << turn * 3 << pacing.burstNs << 1 << 0;
        // Nothing to spend back to back: the first turn comes from the event loop, and after
        // each of the ten turns of four rows but the last, a wait of (share - 1) turns.
        QTest::newRow("burst spent: turns keep to their share")
            << turn / 4 << qint64(0) << 0 << int(9 * turn * (pacing.share - 1) / 1000000 * 9 / 10);
    }

    void turnsSpendTheirTime()
    {
        QFETCH(qint64, costNs);
        QFETCH(qint64, burstNs);
        QFETCH(int, firstTurn);
        QFETCH(int, leastMs);
        TimedList list(costNs, burstNs);
        QElapsedTimer filling;
        filling.start();
        list.AddDeviceList(strangers(0, 40));
        QCOMPARE(list.count(), firstTurn);
        QVERIFY(list.hasDevices());
        list.AddDeviceList(strangers(30, 10, QStringLiteral("Renamed-")));
        list.removeStaleDevices();
        QTRY_COMPARE(list.count(), 40);
        QVERIFY2(filling.elapsed() >= leastMs, qPrintable(QString::number(filling.elapsed())));
        const QStringList rows = shownRows(list);
        for (int i = 0; i < 40; ++i) {
            const QString expected = (i < 30 ? QStringLiteral("Stranger-") : QStringLiteral("Renamed-")) + QString::number(i);
            QCOMPARE(rows.at(i).section('|', 0, 0), expected);
        }
    }

    void nullAndForeignCallsAreHarmless()
    {
        Clientlistwidget list(nullptr, still);
        list.AddDeviceList(nullptr);
        list.removeStaleDevices();
        list.clearDevices();
        QVERIFY(!list.hasDevices());
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.2"), QString());
    }

    void updateInPlaceKeepsTheRowAndPassesTheNewRecord()
    {
        Clientlistwidget list(nullptr, still);
        QList<desktop_device*> connects;
        connect(&list, &Clientlistwidget::DeviceConnect, this, [&](desktop_device* d) { connects.append(d); });
        list.AddDeviceList(batch("Room-A|198.18.0.2|40;Room-B|198.18.0.3|0"));
        QPointer<clientname> first = rowAt(list, 0);
        list.AddDeviceList(batch("Room-A|198.18.0.2|100040"));
        QCOMPARE(rowAt(list, 0), first.data());
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.2"), QStringLiteral("100040"));
        list.AddDeviceList(batch("Lobby|198.18.0.2|100040"));
        QCOMPARE(rowAt(list, 0), first.data());
        QCOMPARE(label(first, "client_name"), QStringLiteral("Lobby"));

        first->findChild<QPushButton*>("client_connect")->click();
        QCOMPARE(connects.size(), 1);
        desktop_device* passed = connects.at(0);
        QCOMPARE(passed, &first->device);
        QCOMPARE(passed->name, QStringLiteral("Lobby"));
        QCOMPARE(passed->sn, QStringLiteral("100040"));
    }

    void findSnByAddress()
    {
        Clientlistwidget list(nullptr, still);
        list.AddDeviceList(batch("Room-A|198.18.0.2|40;Room-B|198.18.0.3|ff"));
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.3"), QStringLiteral("ff"));
        QCOMPARE(list.isfindOnlineDevicebyip("198.18.0.30"), QString());
        QCOMPARE(list.isfindOnlineDevicebyip(""), QString());
    }

    void sweptRowsAreFreed()
    {
        Clientlistwidget list(nullptr, still);
        list.AddDeviceList(batch("Room-A|198.18.0.2|40;Room-B|198.18.0.3|0"));
        QPointer<clientname> a = rowAt(list, 0), b = rowAt(list, 1);
        list.removeStaleDevices();
        list.AddDeviceList(batch("Room-B|198.18.0.3|0"));
        list.removeStaleDevices();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(a.isNull());
        QCOMPARE(rowAt(list, 0), b.data());
        list.clearAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(b.isNull());
        QVERIFY(!list.hasDevices());
        // After clearAll the list starts afresh.
        list.AddDeviceList(batch("Room-C|198.18.0.4|0"));
        QCOMPARE(shownRows(list), QStringList{"Room-C|198.18.0.4"});
    }

    void rowLooks()
    {
        clientname row;
        desktop_device d = record("<b>Room</b> & 会议室", "198.18.0.2", "40");
        d.time = "2024.03.12 09:15:00";
        row.setOnlineDevice(d);
        auto* shown = row.findChild<ElidedLabel*>("client_name");
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(shown->fullText(), d.name);
        QCOMPARE(label(&row, "client_time"), QString());
        QVERIFY(!row.findChild<QPushButton*>("client_connect")->isHidden());
        QVERIFY(row.findChild<QLabel*>("off_line")->isHidden());
        QCOMPARE(row.device.ip, d.ip);

        clientname offline;
        offline.setOfflineDevice(d);
        QCOMPARE(label(&offline, "client_time"), d.time);
        QCOMPARE(label(&offline, "off_line"), QStringLiteral("offline"));
        QVERIFY(offline.findChild<QPushButton*>("client_connect")->isHidden());
        QVERIFY(!offline.findChild<QLabel*>("off_line")->isHidden());
        QVERIFY(offline.device.ip.isEmpty()); // the offline look stores nothing
    }

    // A receiver's name takes the room the row can spare (a medium one shows whole), a
    // name of any length is elided there: the row keeps its size and its whole Connect
    // button, in the discovered look and in the history look (with its time).
    void namesTakeTheRoomTheRowSpares_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        for (bool online : {true, false}) {
            const char* look = online ? "discovered" : "history";
            QTest::addRow("%s medium", look) << online << QStringLiteral("Room-2 & <b>Lobby</b> 3F") << true;
            QTest::addRow("%s 5000", look) << online << QString(5000, QLatin1Char('N')) << false;
            // The longest a discovery reply can carry.
            QTest::addRow("%s 60000", look) << online << QString(60000, QLatin1Char('N')) << false;
            QTest::addRow("%s line breaks", look) << online << QStringLiteral("Room\n").repeated(1000) << false;
        }
    }

    void namesTakeTheRoomTheRowSpares()
    {
        TVC_REQUIRE_DESKTOP_SANS();
        QFETCH(bool, online);
        QFETCH(QString, name);
        QFETCH(bool, whole);
        clientname row;
        desktop_device d = record(name, "198.18.0.2", "40");
        d.time = "2024.03.12 09:15:00";
        online ? row.setOnlineDevice(d) : row.setOfflineDevice(d);
        row.resize(550, 58);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCoreApplication::processEvents();
        auto* shown = row.findChild<ElidedLabel*>("client_name");
        QCOMPARE(row.size(), QSize(550, 58));
        QVERIFY(row.layout()->minimumSize().width() <= 550);
        QCOMPARE(shown->fullText(), name);
        QCOMPARE(shown->text() == name, whole);
        if (!whole)
            QVERIFY(shown->text().endsWith(QChar(0x2026)));
        QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->contentsRect().width());
        // Right of the name, whole: the time, the Connect button or "Offline".
        QWidget* end = online ? row.findChild<QWidget*>("client_connect") : row.findChild<QWidget*>("off_line");
        QVERIFY(end->width() >= end->minimumSizeHint().width());
        QVERIFY(end->mapTo(&row, QPoint(end->width(), 0)).x() <= 550);
        QVERIFY(shown->mapTo(&row, QPoint(shown->width(), 0)).x() <= end->mapTo(&row, QPoint(0, 0)).x());
        if (!online) {
            auto* time = row.findChild<QLabel*>("client_time");
            QVERIFY(time->width() >= time->fontMetrics().horizontalAdvance(d.time));
            QVERIFY(shown->mapTo(&row, QPoint(shown->width(), 0)).x() <= time->mapTo(&row, QPoint(0, 0)).x());
        }
    }

    // The row settles at every width: the name's label is resized, its text elided again,
    // and no further layout round follows. A label whose size hint followed the elided text
    // kept two widths taking turns for as long as the row was shown, a whole core of the
    // window's thread, with names like these (digits, then a long run of one letter).
    void rowsSettleAtEveryWidth_data()
    {
        QTest::addColumn<QString>("name");
        const QString run(1400, QLatin1Char('N'));
        for (const char* digits : {"1568384", "1568385", "2000000", "99"})
            QTest::newRow(digits) << QLatin1String(digits) + run;
        QTest::newRow("mixed scripts") << QStringLiteral("7 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 a\u0301\u0323 \u4e2d\u6587").repeated(40);
    }

    void rowsSettleAtEveryWidth()
    {
        TVC_REQUIRE_DESKTOP_SANS();
        QFETCH(QString, name);
        // In a window, as in the list: a window of its own would have its hints passed to
        // the window system at every step.
        QWidget window;
        window.resize(800, 58);
        clientname row(&window);
        row.setOnlineDevice(record(name, "198.19.0.1", "1"));
        row.resize(550, 58);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* shown = row.findChild<ElidedLabel*>("client_name");
        int resizes = 0;
        EventCounter counter(QEvent::Resize, &resizes);
        shown->installEventFilter(&counter);
        QStringList unsettled;
        for (int width = 450; width <= 750; width += ROW_WIDTH_STEP) {
            row.resize(width, 58);
            // A few rounds for the layout to settle, then none more may come.
            for (int round = 0; round < 5; ++round)
                QCoreApplication::processEvents();
            const int settled = resizes;
            for (int round = 0; round < 5; ++round)
                QCoreApplication::processEvents();
            if (resizes != settled)
                unsettled.append(QString::number(width));
        }
        QVERIFY2(unsettled.isEmpty(), qPrintable("still resizing at widths " + unsettled.join(' ')));
    }

    void clickGuard_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("busy");   // ms the receiver's handling of a click takes
        QTest::addColumn<qint64>("second"); // ms after the first click
        QTest::addColumn<int>("emitted");

        QTest::newRow("1000 ms apart: second dropped") << qint64(100000) << qint64(0) << qint64(1000) << 1;
        QTest::newRow("1001 ms apart: both pass") << qint64(100000) << qint64(0) << qint64(1001) << 2;
        QTest::newRow("at once: dropped") << qint64(100000) << qint64(0) << qint64(0) << 1;
        QTest::newRow("measured from the end of a 5 s handling") << qint64(100000) << qint64(5000) << qint64(5900) << 1;
        QTest::newRow("1001 ms after a 5 s handling ended") << qint64(100000) << qint64(5000) << qint64(6001) << 2;
        // A 32-bit copy of the time would make every difference huge after 24.8 days.
        QTest::newRow("after 40 days of uptime, 500 ms apart") << qint64(3456000000LL) << qint64(0) << qint64(500) << 1;
        QTest::newRow("after 40 days of uptime, 1001 ms apart") << qint64(3456000000LL) << qint64(0) << qint64(1001) << 2;
    }

    void clickGuard()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, busy);
        QFETCH(qint64, second);
        QFETCH(int, emitted);

        qint64 now = start;
        clientname row(nullptr, [&now] { return now; });
        row.setOnlineDevice(record("Room-A", "198.18.0.2", "40"));
        int count = 0;
        connect(&row, &clientname::ClickSingals, this, [&](desktop_device* d) {
            QCOMPARE(d, &row.device);
            ++count;
            now += busy;
        });
        QPushButton* button = row.findChild<QPushButton*>("client_connect");
        button->click();
        QCOMPARE(count, 1);
        now = start + second;
        button->click();
        QCOMPARE(count, emitted);
    }

    void rowsGuardThemselves()
    {
        qint64 now = 100000;
        clientname a(nullptr, [&now] { return now; });
        clientname b(nullptr, [&now] { return now; });
        int clicksA = 0, clicksB = 0;
        connect(&a, &clientname::ClickSingals, this, [&] { ++clicksA; });
        connect(&b, &clientname::ClickSingals, this, [&] { ++clicksB; });
        a.findChild<QPushButton*>("client_connect")->click();
        b.findChild<QPushButton*>("client_connect")->click();
        QCOMPARE(clicksA, 1);
        QCOMPARE(clicksB, 1);
    }
};

QTEST_MAIN(TestClientList)
#include "tst_clientlist.moc"
