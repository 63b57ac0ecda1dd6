#ifndef IMAGELOADER_H
#define IMAGELOADER_H

#include "EThread.h"
#include "screencapassembler.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The screenshot preview's transport: asks the receiver for its screen with "getScreenCap"
// on its UDP screenshot port at a steady pace (first request 100 ms after the start, then
// at least 300 ms apart), puts each JPEG together from the reply chunks and emits every
// complete image. Each loader starts with a clean reassembly state.
//
// Threads: constructor, start(), stop() and the destructor on the GUI thread; runnable()
// and imageLoadSuccess on the worker thread (owners connect queued).
class ImageLoader : public EThread
{
    Q_OBJECT

public:
    ImageLoader(QString ip, int port);
    ~ImageLoader() override;

    // The 50-byte request datagram.
    static QByteArray requestDatagram();
    // Decodes a received screenshot; a null image when it does not decode or declares
    // more than maxDecodedPixels pixels (a tiny JPEG may announce gigabytes).
    static QImage decodeImage(const QByteArray& data);
    static const qint64 maxDecodedPixels = 8192LL * 8192LL;

signals:
    void imageLoadSuccess(QByteArray image);

protected:
    void runnable() override;

private:
    QString ip;
    int port;
    ScreenCapAssembler assembler;
};

#endif // IMAGELOADER_H
