#ifndef TESTUTIL_LOOPBACK_H
#define TESTUTIL_LOOPBACK_H

// Loopback addresses for tests whose component talks to a fixed port (the receiver's
// ports are part of the protocol): the test takes the port on an address of 127.0.0.0/8
// that nobody else uses, so two suites running at once never meet.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>

namespace testutil {

// A random address of 127.0.0.0/8 outside 127.0.0.0/16 (where the usual fixed addresses
// live): with 16 million of them two suites practically never draw the same one.
inline QString randomLoopbackAddress()
{
    QRandomGenerator* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(1, 255));
}

// Makes server listen on port of a free random loopback address; returns that address, or
// an empty text after 50 addresses that were all taken.
inline QString listenOnFreeLoopback(QTcpServer& server, quint16 port)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString address = randomLoopbackAddress();
        if (server.listen(QHostAddress(address), port))
            return address;
    }
    return QString();
}

} // namespace testutil

#endif // TESTUTIL_LOOPBACK_H
