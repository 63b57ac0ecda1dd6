#ifndef SCREENSHOTDECODER_H
#define SCREENSHOTDECODER_H

#include "EThread.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QSize>

#include <condition_variable>
#include <mutex>

// Decodes the receiver's screenshots away from the GUI thread and scales them to the
// preview's size while decoding, so that the window only paints a picture of its own size.
// A receiver may send far more images than can be decoded or shown: only the newest counts.
// An image offered while the previous one still waits to be decoded replaces it, and a
// picture decoded while the previous one still waits for the window replaces that one; each
// replaced one is counted as dropped. The count goes to the log at most once every few
// seconds, and once more when the decoder ends. At any time it holds at most one encoded
// image waiting, one being decoded and one picture waiting.
//
// Threads: the constructor, start(), stop(), setTargetSize(), takePicture() and the
// destructor on the owner's (GUI) thread; offer() and droppedImages() on any thread (the
// loader offers from its worker); runnable() and pictureReady() on the decoder's own
// thread. pictureReady() is emitted only when a picture arrives in an empty slot, so at
// most one notification waits in the owner's queue however fast pictures come.
class ScreenshotDecoder : public EThread
{
    Q_OBJECT

public:
    // The size used until the owner sets one.
    static const QSize defaultTargetSize;

    ScreenshotDecoder();
    ~ScreenshotDecoder() override;

    // The newest complete image from the receiver (JPEG bytes, not yet checked).
    void offer(const QByteArray& image);
    // The size, in device pixels, that pictures are scaled to; an empty size keeps the
    // default.
    void setTargetSize(QSize size);
    // The newest decoded picture, or a null image when none waits; the slot is empty after.
    QImage takePicture();
    // Images and pictures replaced by newer ones before they were decoded or taken.
    qint64 droppedImages() const;

signals:
    void pictureReady();

protected:
    void runnable() override;

private:
    bool waitForImage(QByteArray* image, QSize* target);
    void hand(const QImage& picture);
    void logDrops(bool final);

    mutable std::mutex mutex;
    std::condition_variable offered;
    QByteArray pendingImage;
    QImage readyPicture;
    QSize targetSize;
    qint64 dropped = 0;
    // Decoder thread only.
    qint64 droppedLogged = 0;
    QElapsedTimer logClock;
    qint64 lastLogMs = 0;
};

#endif // SCREENSHOTDECODER_H
