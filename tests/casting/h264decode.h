#ifndef TESTS_CASTING_H264DECODE_H
#define TESTS_CASTING_H264DECODE_H

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>

// What castview's H.264 decoder (FFmpeg's, which shares no code with the encoder) makes of a
// sequence of Annex-B units fed one per packet.
struct H264DecodeResult
{
    int pictures = 0;
    int errors = 0;       // units the decoder refused
    QSize size;           // of the last picture
    QColor centre;        // RGB of the last picture's centre pixel
};

H264DecodeResult decodeAnnexB(const QList<QByteArray>& units);

#endif // TESTS_CASTING_H264DECODE_H
