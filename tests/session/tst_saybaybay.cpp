// The goodbye sender: the exact bytes a listening receiver gets, and a quick end when
// nothing listens. Each test uses its own random 127.x.y.z address, since the command
// port is fixed.
#include "desktop_saybaybay.h"
#include "scriptedpeer.h"

#include <QElapsedTimer>
#include <QtTest>

class TestSaybaybay : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheGoodbyeOnce()
    {
        const QByteArray address = ScriptedPeer::randomLoopbackAddress();
        ScriptedPeer peer({}, true, address.constData(), Desktop_saybaybay::Port);
        QVERIFY2(peer.port() == Desktop_saybaybay::Port, "cannot listen on the command port");

        Desktop_saybaybay sender;
        sender.setIp(QString::fromLatin1(address));
        sender.start();
        sender.stop();
        // stop() returns after the body: the goodbye has been written and the socket closed.
        QTRY_COMPARE_WITH_TIMEOUT(peer.request(), QByteArray("sayByebye\r\n1\r\n\r\n"), 3000);
        QCOMPARE(peer.connections(), 1);
    }

    void nothingListeningEndsWithoutWaiting()
    {
        const QByteArray address = ScriptedPeer::randomLoopbackAddress();
        Desktop_saybaybay sender;
        sender.setIp(QString::fromLatin1(address));
        QElapsedTimer clock;
        clock.start();
        sender.start();
        sender.stop();
        // A refused connection ends the body at once; only a receiver that never answers
        // uses up the 4000 ms (a busy machine may take a second or two to start the thread).
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void neverStartedStopsAtOnce()
    {
        // The main window's destructor: stop() and delete on a sender that never ran.
        QElapsedTimer clock;
        clock.start();
        auto* sender = new Desktop_saybaybay;
        sender->setIp(QStringLiteral("198.18.0.2"));
        sender->stop();
        delete sender;
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSaybaybay)
#include "tst_saybaybay.moc"
