#include "runtimeconfig.h"

#include "common.h"

#include <QDebug>
#include <QHostInfo>
#include <QTextCodec>

const char RuntimeConfig::routingProbeAddress[] = "8.8.8.8";
const char RuntimeConfig::unknown[] = "UNKNOWN IP";

namespace {

// "ip" answers in the system's encoding; the systems this client targets use GBK, which
// is ASCII for everything read here. Without that codec, UTF-8 reads the same.
QString runIp(const QStringList& arguments)
{
    const QByteArray output = runProgram(QStringLiteral("ip"), arguments, -1);
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    return codec ? codec->toUnicode(output) : QString::fromUtf8(output);
}

} // namespace

QString RuntimeConfig::ipAddressFromRoute(const QString& routeOutput)
{
    const QStringList pieces = routeOutput.split(QStringLiteral("src "), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return QLatin1String(unknown);
    const QStringList rest = pieces.at(1).split(QStringLiteral(" \n"), Qt::SkipEmptyParts);
    if (rest.isEmpty())
        return QLatin1String(unknown);
    QString address = rest.first();
    // Current "ip" versions print " uid" and the user's number after the source address.
    const int uid = address.indexOf(QLatin1String(" uid"));
    if (uid >= 0)
        address.truncate(uid);
    return address.isEmpty() ? QString(QLatin1String(unknown)) : address;
}

QString RuntimeConfig::macAddressFromLinks(const QString& linkOutput)
{
    const QStringList pieces = linkOutput.split(QStringLiteral("link/ether "), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return QLatin1String(unknown);
    const QStringList rest = pieces.at(1).split(QStringLiteral(" brd"), Qt::SkipEmptyParts);
    return rest.isEmpty() ? QString(QLatin1String(unknown)) : rest.first();
}

QString RuntimeConfig::ipAddress() const
{
    const QString result = ipAddressFromRoute(
        runIp({QStringLiteral("route"), QStringLiteral("get"), QLatin1String(routingProbeAddress)}));
    qDebug() << "RuntimeConfig IP" << result;
    return result;
}

QString RuntimeConfig::macAddress() const
{
    return macAddressFromLinks(runIp({QStringLiteral("link"), QStringLiteral("show")}));
}

QString RuntimeConfig::hostName() const
{
    return QHostInfo::localHostName();
}
