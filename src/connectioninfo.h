#ifndef CONNECTIONINFO_H
#define CONNECTIONINFO_H

#include <QString>

#include <mutex>

// The process-wide record of the current connection: this PC (the client) and the
// receiver (the hub). Every text field starts as "0" and keeps the last value written,
// also after a disconnect.
//
// Thread use: the GUI thread writes the fields; the cast session's thread reads the
// client fields while it builds its messages. Every getter and setter may be called from
// any thread: each holds the record's lock, and getters hand out copies.
class ConnectionInfo
{
public:
    ConnectionInfo();

    QString hubName() const;
    void setHubName(const QString& value);
    QString hubMac() const;
    void setHubMac(const QString& value);
    QString hubAccount() const;
    void setHubAccount(const QString& value);
    QString hubIPAddress() const;
    void setHubIPAddress(const QString& value);
    QString clientName() const;
    void setClientName(const QString& value);
    // Twelve hexadecimal digits, no separators.
    QString clientMac() const;
    void setClientMac(const QString& value);
    QString clientIPAddress() const;
    void setClientIPAddress(const QString& value);
    QString clientAccount() const;
    void setClientAccount(const QString& value);
    QString connectId() const;
    void setConnectId(const QString& value);
    // The receiver's screen rotation in degrees.
    int hubRotation() const;
    void setHubRotation(int value);

    QString toString() const;
    // The record as compact JSON, with errorTime as "error_client_time"; also logged.
    QString toJson(const QString& errorTime) const;

private:
    QString get(const QString& field) const;
    void set(QString& field, const QString& value);

    mutable std::mutex mutex;
    QString m_hubName;
    QString m_hubMac;
    QString m_hubAccount;
    QString m_hubIPAddress;
    QString m_clientName;
    QString m_clientMac;
    QString m_clientIPAddress;
    QString m_clientAccount;
    QString m_connectId;
    int m_hubRotation;
};

// The one record of the process; made before main runs, never freed.
extern ConnectionInfo* const connectionInfo;

#endif // CONNECTIONINFO_H
