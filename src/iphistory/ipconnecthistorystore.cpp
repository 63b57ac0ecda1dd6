/*
 * Keeps the recently used addresses in memory, oldest first, and saves them as one text. The
 * constructor loads the list through string2List; after that each addRecord changes it and writes
 * the whole list again through list2String. Entries are joined by "^" and their fields by "&", so
 * encodeField and decodeField keep these signs out of the addresses and names.
 */
#include "ipconnecthistorystore.h"

#include "QsLog.h"
#include "common.h"

#include <QDateTime>
#include <QStringList>

namespace {

const int kMaxRecords = 5;

QString encodeField(QString text)
{
    // The percent sign must go first: done last, it would turn the "%26" made from "&" into
    // "%2526".
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    text.replace(QLatin1Char('&'), QLatin1String("%26"));
    text.replace(QLatin1Char('^'), QLatin1String("%5E"));
    return text;
}

// Only the three escapes that encodeField writes are read back; any other "%" stays.
QString decodeField(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 2 < text.size()) {
            const QString code = text.mid(i + 1, 2).toUpper();
            if (code == QLatin1String("25") || code == QLatin1String("26") || code == QLatin1String("5E")) {
                out += code == QLatin1String("25") ? QLatin1Char('%')
                     : code == QLatin1String("26") ? QLatin1Char('&') : QLatin1Char('^');
                // Skips the two digits just read, so that "%2526" becomes "%26" and is not decoded
                // again to "&".
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

} // namespace

IPConnectHistoryStore* IPConnectHistoryStore::instance()
{
    // Made once, on first use, by whichever thread comes first; C++ guards the start-up.
    static IPConnectHistoryStore store;
    return &store;
}

// An empty clock falls back to the system time; passing one lets the caller decide the time
// stamps.
IPConnectHistoryStore::IPConnectHistoryStore(Clock clock)
    : clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    const QString stored = readIpConnectData();
    if (!stored.isEmpty())
        list = string2List(stored);
}

void IPConnectHistoryStore::addRecord(QString ip, QString name)
{
    IPConnectHistoryRecord record;
    record.name = name;
    record.ip = ip;
    record.time = clock();
    // An address is held once: its old entry goes and the new one joins the end as the newest.
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).ip == ip)
            list.removeAt(i);
    }
    list.append(record);
    // One at most: a longer list read from an older file keeps its length.
    if (list.size() > kMaxRecords)
        list.removeFirst();
    writeIpConnectData(list2String(list));
}

QList<IPConnectHistoryRecord> IPConnectHistoryStore::records() const
{
    return list;
}

QString IPConnectHistoryStore::list2String(const QList<IPConnectHistoryRecord>& list)
{
    QStringList parts;
    for (const IPConnectHistoryRecord& record : list) {
        // The address "a" with the name "b&c" and the time 1000 becomes "a&b%26c&1000".
        parts.append(encodeField(record.ip) + QLatin1Char('&') + encodeField(record.name) + QLatin1Char('&')
                     + QString::number(record.time));
    }
    const QString text = parts.join(QLatin1Char('^'));
    QLOG_DEBUG() << "list2String" << " string:" << text;
    return text;
}

QList<IPConnectHistoryRecord> IPConnectHistoryStore::string2List(const QString& text)
{
    QList<IPConnectHistoryRecord> records;
    // Splitting comes before decoding, so an escaped sign inside a field does not divide it.
    const QStringList parts = text.split(QLatin1Char('^'), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        const QStringList pieces = part.split(QLatin1Char('&'), Qt::KeepEmptyParts);
        // An empty name still counts as a piece, so "a&&1000" is accepted; a part with fewer than
        // three pieces is passed over.
        if (pieces.size() < 3)
            continue;
        IPConnectHistoryRecord record;
        record.ip = decodeField(pieces.at(0));
        record.name = decodeField(pieces.at(1));
        bool ok = false;
        record.time = pieces.at(2).toLongLong(&ok, 10);
        // An unreadable time does not cost the entry; it stays with time 0.
        if (!ok)
            record.time = 0;
        records.append(record);
    }
    return records;
}
