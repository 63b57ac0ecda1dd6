#ifndef RFBTESTMESSAGES_H
#define RFBTESTMESSAGES_H

// The receiver's side of the reverse-control messages, built byte by byte for tests.
#include <QByteArray>

inline QByteArray keyMessage(quint32 keysym, bool down)
{
    QByteArray m(8, '\0');
    m[0] = 4;
    m[1] = down ? 1 : 0;
    m[4] = char(keysym >> 24);
    m[5] = char(keysym >> 16);
    m[6] = char(keysym >> 8);
    m[7] = char(keysym);
    return m;
}

// Type 6 is the Windows receiver's little-endian form; every other type is big-endian.
inline QByteArray pointerMessage(quint8 type, quint8 code, quint16 x, quint16 y, quint16 wheel = 0)
{
    QByteArray m(8, '\0');
    m[0] = char(type);
    m[1] = char(code);
    const quint16 fields[3] = {x, y, wheel};
    for (int i = 0; i < 3; ++i) {
        const char high = char(fields[i] >> 8);
        const char low = char(fields[i] & 0xff);
        m[2 + 2 * i] = type == 6 ? low : high;
        m[3 + 2 * i] = type == 6 ? high : low;
    }
    return m;
}

#endif // RFBTESTMESSAGES_H
