#include "screenshotdecoder.h"

#include "ImageLoader.h"
#include "QsLog.h"

#include <chrono>

namespace {

// Longest single wait for an image, so that a stop is seen promptly.
const std::chrono::milliseconds kWaitSlice(20);
// A flood drops images many times a second: one log line for all of them at most this often.
const qint64 kLogEveryMs = 5000;

} // namespace

const QSize ScreenshotDecoder::defaultTargetSize(1280, 720);

ScreenshotDecoder::ScreenshotDecoder()
    : targetSize(defaultTargetSize)
{
}

ScreenshotDecoder::~ScreenshotDecoder() = default;

void ScreenshotDecoder::offer(const QByteArray& image)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pendingImage.isNull())
            ++dropped;
        pendingImage = image;
    }
    offered.notify_one();
}

void ScreenshotDecoder::setTargetSize(QSize size)
{
    std::lock_guard<std::mutex> lock(mutex);
    targetSize = size.isEmpty() ? defaultTargetSize : size;
}

QImage ScreenshotDecoder::takePicture()
{
    std::lock_guard<std::mutex> lock(mutex);
    QImage picture;
    picture.swap(readyPicture);
    return picture;
}

qint64 ScreenshotDecoder::droppedImages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}

bool ScreenshotDecoder::waitForImage(QByteArray* image, QSize* target)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!offered.wait_for(lock, kWaitSlice, [this] { return !pendingImage.isNull(); }))
        return false;
    image->swap(pendingImage);
    pendingImage = QByteArray();
    *target = targetSize;
    return true;
}

void ScreenshotDecoder::hand(const QImage& picture)
{
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wasEmpty = readyPicture.isNull();
        if (!wasEmpty)
            ++dropped;
        readyPicture = picture;
    }
    if (wasEmpty)
        emit pictureReady();
}

void ScreenshotDecoder::logDrops(bool final)
{
    const qint64 total = droppedImages();
    if (total == droppedLogged)
        return;
    const qint64 now = logClock.elapsed();
    // The first drop is logged at once, later ones summed up.
    if (!final && droppedLogged > 0 && now - lastLogMs < kLogEveryMs)
        return;
    const QString line("Screenshots: dropped %1 older images for newer ones (%2 since the preview started)");
    QLOG_INFO().noquote() << line.arg(total - droppedLogged).arg(total);
    droppedLogged = total;
    lastLogMs = now;
}

void ScreenshotDecoder::runnable()
{
    logClock.start();
    QByteArray image;
    QSize target;
    while (isWorking()) {
        if (waitForImage(&image, &target)) {
            const QImage picture = ImageLoader::decodeImage(image, target);
            image.clear();
            // A picture that does not decode is ignored; the previous one stays.
            if (!picture.isNull())
                hand(picture);
        }
        logDrops(false);
    }
    logDrops(true);
}
