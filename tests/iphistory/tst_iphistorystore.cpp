// The address history store: its limit of five, a re-added address moving to the end, the
// stored form in "/other/ipConnectData" both ways, and receiver names that must come back
// from the settings file unchanged.
#include "common.h"
#include "ipconnecthistorystore.h"

#include "testutil/privatedatahome.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Turns each record into "ip|name|time", so that one QCOMPARE checks the order and all three
// fields, and a mismatch prints as text.
QStringList describe(const QList<IPConnectHistoryRecord>& records)
{
    QStringList out;
    for (const IPConnectHistoryRecord& r : records)
        out.append(r.ip + '|' + r.name + '|' + QString::number(r.time));
    return out;
}

} // namespace

class TestIpHistoryStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    // The fake clock, in milliseconds. Reading it also advances it, so after a reset the first
    // reading is 1765700000000 and the third is 1765700000002.
    qint64 now = 1765700000000LL;

    IPConnectHistoryStore* makeStore()
    {
        // The caller owns the store. The lambda holds this object's pointer, so the store must not
        // outlive it, and all stores made within one test draw from the same clock.
        return new IPConnectHistoryStore([this] { return now++; });
    }

private slots:
    void initTestCase()
    {
        // This has to come before the first settings access. A failure here makes Qt Test skip the
        // test functions.
        QVERIFY(usePrivateDataHome(home));
    }

    void init()
    {
        // Runs before each test function and each data row. Without the removal, records of the
        // previous test would be loaded by the next store; without the clock reset, the literal
        // times expected below would not match.
        QFile::remove(settingsFilePath());
        now = 1765700000000LL;
    }

    void limitOfFive()
    {
        QScopedPointer<IPConnectHistoryStore> store(makeStore());
        QVERIFY(store->records().isEmpty());
        // Six additions get the times ending in 000 to 005. The sixth goes over the limit and
        // pushes out Room-1, so the expected list starts at Room-2 with 001.
        for (int i = 1; i <= 6; ++i)
            store->addRecord(QStringLiteral("198.18.0.%1").arg(i), QStringLiteral("Room-%1").arg(i));
        const QStringList expected{"198.18.0.2|Room-2|1765700000001", "198.18.0.3|Room-3|1765700000002",
                                   "198.18.0.4|Room-4|1765700000003", "198.18.0.5|Room-5|1765700000004",
                                   "198.18.0.6|Room-6|1765700000005"};
        QCOMPARE(describe(store->records()), expected);
        // On disk before addRecord returned, in the stored form.
        QCOMPARE(readIpConnectData(),
                 QStringLiteral("198.18.0.2&Room-2&1765700000001^198.18.0.3&Room-3&1765700000002^"
                                "198.18.0.4&Room-4&1765700000003^198.18.0.5&Room-5&1765700000004^"
                                "198.18.0.6&Room-6&1765700000005"));
        // The first store is still alive here, so what the second one reads cannot depend on
        // anything written by a destructor.
        QScopedPointer<IPConnectHistoryStore> reread(makeStore());
        QCOMPARE(describe(reread->records()), expected);
    }

    void reAddedAddressMovesToTheEnd()
    {
        QScopedPointer<IPConnectHistoryStore> store(makeStore());
        store->addRecord("198.18.0.2", "Room-A");
        store->addRecord("198.18.0.3", "Room-B");
        store->addRecord("198.18.0.4", "Room-C");
        // The fourth addition, hence the time ending in 003. The entry takes the new name and
        // time, and its old place at the front is gone.
        store->addRecord("198.18.0.2", "Renamed");
        QCOMPARE(describe(store->records()),
                 (QStringList{"198.18.0.3|Room-B|1765700000001", "198.18.0.4|Room-C|1765700000002",
                              "198.18.0.2|Renamed|1765700000003"}));
        // Addresses compare exactly.
        store->addRecord("198.18.0.20", "Other");
        QCOMPARE(store->records().size(), 4);
    }

    void olderLongerListKeepsItsLength()
    {
        QStringList parts;
        for (int i = 1; i <= 7; ++i)
            parts.append(QStringLiteral("198.18.0.%1&Room-%1&%1").arg(i));
        // Written past the store, because addRecord could not build a list of seven from nothing.
        writeIpConnectData(parts.join('^'));
        QScopedPointer<IPConnectHistoryStore> store(makeStore());
        QCOMPARE(store->records().size(), 7);
        store->addRecord("198.18.1.1", "New");
        // One goes in at the end and one drops off the front: 7 stays 7 and is not cut down to
        // five.
        QCOMPARE(store->records().size(), 7);
        QCOMPARE(store->records().first().ip, QStringLiteral("198.18.0.2"));
        QCOMPARE(store->records().last().ip, QStringLiteral("198.18.1.1"));
    }

    void storedFormIsRead_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("records");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("one") << "198.18.0.2&Room-1&1710234900" << QStringList{"198.18.0.2|Room-1|1710234900"};
        // The first piece has two fields, "junk" has one, and the closing caret leaves an empty
        // piece. Just the third piece makes a record.
        QTest::newRow("too few pieces skipped, others kept") << "198.18.0.2&Room-1^junk^198.18.0.3&B&5^"
            << QStringList{"198.18.0.3|B|5"};
        QTest::newRow("bad time reads 0, extra pieces ignored") << "198.18.0.2&A&soon&x&y"
            << QStringList{"198.18.0.2|A|0"};
        // Three fields are enough even when the address and the name are empty.
        QTest::newRow("empty fields") << "&&7" << QStringList{"||7"};
        // General percent decoding would turn %41 into "A". It has to stay as written, as does the
        // lone % before the space.
        QTest::newRow("a % of an older file stays") << "198.18.0.2&100% sure %41&1" << QStringList{"198.18.0.2|100% sure %41|1"};
        // The hex digits of an escape may be lower case, as in %5e for the caret.
        QTest::newRow("escapes read back") << "198.18.0.2&R%26D%5eX%25&1" << QStringList{"198.18.0.2|R&D^X%|1"};
    }

    void storedFormIsRead()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, records);
        // Parses the string directly, without a settings file, so a failing row points at the
        // parsing alone.
        QCOMPARE(describe(IPConnectHistoryStore::string2List(stored)), records);
    }

    void namesSurviveTheSettingsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << QStringLiteral("R&D room");
        QTest::newRow("caret") << QStringLiteral("A^B^");
        // A name that already looks escaped: unless the % itself is escaped on writing, %26 would
        // come back as an ampersand.
        QTest::newRow("percent codes") << QStringLiteral("%26 and %5E and %");
        QTest::newRow("equals") << QStringLiteral("a=b");
        QTest::newRow("CJK") << QStringLiteral("会议室一号");
        QTest::newRow("line break") << QStringLiteral("Room\nTwo");
        QTest::newRow("INI syntax") << QStringLiteral("[other] ;x, \"y\" \\ #z");
    }

    void namesSurviveTheSettingsFile()
    {
        QFETCH(QString, name);
        {
            // The inner block destroys this store before the file is changed and read again. The
            // records on both sides of the tested name show whether a separator inside it spills
            // into its neighbours.
            QScopedPointer<IPConnectHistoryStore> store(makeStore());
            store->addRecord("198.18.0.2", "First");
            store->addRecord("198.18.0.3", name);
            store->addRecord("198.18.0.4", "Last");
        }
        // The temporary QSettings saves when it is destroyed at the end of this statement, so the
        // history value must also survive another key being saved to the same file.
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue("/other/after", "kept");
        QScopedPointer<IPConnectHistoryStore> reread(makeStore());
        QCOMPARE(describe(reread->records()),
                 (QStringList{"198.18.0.2|First|1765700000000", "198.18.0.3|" + name + "|1765700000001",
                              "198.18.0.4|Last|1765700000002"}));
    }

    void instanceIsOne()
    {
        QCOMPARE(IPConnectHistoryStore::instance(), IPConnectHistoryStore::instance());
    }
};

QTEST_MAIN(TestIpHistoryStore)
#include "tst_iphistorystore.moc"
