#pragma once

#include <QByteArray>
#include <QString>

// A receiver's answer to the discovery query: text read as UTF-8 up to the first zero
// byte, split at every ':' (empty parts kept). Part 1 is the receiver's name; part 5 is
// split at '=' and its piece 1 is the feature word (hexadecimal text). The address is not
// taken from the text but from the datagram's sender. Replies come from anyone on the
// network, so every field is checked before it is used.
//
// Pure function: any thread.
class DiscoveryReply
{
public:
    QString name;
    QString ip;
    QString sn;

    // False with the reason when the datagram is no usable reply.
    static bool parse(const QByteArray& datagram, const QString& sender, DiscoveryReply* reply,
                      const char** reason);

    // The text after the last ':' of an address, so an IPv4-mapped IPv6 sender
    // (::ffff:192.168.1.20) gives its IPv4 form.
    static QString senderIp(const QString& sender);
};
