// audio_capture_probe --seconds S --out FILE
// Does what a cast does to capture this PC's sound: makes sure the virtual sink exists,
// makes it the default sink, records its monitor for S seconds with PulseAudioRecorder
// and writes the PCM as recorded (s16le, 44100 Hz, stereo) to FILE; then puts the
// previous default sink back. Prints "recording" when the recorder runs and, at the end,
// "bytes N" and "largest_gap_ms N", the longest wait between two deliveries of sound.
#include "PulseAudioRecorder.h"
#include "desktop_audiotcp.h"
#include "probe_common.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <mutex>
#include <thread>

namespace {

struct PcmFile
{
    std::mutex lock;
    QFile file;
    qint64 bytes = 0;
    QElapsedTimer sinceLast;
    qint64 largestGapMs = 0;
};

int writePcm(void* owner, const char* data, int length, int, int)
{
    PcmFile* out = static_cast<PcmFile*>(owner);
    std::lock_guard<std::mutex> guard(out->lock);
    out->bytes += out->file.write(data, length);
    if (out->sinceLast.isValid())
        out->largestGapMs = qMax(out->largestGapMs, out->sinceLast.elapsed());
    out->sinceLast.start();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ "seconds", "How long to record.", "S", "3" });
    parser.addOption({ "out", "Where the raw PCM goes.", "FILE" });
    parser.process(app);
    if (!parser.isSet("out")) {
        fprintf(stderr, "audio_capture_probe: --out FILE is required\n");
        return 2;
    }
    probeSetUp();

    PcmFile out;
    out.file.setFileName(parser.value("out"));
    if (!out.file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "audio_capture_probe: cannot write %s\n", qPrintable(parser.value("out")));
        return 2;
    }

    desktop_audiotcp sinks(QStringLiteral("127.0.0.1"), 0);
    sinks.setVirtualAudioCable();

    PulseAudioRecorder recorder;
    recorder.setPcmSink(&out, &writePcm);
    int result = 0;
    std::thread recording([&] { result = recorder.run(); });
    printf("recording\n");
    fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(parser.value("seconds").toDouble() * 1000));
    recorder.quit();
    recording.join();
    sinks.stopRecorder();

    std::lock_guard<std::mutex> guard(out.lock);
    out.file.close();
    printf("run %d\nbytes %lld\nlargest_gap_ms %lld\n", result, static_cast<long long>(out.bytes),
           static_cast<long long>(out.largestGapMs));
    QsLogging::Logger::destroyInstance();
    return 0;
}
