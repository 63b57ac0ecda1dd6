/*
 * Cuts a datagram into its fields; the reply is written only after both checks pass, so a failed
 * parse leaves it unchanged and sets the reason.
 */
#include "discoveryreply.h"

#include <QStringList>

namespace {

const int kMinParts = 6;
const int kNamePart = 1;
const int kFeaturePart = 5;

} // namespace

QString DiscoveryReply::senderIp(const QString& sender)
{
    // Without a ':' lastIndexOf gives -1, so the whole address is kept.
    return sender.mid(sender.lastIndexOf(QLatin1Char(':')) + 1);
}

bool DiscoveryReply::parse(const QByteArray& datagram, const QString& sender, DiscoveryReply* reply,
                           const char** reason)
{
    const int zero = datagram.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? datagram : datagram.left(zero));
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() < kMinParts) {
        *reason = "fewer than 6 ':'-separated parts";
        return false;
    }
    const QStringList pieces = parts.at(kFeaturePart).split(QLatin1Char('='), Qt::KeepEmptyParts);
    if (pieces.size() < 2) {
        *reason = "no '=' before the feature word";
        return false;
    }
    reply->name = parts.at(kNamePart);
    reply->ip = senderIp(sender);
    // Later pieces are ignored: "a=1f=2" gives "1f", and "a=" gives an empty word.
    reply->sn = pieces.at(1);
    return true;
}
