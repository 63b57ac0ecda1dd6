// The connection record: its first values, its text forms, and readers on another thread
// while the GUI thread replaces the fields (run under TSan too).
#include "connectioninfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Getters are const, so the table can also read through a pointer to a const record, as
// freshRecordReadsZero does.
typedef QString (ConnectionInfo::*Getter)() const;
typedef void (ConnectionInfo::*Setter)(const QString&);

struct TextField
{
    const char* name;
    Getter get;
    Setter set;
};

// Table behind the loops below: a text field with no row here is not checked by them. The rotation
// is an int and fits neither pointer type, so each test handles it separately.
const TextField kTextFields[] = {
    {"hubName", &ConnectionInfo::hubName, &ConnectionInfo::setHubName},
    {"hubMac", &ConnectionInfo::hubMac, &ConnectionInfo::setHubMac},
    {"hubAccount", &ConnectionInfo::hubAccount, &ConnectionInfo::setHubAccount},
    {"hubIPAddress", &ConnectionInfo::hubIPAddress, &ConnectionInfo::setHubIPAddress},
    {"clientName", &ConnectionInfo::clientName, &ConnectionInfo::setClientName},
    {"clientMac", &ConnectionInfo::clientMac, &ConnectionInfo::setClientMac},
    {"clientIPAddress", &ConnectionInfo::clientIPAddress, &ConnectionInfo::setClientIPAddress},
    {"clientAccount", &ConnectionInfo::clientAccount, &ConnectionInfo::setClientAccount},
    {"connectId", &ConnectionInfo::connectId, &ConnectionInfo::setConnectId},
};

} // namespace

class TestConnectionInfo : public QObject
{
    Q_OBJECT

private slots:
    void freshRecordReadsZero()
    {
        ConnectionInfo record;
        // The shared connectionInfo is checked beside a new local record. The other tests change
        // only their own local records, so it still holds its first values whatever order they run
        // in.
        for (const ConnectionInfo* info : {&record, connectionInfo}) {
            // QVERIFY2 takes a message, so a failure inside the loop names the field.
            for (const TextField& field : kTextFields)
                QVERIFY2((info->*field.get)() == QLatin1String("0"), field.name);
            QCOMPARE(info->hubRotation(), 0);
        }
        QCOMPARE(record.toString(),
                 QStringLiteral("hubName: 0 hubMac: 0 hubIPAddress: 0 hubAccount: 0 clientName: 0 "
                                "clientMac: 0 clientIPAddress: 0 clientAccount 0"));
    }

    // Each setter reaches its own field and no other.
    void settersKeepTheirFields()
    {
        ConnectionInfo record;
        // Every field gets a different text, and all are written before any is read. If setHubMac
        // wrote into hubName, hubName would read back "value of hubMac" or hubMac would still be
        // "0".
        for (const TextField& field : kTextFields)
            (record.*field.set)(QStringLiteral("value of ") + QLatin1String(field.name));
        record.setHubRotation(90);
        for (const TextField& field : kTextFields)
            QCOMPARE((record.*field.get)(), QStringLiteral("value of ") + QLatin1String(field.name));
        QCOMPARE(record.hubRotation(), 90);
        QCOMPARE(record.toString(),
                 QStringLiteral("hubName: value of hubName hubMac: value of hubMac hubIPAddress: value of "
                                "hubIPAddress hubAccount: value of hubAccount clientName: value of clientName "
                                "clientMac: value of clientMac clientIPAddress: value of clientIPAddress "
                                "clientAccount value of clientAccount"));
    }

    void jsonForm()
    {
        ConnectionInfo record;
        // The quotes in the name force escaping: each one must appear as \" in the JSON text.
        record.setClientName("Desk \"7\"");
        const QString json = record.toJson("2024-03-12 09:15:00");
        // The whole string is compared, so compact spacing and alphabetical keys are part of the
        // check. Fields never set appear as "0", and the argument comes out under
        // error_client_time.
        QCOMPARE(json, QStringLiteral("{\"clientAccount\":\"0\",\"clientIPAddress\":\"0\",\"clientMac\":\"0\","
                                      "\"clientName\":\"Desk \\\"7\\\"\",\"error_client_time\":\"2024-03-12 09:15:00\","
                                      "\"hubAccount\":\"0\",\"hubIPAddress\":\"0\",\"hubMac\":\"0\",\"hubName\":\"0\"}"));
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        // Eight text fields plus error_client_time make nine; connectId is not among them. Text
        // that failed to parse would give an empty object and a size of 0.
        QCOMPARE(object.size(), 9);
        QCOMPARE(object.value("clientName").toString(), QStringLiteral("Desk \"7\""));
    }

    // One thread replaces the fields, as the GUI thread does when it records a connection,
    // while others read them, as the cast session does: every read is a whole value.
    void concurrentAccess()
    {
        ConnectionInfo record;
        // The two values differ in length, 200 and 240 characters, and in content, so a mixture of
        // them equals neither.
        const QString first = QStringLiteral("198.18.0.1").repeated(20);
        const QString second = QStringLiteral("a4bb6d0e5c21").repeated(20);
        std::atomic<bool> done{false};
        // Readers only count bad values, because a QCOMPARE inside the lambda would return from
        // the lambda alone. The test thread checks the total after the joins.
        std::atomic<int> badReads{0};

        std::thread writer([&] {
            for (int i = 0; i < 20000; ++i) {
                // Even rounds write second with 180, odd rounds first with 90.
                const QString& value = (i % 2) ? first : second;
                for (const TextField& field : kTextFields)
                    (record.*field.set)(value);
                record.setHubRotation(i % 2 ? 90 : 180);
            }
            done = true;
        });
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back([&] {
                while (!done.load()) {
                    for (const TextField& field : kTextFields) {
                        const QString value = (record.*field.get)();
                        // "0" is allowed because a reader can get in before the first write.
                        if (value != first && value != second && value != QLatin1String("0"))
                            ++badReads;
                    }
                    // Checked apart from the texts: the writer sets one field per call, so new
                    // texts beside the previous rotation are normal.
                    const int rotation = record.hubRotation();
                    if (rotation != 0 && rotation != 90 && rotation != 180)
                        ++badReads;
                    // The result is dropped; the call is there to read the fields while the writer
                    // replaces them.
                    record.toString();
                }
            });
        }
        // The lambdas hold references to locals of this function, so every thread must end before
        // it returns. The readers leave their loop once the writer has set done.
        writer.join();
        for (std::thread& reader : readers)
            reader.join();
        QCOMPARE(badReads.load(), 0);
        // The last round is i = 19999, which is odd, so first is what remains.
        QCOMPARE(record.clientMac(), first);
    }
};

QTEST_GUILESS_MAIN(TestConnectionInfo)
#include "tst_connectioninfo.moc"
