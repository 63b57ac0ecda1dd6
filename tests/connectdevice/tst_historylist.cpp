// The connection history: the slots in the settings file (which slot the next connection
// takes, names that must come back unchanged) and the page that shows them.
#include "clientname.h"
#include "common.h"
#include "elidedlabel.h"
#include "historylistwidget.h"
#include "historyslots.h"
#include "offlinehistorywidget.h"

#include "testutil/privatedatahome.h"

#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList historyRows(Historylistwidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        QWidget* row = list->itemWidget(list->item(i));
        // The name as the row holds it (it shows it elided to its width).
        rows.append(row->findChild<ElidedLabel*>("client_name")->fullText() + '|'
                    + row->findChild<QLabel*>("client_ip")->text() + '|'
                    + row->findChild<QLabel*>("client_time")->text());
    }
    return rows;
}

QString currentPage(OfflinehistoryWidget& page)
{
    return page.findChild<QStackedWidget*>("stackedWidget_8")->currentWidget()->objectName();
}

QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 12, 14), QTime(9, 0)).addSecs(60 * minute);
}

} // namespace

class TestHistoryList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(usePrivateDataHome(home));
    }

    void init() { QFile::remove(settingsFilePath()); }

    void slotRotation()
    {
        QCOMPARE(HistorySlots::nextSlot(), 1);
        QList<int> taken;
        for (int i = 0; i < 13; ++i) {
            const int slot = HistorySlots::nextSlot();
            taken.append(slot);
            HistorySlots::write(slot, QStringLiteral("198.18.0.%1").arg(i + 2), QStringLiteral("Room-%1").arg(i), at(i));
        }
        // Ten slots, then the oldest is written again.
        QCOMPARE(taken, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3}));
        QCOMPARE(readHistoryIp(1), QStringLiteral("198.18.0.12"));
        QCOMPARE(readHistoryName(3), QStringLiteral("Room-12"));
        QCOMPARE(readHistoryTime(3), QStringLiteral("2026.12.14 09:12:00"));
        QCOMPARE(readHistoryIp(4), QStringLiteral("198.18.0.5"));
        QCOMPARE(HistorySlots::nextSlot(), 4);
    }

    void slotRotationGoesOnAcrossRuns()
    {
        // What an earlier run left: slot 1 newest, slots 2 and 3 older, a gap at 4.
        HistorySlots::write(1, "198.18.0.2", "Newest", at(30));
        HistorySlots::write(2, "198.18.0.3", "Older", at(10));
        HistorySlots::write(3, "198.18.0.4", "Oldest", at(5));
        QCOMPARE(HistorySlots::nextSlot(), 4);
        for (int slot = 4; slot <= 10; ++slot)
            HistorySlots::write(slot, "198.18.0.9", "Later", at(40 + slot));
        QCOMPARE(HistorySlots::nextSlot(), 3);
        // An ip with an unreadable time counts as oldest.
        setHistoryDeviceTime("7", "");
        QCOMPARE(HistorySlots::nextSlot(), 7);
    }

    void namesSurviveTheSettingsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << QStringLiteral("R&D room");
        QTest::newRow("caret") << QStringLiteral("A^B");
        QTest::newRow("equals") << QStringLiteral("a=b=c");
        QTest::newRow("CJK") << QStringLiteral("会议室一号");
        QTest::newRow("line break") << QStringLiteral("Room\nTwo\r\nlines");
        QTest::newRow("INI syntax") << QStringLiteral("[other] ;x, \"y\" \\ #z %1 %26");
        QTest::newRow("blanks around") << QStringLiteral("  padded  ");
        QTest::newRow("markup") << QStringLiteral("<b>bold</b>");
    }

    void namesSurviveTheSettingsFile()
    {
        QFETCH(QString, name);
        HistorySlots::write(2, "198.18.0.2", name, at(0));
        setIniValue("/other/after", "kept");
        QCOMPARE(readHistoryName(2), name);
        QCOMPARE(readHistoryIp(2), QStringLiteral("198.18.0.2"));
        QCOMPARE(readHistoryName(1), QString());
        Historylistwidget list;
        QVERIFY(list.loadHistory());
        QCOMPARE(historyRows(&list), QStringList{name + "|198.18.0.2|2026.12.14 09:00:00"});
        QCOMPARE(list.itemWidget(list.item(0))->findChild<QLabel*>("client_name")->textFormat(), Qt::PlainText);
    }

    void pageAtStart_data()
    {
        QTest::addColumn<QList<int>>("used");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("no slot in use") << QList<int>{} << "nullpage" << QStringList{};
        QTest::newRow("slots 1, 4, 9: slot order, not time order") << QList<int>{9, 1, 4} << "historypage"
            << QStringList{"Room-1|198.18.0.1|2026.12.14 09:01:00", "Room-4|198.18.0.4|2026.12.14 09:04:00",
                           "Room-9|198.18.0.9|2026.12.14 09:09:00"};
        QTest::newRow("only slot 10") << QList<int>{10} << "historypage"
            << QStringList{"Room-10|198.18.0.10|2026.12.14 09:10:00"};
    }

    void pageAtStart()
    {
        QFETCH(QList<int>, used);
        QFETCH(QString, page);
        QFETCH(QStringList, rows);
        // Written newest first for slot 9, so time order and slot order differ.
        for (int slot : used)
            HistorySlots::write(slot, QStringLiteral("198.18.0.%1").arg(slot), QStringLiteral("Room-%1").arg(slot), at(slot));
        // A slot without an ip is not in use, whatever else it holds.
        setHistoryDeviceName("5", "Ghost");
        setHistoryDeviceTime("5", "2026.12.14 09:05:00");
        OfflinehistoryWidget widget;
        QCOMPARE(currentPage(widget), page);
        QCOMPARE(historyRows(widget.historyList()), rows);
    }

    void reloads()
    {
        OfflinehistoryWidget widget;
        QCOMPARE(currentPage(widget), QStringLiteral("nullpage"));
        // The first write of a run: the list gets the row, the page stays.
        HistorySlots::write(1, "198.18.0.2", "", at(1));
        widget.reloadHistory();
        widget.HistorylistChanger();
        QCOMPARE(historyRows(widget.historyList()), QStringList{"|198.18.0.2|2026.12.14 09:01:00"});
        QCOMPARE(currentPage(widget), QStringLiteral("nullpage"));
        // A reload that finds no slot in use keeps the rows.
        QFile::remove(settingsFilePath());
        widget.HistorylistChanger();
        QCOMPARE(widget.historyList()->count(), 1);
        // A history row offers no Connect.
        auto* row = qobject_cast<clientname*>(widget.historyList()->itemWidget(widget.historyList()->item(0)));
        QVERIFY(row);
        QVERIFY(row->device.ip.isEmpty());
    }
};

QTEST_MAIN(TestHistoryList)
#include "tst_historylist.moc"
