#ifndef IPCONNECTHISTORYRECORD_H
#define IPCONNECTHISTORYRECORD_H

#include <QString>

// One remembered address: where this PC started a connection, the receiver's name, and when
// (milliseconds since the Unix epoch).
struct IPConnectHistoryRecord
{
    QString name;
    QString ip;
    qint64 time = 0;
};

#endif // IPCONNECTHISTORYRECORD_H
