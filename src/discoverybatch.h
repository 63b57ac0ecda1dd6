#pragma once

#include "desktop_device.h"

#include <QHash>
#include <QList>
#include <QString>

// The records one read of discovery hands on: one per sender address, from its newest reply,
// for at most a given number of addresses and bytes of the datagrams they came from. Replies
// come from any number of forged addresses, and every record costs the window that shows it:
// what would pass either bound is left out. A reply is checked before it is parsed, so that
// what is left out costs no parsing.
//
// Threads: one at a time (discovery's thread).
class DiscoveryBatch
{
public:
    DiscoveryBatch(int maxAddresses, qint64 maxBytes);

    // Whether a reply of `bytes` bytes from this address would be kept: a newer reply of an
    // address already kept replaces its record and its bytes.
    bool admits(const QString& ip, qint64 bytes) const;
    // Keeps the record of a reply that admits() allowed just before, as its address's record.
    void keep(const desktop_device& record, qint64 bytes);

    bool isEmpty() const;
    // The records in the order their addresses first came, as a heap list that the caller
    // owns; the batch is empty afterwards.
    QList<desktop_device>* take();

private:
    struct Kept {
        int index; // in records
        qint64 bytes;
    };

    int maxAddresses;
    qint64 maxBytes;
    QList<desktop_device> records;
    QHash<QString, Kept> kept;
    qint64 keptBytes = 0;
};
