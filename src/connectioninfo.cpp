/*
 * Keeps the connection's fields behind one mutex. The text getters and setters go through get()
 * and set(), which lock for a single field, so two setters in a row are separate steps and a
 * reader may see the first without the second. toString() and toJson() lock once for all the
 * fields they gather and so give a picture of one moment.
 */
#include "connectioninfo.h"

#include "QsLog.h"

#include <QJsonDocument>
#include <QJsonObject>

// Other global objects must not use the pointer in their constructors, as the order in which
// source files set up their globals is not fixed. As no destructor runs at exit, threads still
// going then can keep using the record.
ConnectionInfo* const connectionInfo = new ConnectionInfo();

ConnectionInfo::ConnectionInfo()
    : m_hubName(QStringLiteral("0"))
    , m_hubMac(QStringLiteral("0"))
    , m_hubAccount(QStringLiteral("0"))
    , m_hubIPAddress(QStringLiteral("0"))
    , m_clientName(QStringLiteral("0"))
    , m_clientMac(QStringLiteral("0"))
    , m_clientIPAddress(QStringLiteral("0"))
    , m_clientAccount(QStringLiteral("0"))
    , m_connectId(QStringLiteral("0"))
    , m_hubRotation(0)
{
}

QString ConnectionInfo::get(const QString& field) const
{
    // The field comes in by reference so that it is read only here, under the lock; passed by
    // value it would be copied before the lock was taken. The returned copy is made before the
    // guard lets go.
    std::lock_guard<std::mutex> lock(mutex);
    return field;
}

void ConnectionInfo::set(QString& field, const QString& value)
{
    // Swapped in under the lock (inline code, so the race detector sees every access);
    // the old text is released after the lock, in `replacement`.
    QString replacement(value);
    std::lock_guard<std::mutex> lock(mutex);
    field.swap(replacement);
}

QString ConnectionInfo::hubName() const { return get(m_hubName); }
void ConnectionInfo::setHubName(const QString& value) { set(m_hubName, value); }
QString ConnectionInfo::hubMac() const { return get(m_hubMac); }
void ConnectionInfo::setHubMac(const QString& value) { set(m_hubMac, value); }
QString ConnectionInfo::hubAccount() const { return get(m_hubAccount); }
void ConnectionInfo::setHubAccount(const QString& value) { set(m_hubAccount, value); }
QString ConnectionInfo::hubIPAddress() const { return get(m_hubIPAddress); }
void ConnectionInfo::setHubIPAddress(const QString& value) { set(m_hubIPAddress, value); }
QString ConnectionInfo::clientName() const { return get(m_clientName); }
void ConnectionInfo::setClientName(const QString& value) { set(m_clientName, value); }
QString ConnectionInfo::clientMac() const { return get(m_clientMac); }
void ConnectionInfo::setClientMac(const QString& value) { set(m_clientMac, value); }
QString ConnectionInfo::clientIPAddress() const { return get(m_clientIPAddress); }
void ConnectionInfo::setClientIPAddress(const QString& value) { set(m_clientIPAddress, value); }
QString ConnectionInfo::clientAccount() const { return get(m_clientAccount); }
void ConnectionInfo::setClientAccount(const QString& value) { set(m_clientAccount, value); }
QString ConnectionInfo::connectId() const { return get(m_connectId); }
void ConnectionInfo::setConnectId(const QString& value) { set(m_connectId, value); }

int ConnectionInfo::hubRotation() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return m_hubRotation;
}

void ConnectionInfo::setHubRotation(int value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Stored as given: 360 stays 360 and is not brought down to 0.
    m_hubRotation = value;
}

QString ConnectionInfo::toString() const
{
    // The fields are read directly, since std::mutex is not recursive and a getter called from
    // here would lock it a second time.
    std::lock_guard<std::mutex> lock(mutex);
    return QStringLiteral("hubName: ") + m_hubName + QStringLiteral(" hubMac: ") + m_hubMac
        + QStringLiteral(" hubIPAddress: ") + m_hubIPAddress + QStringLiteral(" hubAccount: ") + m_hubAccount
        + QStringLiteral(" clientName: ") + m_clientName + QStringLiteral(" clientMac: ") + m_clientMac
        + QStringLiteral(" clientIPAddress: ") + m_clientIPAddress
        + QStringLiteral(" clientAccount ") + m_clientAccount;
}

QString ConnectionInfo::toJson(const QString& errorTime) const
{
    QJsonObject object;
    {
        // Held only while the fields are collected, so that turning them into text and logging
        // them do not keep other threads waiting.
        std::lock_guard<std::mutex> lock(mutex);
        object.insert(QStringLiteral("clientName"), m_clientName);
        object.insert(QStringLiteral("clientMac"), m_clientMac);
        object.insert(QStringLiteral("clientIPAddress"), m_clientIPAddress);
        object.insert(QStringLiteral("clientAccount"), m_clientAccount);
        object.insert(QStringLiteral("hubName"), m_hubName);
        object.insert(QStringLiteral("hubMac"), m_hubMac);
        object.insert(QStringLiteral("hubAccount"), m_hubAccount);
        object.insert(QStringLiteral("hubIPAddress"), m_hubIPAddress);
    }
    object.insert(QStringLiteral("error_client_time"), errorTime);
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QLOG_DEBUG() << "JSON: " << json;
    return QString::fromUtf8(json);
}
