/*
 * Keeps records in a list, with a hash from address to list position, so a repeat replaces its
 * record in place. keep() checks no bound itself and relies on admits().
 */
#include "discoverybatch.h"

DiscoveryBatch::DiscoveryBatch(int maxAddresses, qint64 maxBytes)
    : maxAddresses(maxAddresses)
    , maxBytes(maxBytes)
{
}

bool DiscoveryBatch::admits(const QString& ip, qint64 bytes) const
{
    const auto known = kept.constFind(ip);
    if (known == kept.constEnd())
        return kept.size() < maxAddresses && keptBytes + bytes <= maxBytes;
    // With maxBytes 1000 and 900 kept, an address holding 300 may bring up to 400.
    return keptBytes - known->bytes + bytes <= maxBytes;
}

void DiscoveryBatch::keep(const desktop_device& record, qint64 bytes)
{
    const auto known = kept.find(record.ip);
    if (known == kept.end()) {
        // Positions stay valid because records leave only all together, in take().
        kept.insert(record.ip, Kept{int(records.size()), bytes});
        records.append(record);
        keptBytes += bytes;
        return;
    }
    keptBytes += bytes - known->bytes;
    known->bytes = bytes;
    records[known->index] = record;
}

bool DiscoveryBatch::isEmpty() const
{
    return records.isEmpty();
}

QList<desktop_device>* DiscoveryBatch::take()
{
    auto* list = new QList<desktop_device>(records);
    records.clear();
    kept.clear();
    keptBytes = 0;
    return list;
}
