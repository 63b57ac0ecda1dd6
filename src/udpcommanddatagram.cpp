/*
 * Fills the fixed-size request in place; build wraps write around an array of its own.
 */
#include "udpcommanddatagram.h"

#include <QtEndian>

#include <cstring>

namespace UdpCommandDatagram {

bool write(char* buffer, quint32 code, const QByteArray& name)
{
    std::memset(buffer, 0, Size);
    // A 30-byte name still fits, ending exactly at byte 50.
    if (name.size() > MaxNameLength)
        return false;
    qToBigEndian<quint32>(code, buffer);
    qToBigEndian<quint32>(quint32(name.size()), buffer + 12);
    std::memcpy(buffer + NameOffset, name.constData(), size_t(name.size()));
    return true;
}

QByteArray build(quint32 code, const QByteArray& name)
{
    QByteArray datagram(Size, '\0');
    write(datagram.data(), code, name);
    return datagram;
}

} // namespace UdpCommandDatagram
