// castview's figures: decode-and-paint throughput of a 1920x1080 stream on one core, and the
// latency of each picture from AVCDecode to its paint in a preview, for pictures sent whole
// and for pictures of 8 slices sent one slice per frame.
//
//   castview_bench [pictures]          (QT_QPA_PLATFORM=offscreen; needs ffmpeg with libx264)
//
// Throughput: the process pinned to one core; castview's decoder (threads = CPUs it may
// use, so one), the preview's conversion at the widget's size and a synchronous repaint of
// the preview, picture after picture. Latency: the real pipeline (preview server, decoder
// thread, preview) fed at 30 pictures per second from a thread of its own as the de-framer
// feeds it; "painted" is the paint event reaching the preview's picture. For a picture sent
// in slices the time runs from the AVCDecode of its last slice, when the whole picture has
// arrived.
#include "FrameRendererWidget.h"
#include "H264Decoder.h"
#include "VideoPreview.h"
#include "VideoPreviewImpl.h"
#include "VideoPreviewServer.h"
#include "teststream.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

cv::FrameRendererWidget* rendererOf(VideoPreview& preview)
{
    return preview.findChild<cv::FrameRendererWidget*>(QStringLiteral("castviewRenderer"));
}

void throughput(const TestStream& stream, const QSize& widgetSize)
{
    VideoPreview preview(nullptr);
    preview.resize(widgetSize);
    preview.show();
    QApplication::processEvents();
    H264Decoder decoder;
    decoder.init(reinterpret_cast<const uint8_t*>(stream.config.constData()), int(stream.config.size()));
    QWidget* renderer = rendererOf(preview);
    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& unit : stream.pictures) {
        if (!decoder.decode(reinterpret_cast<const unsigned char*>(unit.constData()), int(unit.size()), 0))
            continue;
        preview.getD()->playFrame(decoder.getframe());
        renderer->repaint();
        ++shown;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("throughput 1920x1080 -> %dx%d widget, one core: %d pictures in %.2f s = %.1f pictures/s\n",
                widgetSize.width(), widgetSize.height(), shown, seconds, shown / seconds);
}

// Paint events of the preview's picture, with the picture each one shows.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(cv::FrameRendererWidget* watched) : renderer(watched) { renderer->installEventFilter(this); }

    std::mutex mutex;
    QHash<qint64, int> pictureOfImage; // image key -> index of the picture shown
    std::vector<qint64> paintedAt;     // per picture index, ns of the first paint (0: none)
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 key = renderer->currentImage().cacheKey();
            std::lock_guard<std::mutex> locker(mutex);
            const int index = pictureOfImage.value(key, -1);
            if (index >= 0 && index < int(paintedAt.size()) && paintedAt[size_t(index)] == 0)
                paintedAt[size_t(index)] = clock->nsecsElapsed();
        }
        return false;
    }

private:
    cv::FrameRendererWidget* renderer;
};

void latency(const TestStream& stream, const char* name, const QSize& widgetSize, bool oneFramePerSlice)
{
    VideoPreview preview(nullptr);
    preview.resize(widgetSize);
    preview.show();
    QApplication::processEvents();
    cv::FrameRendererWidget* renderer = rendererOf(preview);
    PaintWatch watch(renderer);
    QElapsedTimer clock;
    clock.start();
    watch.clock = &clock;
    const int count = int(stream.pictures.size());
    std::vector<qint64> sentAt(size_t(count), 0);
    watch.paintedAt.assign(size_t(count), 0);
    std::atomic_int shown{0};
    // After the preview's own handling of a picture (connected first): the image it made.
    QObject::connect(preview.getD(), &VideoPreviewImpl::signalRenderFrame, preview.getD(),
                     [&](cv::VideoFrame) {
                         std::lock_guard<std::mutex> locker(watch.mutex);
                         // Every unit gives one picture; the first 5 after the configuration are dropped.
                         watch.pictureOfImage.insert(renderer->currentImage().cacheKey(), 5 + shown++);
                     },
                     Qt::DirectConnection);
    std::atomic_bool done{false};
    std::thread feeder([&] {
        VideoPreviewServer* server = VideoPreviewServer::getInstance();
        QByteArray config = stream.config;
        server->ResetCodec(reinterpret_cast<unsigned char*>(config.data()), int(config.size()));
        for (int i = 0; i < count; ++i) {
            const qint64 due = qint64(i) * 1000000000 / 30;
            while (clock.nsecsElapsed() < due)
                QThread::usleep(200);
            const QByteArray& picture = stream.pictures.at(i);
            for (QByteArray unit : oneFramePerSlice ? sliceUnits(picture) : QList<QByteArray>{picture}) {
                sentAt[size_t(i)] = clock.nsecsElapsed();
                server->AVCDecode(reinterpret_cast<unsigned char*>(unit.data()), int(unit.size()));
            }
        }
        done = true;
    });
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    feeder.join();
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> ms;
    std::lock_guard<std::mutex> locker(watch.mutex);
    for (int i = 5; i < count; ++i)
        if (watch.paintedAt[size_t(i)] > 0)
            ms.push_back(double(watch.paintedAt[size_t(i)] - sentAt[size_t(i)]) / 1e6);
    std::printf("latency AVCDecode -> painted, %s at 30/s, %s -> %dx%d widget: %zu of %d pictures painted, "
                "median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                name, oneFramePerSlice ? "one frame per slice (from the last)" : "one frame per picture",
                widgetSize.width(), widgetSize.height(), ms.size(), count - 5, percentile(ms, 0.5),
                percentile(ms, 0.95), percentile(ms, 1.0));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int pictures = argc > 1 ? std::max(30, atoi(argv[1])) : 300;
    QTemporaryDir dir;
    const TestStream stream = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=1920x1080:rate=30"), pictures);
    if (!stream.isValid()) {
        std::fprintf(stderr, "ffmpeg with libx264 made no stream\n");
        return 1;
    }

    EncoderOptions eightSlices;
    eightSlices.x264Params = QStringLiteral("slices=8:threads=1"); // one thread: exactly 8 slices
    const TestStream sliced = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=1920x1080:rate=30"), pictures,
                                             QStringLiteral("sliced.h264"), eightSlices);
    if (!sliced.isValid()) {
        std::fprintf(stderr, "ffmpeg with libx264 made no sliced stream\n");
        return 1;
    }

    // The pipeline first, on every core the machine lends it.
    latency(stream, "1920x1080", QSize(1280, 720), false);
    latency(stream, "1920x1080", QSize(1920, 1080), false);
    latency(sliced, "1920x1080 in 8 slices", QSize(1280, 720), false);
    latency(sliced, "1920x1080 in 8 slices", QSize(1280, 720), true);

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        std::fprintf(stderr, "could not pin to one core\n");
    throughput(stream, QSize(1280, 720));
    throughput(stream, QSize(1920, 1080));
    return 0;
}
