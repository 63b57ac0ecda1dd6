#ifndef IPCONNECTHISTORYSTORE_H
#define IPCONNECTHISTORYSTORE_H

#include "ipconnecthistoryrecord.h"

#include <QList>

#include <functional>

// The last five addresses this PC started a connection to (not by pincode), oldest first,
// kept in "/other/ipConnectData" as "ip&name&time" records joined by "^". Inside a field,
// "%", "&" and "^" are written as "%25", "%26" and "%5E", so that any receiver name comes
// back whole; texts without those characters are stored exactly as before.
//
// Threads: instance() from any thread; everything else on the GUI thread.
class IPConnectHistoryStore
{
public:
    typedef std::function<qint64()> Clock;

    // The process-wide store, read from the settings file on the first call.
    static IPConnectHistoryStore* instance();

    // Reads the settings file now; clock gives the time of new records (ms since the
    // epoch). instance() uses the wall clock; tests make their own stores.
    explicit IPConnectHistoryStore(Clock clock = nullptr);

    // Drops any older record of ip, appends the new one, drops the oldest beyond five and
    // writes the store before it returns.
    void addRecord(QString ip, QString name);
    QList<IPConnectHistoryRecord> records() const;

    static QString list2String(const QList<IPConnectHistoryRecord>& list);
    static QList<IPConnectHistoryRecord> string2List(const QString& text);

private:
    QList<IPConnectHistoryRecord> list;
    Clock clock;
};

#endif // IPCONNECTHISTORYSTORE_H
