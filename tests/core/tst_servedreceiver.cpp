// The receiver the mirror receiver serves: only the address set, never a peer when none is,
// whatever text the setter or the servers hand over.
#include "servedreceiver.h"

#include <QtTest>

class TestServedReceiver : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheReceiverSet_data()
    {
        QTest::addColumn<QString>("served"); // null: serveNone
        QTest::addColumn<QByteArray>("peer"); // null: a null pointer
        QTest::addColumn<bool>("expected");
        QTest::newRow("the receiver") << "198.18.0.2" << QByteArray("198.18.0.2") << true;
        QTest::newRow("another address") << "198.18.0.2" << QByteArray("198.18.0.20") << false;
        QTest::newRow("the address and more") << "198.18.0.2" << QByteArray("198.18.0.2 ") << false;
        QTest::newRow("empty peer") << "198.18.0.2" << QByteArray("") << false;
        QTest::newRow("no peer") << "198.18.0.2" << QByteArray() << false;
        QTest::newRow("nobody served") << QString() << QByteArray("198.18.0.2") << false;
        QTest::newRow("nobody, a peer of zeros") << QString() << QByteArray("0.0.0.0") << false;
        QTest::newRow("zeros served") << "0.0.0.0" << QByteArray("0.0.0.0") << false;
        QTest::newRow("not an address") << "Room-1" << QByteArray("0.0.0.0") << false;
        QTest::newRow("an IPv6 address") << "::1" << QByteArray("0.0.0.0") << false;
    }
    void onlyTheReceiverSet()
    {
        QFETCH(QString, served);
        QFETCH(QByteArray, peer);
        QFETCH(bool, expected);
        // What an earlier connection left must not count.
        ServedReceiver::serve(QStringLiteral("198.18.0.99"));
        if (served.isNull())
            ServedReceiver::serveNone();
        else
            ServedReceiver::serve(served);
        QCOMPARE(ServedReceiver::isServed(peer.isNull() ? nullptr : peer.constData()), expected);
    }
};

QTEST_GUILESS_MAIN(TestServedReceiver)
#include "tst_servedreceiver.moc"
