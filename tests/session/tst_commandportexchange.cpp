// One exchange per connection against a scripted peer: the request bytes on the wire,
// replies in one or several segments, late replies, closed and missing peers.
#include "commandportexchange.h"
#include "scriptedpeer.h"

#include <QElapsedTimer>
#include <QtTest>

using Segments = QList<ScriptedPeer::Segment>;
// Declaring the element type is enough for Segments to serve as a test data column: Qt registers a
// QList of a declared type by itself.
Q_DECLARE_METATYPE(ScriptedPeer::Segment)

class TestCommandPortExchange : public QObject
{
    Q_OBJECT

private slots:
    void serverInfo_data()
    {
        QTest::addColumn<Segments>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("feature");
        QTest::newRow("one segment") << Segments{{0, "{\"name\":\"Room-1\",\"feature\":\"100040\"}"}} << true << "100040";
        // Only a JSON string is a feature text: a bare number reads as none.
        QTest::newRow("unquoted feature") << Segments{{0, "{\"name\":\"Room-1\",\"feature\":240}"}} << true << "";
        // The cut falls inside the name's value, so the first part is no complete reply and the
        // exchange has to read on through the 300 ms gap.
        QTest::newRow("split across segments")
            << Segments{{0, "{\"name\":\"Ro"}, {300, "om-1\",\"feature\":\"40\"}"}} << true << "40";
        // A line end after the closing brace is accepted, while the xx of the next row spoils an
        // otherwise valid object.
        QTest::newRow("three segments and CR LF")
            << Segments{{0, "{"}, {150, "\"name\":\"Room-1\","}, {150, "\"feature\":\"0\"}\r\n"}} << true << "0";
        QTest::newRow("trailing junk") << Segments{{0, "{\"name\":\"Room-1\",\"feature\":\"40\"}xx"}} << false << "";
        QTest::newRow("not JSON") << Segments{{0, "ERROR\r\n"}} << false << "";
        // With no segments the peer closes once it has the request, so the end of the stream
        // decides the result.
        QTest::newRow("closed without reply") << Segments{} << false << "";
    }

    void serverInfo()
    {
        QFETCH(Segments, reply);
        QFETCH(bool, ok);
        QFETCH(QString, feature);
        ScriptedPeer peer(reply);
        CommandPortExchange exchange("127.0.0.1", peer.port());
        QString name, gotFeature;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(exchange.serverInfo(&name, &gotFeature), ok);
        QVERIFY(timer.elapsed() < 3000); // the peer closes, so nobody waits for the time-out
        // Reading the request here needs no wait: the peer replies or closes only after it has
        // recorded everything sent.
        QCOMPARE(peer.request(), QByteArray("getServerInfo\r\n1\r\n\r\n"));
        // The feature column counts for successful rows only; in the failing ones it is a filler.
        if (ok) {
            QCOMPARE(name, QStringLiteral("Room-1"));
            QCOMPARE(gotFeature, feature);
        }
    }

    // A reply that parses ends the read at once, although the receiver keeps the line open.
    void completeReplyDoesNotWaitForClose()
    {
        // The false keeps the connection open until the peer is destroyed, so the end of the
        // stream cannot be what finishes this read.
        ScriptedPeer peer({{0, "{\"name\":\"R\",\"feature\":\"40\"}"}}, false);
        CommandPortExchange exchange("127.0.0.1", peer.port());
        QString name, feature;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(exchange.serverInfo(&name, &feature));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // The reply comes at twice the time-out: a busy machine that gives up late still gives up
    // before it.
    void lateReplyTimesOut()
    {
        ScriptedPeer peer({{8000, "{\"name\":\"R\",\"feature\":\"40\"}"}}, false);
        CommandPortExchange exchange("127.0.0.1", peer.port());
        QString name, feature;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!exchange.serverInfo(&name, &feature));
        // The lower bound shows that the exchange really waited, with 100 ms of slack below its 4
        // s time-out; the upper one shows that it gave up before the reply at 8 s.
        QVERIFY2(timer.elapsed() >= 3900 && timer.elapsed() < 7000, qPrintable(QString::number(timer.elapsed())));
    }

