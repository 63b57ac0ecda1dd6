/*
 * Sends a header and its payload through a connected socket, checking the stop flag and the
 * connection before each piece, so that a long frame can be left midway.
 */
#include "mirrorframewriter.h"

#include "mirrorframeheader.h"

#include <QTcpSocket>

namespace {

const int kPieceBytes = 600;
const int kPieceWaitMs = 3000;

} // namespace

int writeMirrorFrame(QTcpSocket* socket, const MirrorFrameHeader& header,
                     const unsigned char* payload, int length, int wait,
                     const std::atomic<bool>* stop)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    unsigned char head[MirrorFrameHeader::kSize];
    header.serialize(head);
    if (socket->write(reinterpret_cast<const char*>(head), sizeof head) != qint64(sizeof head))
        return -1;
    socket->flush();

    int written = 0;
    while (written < length) {
        if ((stop && stop->load()) || socket->state() != QAbstractSocket::ConnectedState)
            break;
        // 1500 bytes go out as 600, 600 and 300.
        const int piece = qMin(kPieceBytes, length - written);
        if (socket->write(reinterpret_cast<const char*>(payload + written), piece) != piece)
            break;
        written += piece;
        socket->flush();
        if (wait > 0 && socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(kPieceWaitMs);
    }
    // Counts bytes the socket accepted, some of which may still wait in its buffer; less than
    // length means the frame was cut short.
    return written;
}
