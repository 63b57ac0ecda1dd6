#ifndef CASTVIEW_PACKET_H
#define CASTVIEW_PACKET_H

#include <QByteArray>

namespace cv {

// One coded picture as it waits in the decode queue: its own copy of the bytes and a time
// base (no timestamps travel with the mirrored stream: 0). An empty packet decodes to nothing.
struct Packet
{
    QByteArray data;
    qint64 pts = 0;

    Packet() = default;
    Packet(const unsigned char* bytes, int length, qint64 timeBase)
        : data(reinterpret_cast<const char*>(bytes), length), pts(timeBase)
    {
    }
    bool isEmpty() const { return data.isEmpty(); }
};

} // namespace cv

#endif // CASTVIEW_PACKET_H
