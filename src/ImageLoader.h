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
// complete image. Each loader starts with a clean reassembly state. It decodes nothing:
// a receiver can complete images far faster than they decode, so the preview hands them to
// a ScreenshotDecoder, which keeps only the newest.
//
// Threads: constructor, start(), stop() and the destructor on the GUI thread; runnable()
// and imageLoadSuccess on the worker thread (owners connect directly to something
// thread-safe that returns at once, or queued); decodeImage() on any thread.
class ImageLoader : public EThread
{
    Q_OBJECT

public:
    ImageLoader(QString ip, int port);
    ~ImageLoader() override;

    // The 50-byte request datagram.
    static QByteArray requestDatagram();
    // Decodes a received screenshot; a null image when it does not decode or declares
    // more than maxDecodedPixels pixels (a tiny JPEG may announce gigabytes). With a
    // scaledTo size the picture comes out at that size, and a large JPEG is decoded at a
    // fraction of its size on the way, so its full-size pixels never exist in memory.
    static QImage decodeImage(const QByteArray& data, QSize scaledTo = QSize());
    static const qint64 maxDecodedPixels = 8192LL * 8192LL;
    // Whether the JPEG's decoding keeps coefficients for every pixel of the full image,
    // however small the output: a progressive frame, or a first scan without every
    // component (libjpeg then holds the whole image between scans, up to 6 bytes a pixel).
    // Such JPEGs, and anything whose markers cannot be followed, decode only up to
    // maxWholeImagePixels.
    static bool decodesWholeImageAtOnce(const QByteArray& data);
    static const qint64 maxWholeImagePixels = 4096LL * 4096LL;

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