    void noListener()
    {
        // One exchange object serves three calls in a row, each failing on its own. They share one
        // clock and together must stay below a single 4 s time-out, so a refused connection has to
        // be reported without waiting. For passwordConfig() the failure value is -1, distinct from
        // the answers 0 and 1.
        CommandPortExchange exchange("127.0.0.1", ScriptedPeer::unusedPort());
        QString name, feature;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!exchange.serverInfo(&name, &feature));
        QVERIFY(!exchange.checkPassword("AB12"));
        QCOMPARE(exchange.passwordConfig(), -1);
        QVERIFY(timer.elapsed() < 4000);
    }

    void checkPassword_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Segments>("reply");
        QTest::addColumn<bool>("accepted");
        // The exact bytes expected on the wire; an empty value means that not even a connection
        // may be made.
        QTest::addColumn<QByteArray>("sent");
        const QByteArray ab12("CHECKPASSWORD\r\nAB12\r\n\r\n");
        QTest::newRow("success") << "AB12" << Segments{{0, "success"}} << true << ab12;
        // The first part, "suc", must not be taken as a refusal; the verdict waits for the rest
        // 300 ms later.
        QTest::newRow("success split") << "AB12" << Segments{{0, "suc"}, {300, "cess\r\n"}} << true << ab12;
        QTest::newRow("refused") << "AB12" << Segments{{0, "fail"}} << false << ab12;
        QTest::newRow("no reply") << "AB12" << Segments{} << false << ab12;
        // The peer would answer success, so a false result can only come from the code being
        // rejected before sending.
        QTest::newRow("line break in code: nothing sent") << "AB\r\nX" << Segments{{0, "success"}} << false << QByteArray();
    }

    void checkPassword()
    {
        QFETCH(QString, code);
        QFETCH(Segments, reply);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, sent);
        ScriptedPeer peer(reply);
        CommandPortExchange exchange("127.0.0.1", peer.port());
        QCOMPARE(exchange.checkPassword(code), accepted);
        if (sent.isEmpty()) {
            // The peer polls its listener every 20 ms, so 300 ms give it ample time to count a
            // connection, had one been made. Without the wait, a count of 0 could merely mean that
            // it had not looked yet.
            QTest::qWait(300);
            QCOMPARE(peer.connections(), 0);
        } else {
            QCOMPARE(peer.request(), sent);
        }
    }

    void passwordConfig()
    {
        {
            // Each block has its own peer, since a peer serves just one connection.
            ScriptedPeer peer({{0, "password"}});
            QCOMPARE(CommandPortExchange("127.0.0.1", peer.port()).passwordConfig(), 1);
            QCOMPARE(peer.request(), QByteArray("GETPASSWORDCONFIG\r\nmirava\r\n\r\n"));
        }
        {
            ScriptedPeer peer({{0, "open"}});
            QCOMPARE(CommandPortExchange("127.0.0.1", peer.port()).passwordConfig(), 0);
        }
    }

    void replyIsBounded()
    {
        // The flood is twice the limit and the peer does not close after it. The exchange must
        // report Replied, although the text holds no "success", and keep exactly MaxReplyBytes,
        // discarding what lies beyond.
        const QByteArray flood(CommandPortExchange::MaxReplyBytes * 2, 'x');
        ScriptedPeer peer({{0, flood}}, false);
        CommandPortExchange exchange("127.0.0.1", peer.port());
        QCOMPARE(exchange.run("x\r\n", 2000, 4000, &ServerTextCommand::isPasswordAccepted), CommandPortExchange::Replied);
        QCOMPARE(exchange.reply().size(), CommandPortExchange::MaxReplyBytes);
    }
};

QTEST_GUILESS_MAIN(TestCommandPortExchange)
#include "tst_commandportexchange.moc"
