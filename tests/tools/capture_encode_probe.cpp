// capture_encode_probe --frames N --out FILE
// Grabs N frames of the X11 screen with the cast's capture back-end, encodes them with the
// cast's H.264 encoder and writes an Annex-B file: the codec configuration first, then one
// access unit per frame. Prints to standard output:
//   init: <back-end init result>
//   capture: <W>x<H>
//   encoder: <W>x<H>
//   frames: <n>
//   bytes: <n>
// Log lines go to standard error. Exit status 0 when N frames were written, 1 otherwise,
// 2 for bad arguments. Qt's own -platform option is accepted.
#include "QsLog.h"
#include "QsLogDest.h"
#include "desktop_encoder.h"
#include "x11screencapture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

const int kBitRate = 4194304;

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Grabs and encodes the screen as a cast does."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Frames to write."), QStringLiteral("N"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Annex-B output file."), QStringLiteral("FILE")});
    parser.process(app);
    const int frames = parser.value(QStringLiteral("frames")).toInt();
    if (!parser.isSet(QStringLiteral("out")) || frames < 1)
        parser.showHelp(2);

    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());

    QTextStream out(stdout);
    X11ScreenCapture capture;
    const int init = capture.init();
    out << "init: " << init << '\n' << "capture: " << capture.width << 'x' << capture.height << '\n';
    out.flush();
    if (init != 0)
        return 1;
    desktop_video_encoder_t* encoder = video_encoder_create(
        capture.width, capture.height, capture.width, capture.height, kBitRate, 20, 864000, 17,
        0.5f, 0.5f, 0.7f, 0.5f);
    if (!encoder) {
        out << "encoder: none\n";
        return 1;
    }
    out << "encoder: " << encoder->outputWidth << 'x' << encoder->outputHeight << '\n';

    QFile file(parser.value(QStringLiteral("out")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out << "cannot write " << file.fileName() << '\n';
        video_encoder_free(encoder);
        return 1;
    }
    qint64 bytes = file.write(reinterpret_cast<const char*>(encoder->context->extradata),
                              encoder->context->extradata_size);
    int written = 0;
    QElapsedTimer deadline;
    deadline.start();
    const qint64 allowedMs = 5000 + qint64(frames) * 200;
    while (written < frames && deadline.elapsed() < allowedMs) {
        AVFrame* frame = capture.grab();
        if (!frame)
            continue;
        int size = kVideoEncoderOutputCapacity;
        if (video_encoder_encode(encoder, frame, encoder->outputBuffer, &size) < 0 || size == 0)
            continue;
        bytes += file.write(reinterpret_cast<const char*>(encoder->outputBuffer), size);
        ++written;
    }
    file.close();
    video_encoder_free(encoder);
    out << "frames: " << written << '\n' << "bytes: " << bytes << '\n';
    QsLogging::Logger::destroyInstance();
    return written == frames ? 0 : 1;
}
