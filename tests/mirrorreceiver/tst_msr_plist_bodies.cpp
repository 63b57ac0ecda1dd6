// SETUP and TEARDOWN bodies that libplist cannot be trusted to read (nested far too deep,
// unfolding without bound into nodes or into copies of shared data, a broken object table)
// are answered as bodies that are no
// property list, with a log line, and the connection goes on; a body nested right up to
// the bound is still served.
#include "bplist_check.h"
#include "bplistwriter.h"
#include "msrtestserver.h"
#include "plistvariant.h"

#include <QtTest>

#include <memory>

namespace {

const QByteArray kJack = "Apple-Jack-Status: connected; type=analog\r\n";

QByteArray request(const QByteArray& method, int cseq, const QByteArray& body)
{
    return method + " rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: " + QByteArray::number(cseq) +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// {"streams": [{"type": 110, "extra": [[...[1]...]]}]}: three levels and `extra` more.
QByteArray mirrorSetupNested(int extra)
{
    QVariant value = 1;
    for (int i = 0; i < extra; ++i)
        value = QVariantList{value};
    const QVariantMap stream{{"type", 110}, {"extra", value}};
    return toBinaryPlist(QVariantMap{{"streams", QVariantList{stream}}});
}

} // namespace

class TestMsrPlistBodies : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> server;
    LogLines log;

private slots:
    void init()
    {
        server.reset(new TestServer());
        QVERIFY(server->port != 0);
        log.clear();
        msr_set_log_callback(server->msr, LogLines::sink, &log);
    }
    void cleanup() { server.reset(); }

    void refusedBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("SETUP, 200000 nested arrays") << QByteArray("SETUP") << bplist::nestedArrays(200000)
                                                      << "nested too deep";
        QTest::newRow("SETUP, 200000 nested dictionaries") << QByteArray("SETUP") << bplist::nestedDicts(200000)
                                                            << "nested too deep";
        QTest::newRow("SETUP, one past the bound") << QByteArray("SETUP") << mirrorSetupNested(BPLIST_MAX_DEPTH - 2)
                                                   << "nested too deep";
        QTest::newRow("SETUP, shared fan-out") << QByteArray("SETUP") << bplist::sharedFanout(8, 64)
                                               << "too many nodes";
        // One data object held 8000 times: 1.9 GB and 33 GB once libplist has copied it.
        const QString tooManyBytes = "too many bytes of text and data";
        QTest::newRow("SETUP of 266 KB, data shared")
            << QByteArray("SETUP") << bplist::flatShared(8000, bplist::data(QByteArray(234000, 'x'))) << tooManyBytes;
        QTest::newRow("TEARDOWN of 4 MiB, data shared")
            << QByteArray("TEARDOWN")
            << bplist::flatShared(8000, bplist::data(QByteArray(4 * 1024 * 1024 - 40000, 'x'))) << tooManyBytes;
        QTest::newRow("TEARDOWN, 200000 nested mixed") << QByteArray("TEARDOWN") << bplist::nestedMixed(200000)
                                                        << "nested too deep";
        QTest::newRow("TEARDOWN, mirror one past the bound")
            << QByteArray("TEARDOWN") << mirrorSetupNested(BPLIST_MAX_DEPTH - 2) << "nested too deep";
    }
    void refusedBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        RtspClient client(server->port);
        client.send(request(method, 7, body));
        // As for a body that is no property list: a SETUP gets its Session header and no
        // body; a TEARDOWN is of no stream type, so nothing closes.
        const QByteArray session = method == "SETUP" ? "Session: ECCFFBAC\r\n" : "";
        QCOMPARE(client.reply(20000), "RTSP/1.0 200 OK\r\nCSeq: 7\r\n" + kJack + session + "\r\n");
        QCOMPARE(CallRecord::instance().take(), QStringList());
        QVERIFY2(log.joined().contains(QString("Body of %1 bytes read as no property list: %2").arg(body.size()).arg(reason)),
                 qPrintable(log.joined()));
        client.send("OPTIONS * RTSP/1.0\r\nCSeq: 8\r\n\r\n");
        QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 8\r\n"));
        QCOMPARE(CallRecord::instance().take(), QStringList{"heart(127.0.0.1)"});
    }

    void bodyAtTheBoundIsServed()
    {
        RtspClient client(server->port);
        client.send(request("SETUP", 9, mirrorSetupNested(BPLIST_MAX_DEPTH - 3)));
        const QByteArray reply = client.reply();
        QVERIFY2(reply.startsWith("RTSP/1.0 200 OK\r\nCSeq: 9\r\n" + kJack + "Session: ECCFFBAC\r\nContent-Length: "),
                 reply.constData());
        QCOMPARE(CallRecord::instance().take(), (QStringList{"setStreamType(127.0.0.1,,0,0,0,0)", "setup(127.0.0.1)"}));
        QVERIFY(!log.joined().contains("read as no property list"));
    }
};

QTEST_GUILESS_MAIN(TestMsrPlistBodies)
#include "tst_msr_plist_bodies.moc"
