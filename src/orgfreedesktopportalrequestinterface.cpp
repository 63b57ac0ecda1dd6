/*
 * Binds a D-Bus proxy to one portal request object; Close sends its call and returns a pending
 * reply without waiting.
 */
#include "orgfreedesktopportalrequestinterface.h"

OrgFreedesktopPortalRequestInterface::OrgFreedesktopPortalRequestInterface(
    const QString& service, const QString& path, const QDBusConnection& connection,
    QObject* parent)
    : QDBusAbstractInterface(service, path, staticInterfaceName(), connection, parent)
{
}

QDBusPendingReply<> OrgFreedesktopPortalRequestInterface::Close()
{
    return asyncCall(QStringLiteral("Close"));
}
