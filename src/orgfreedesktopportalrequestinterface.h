#ifndef ORGFREEDESKTOPPORTALREQUESTINTERFACE_H
#define ORGFREEDESKTOPPORTALREQUESTINTERFACE_H

#include <QDBusAbstractInterface>
#include <QDBusPendingReply>
#include <QVariantMap>

// Proxy of one request object of the desktop portal ("org.freedesktop.portal.Request"):
// the portal answers a call through the Response signal of that object.
class OrgFreedesktopPortalRequestInterface : public QDBusAbstractInterface
{
    Q_OBJECT
public:
    static const char* staticInterfaceName() { return "org.freedesktop.portal.Request"; }

    OrgFreedesktopPortalRequestInterface(const QString& service, const QString& path,
                                         const QDBusConnection& connection,
                                         QObject* parent = nullptr);

signals:
    void Response(uint response, const QVariantMap& results);

public slots:
    // Asks the portal to end the request; asynchronous, no value.
    QDBusPendingReply<> Close();
};

#endif // ORGFREEDESKTOPPORTALREQUESTINTERFACE_H
