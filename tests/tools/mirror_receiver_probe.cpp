// mirror_receiver_probe: the mirror stream receiver from the command line (tests/README.md).
//   (default)   runs the receiver service as castview does (owner: a recorder printing one
//               "frame" line per frame handed on; sink: the program's AudioCallbacks) with
//               --hub ADDR as the connected receiver, for --seconds S; prints "epoch MS"
//               (the wall clock at its start, in ms since the epoch), "started", "rss KB"
//               every second, "frame INDEX TYPE LENGTH MD5", "stopped".
//   --send ADDR:PORT --frames N [--seed K]
//               the program's frame writer as the sender: a codec configuration, then N-1
//               pictures of varied sizes (a 259 frame in between), prints "sent ..." lines.
//   --encode-tone FREQ --units N --out FILE [--amplitude A]
//               N AAC-ELD access units of a sine from the program's encoder, each as a
//               big-endian 16-bit length and the unit.
// Lines: "<seconds since start> <event> <rest>" on standard output; the receiver's own
// messages and the log go to standard error.
#include "audiocallbacks.h"
#include "servedreceiver.h"
#include "FdkAACEncoder.h"
#include "mirror_video_handler.h"
#include "mirrorframeheader.h"
#include "mirrorframewriter.h"
#include "mirrorreceiverservice.h"
#include "QsLog.h"
#include "QsLogDest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace {

FILE* events = stdout;
QElapsedTimer clockSinceStart;

void event(const QString& text)
{
    fprintf(events, "%.3f %s\n", clockSinceStart.elapsed() / 1000.0, text.toUtf8().constData());
    fflush(events);
}

QString md5(const unsigned char* data, int length)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char*>(data), length),
                                 QCryptographicHash::Md5)
            .toHex());
}

long residentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int frameIndex = 0;
void recordFrame(int type, unsigned char* data, int length)
{
    event(QString("frame %1 %2 %3 %4").arg(frameIndex++).arg(type).arg(length).arg(md5(data, length)));
}
void recordConfig(void*, unsigned char* data, int length)
{
    recordFrame(256, data, length);
}
void recordPicture(void*, unsigned char* data, int length)
{
    recordFrame(257, data, length);
}
const mirror_video_owner_ops kRecorder = {recordConfig, recordPicture};

QString option(const QStringList& args, const QString& name, const QString& fallback = QString())
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

int runService(QCoreApplication& app, const QStringList& args)
{
    ServedReceiver::serve(option(args, "--hub", "198.18.0.2"));
    mirror_video_handler_set_default_ops(&kRecorder);
    static int owner;
    auto* sink = new MirrorAudio::AudioCallbacks(nullptr);
    MirrorReceiverService* service = MirrorReceiverServiceInit(&owner, nullptr, sink);
    MirrorReceiverServiceStart(service);
    event(QString("epoch %1").arg(QDateTime::currentMSecsSinceEpoch() - clockSinceStart.elapsed()));
    event(QString("started running=%1").arg(MirrorReceiverServiceisRunning(service)));
    QTimer rss;
    QObject::connect(&rss, &QTimer::timeout, [] { event(QString("rss %1").arg(residentKb())); });
    rss.start(1000);
    QTimer::singleShot(int(option(args, "--seconds", "10").toDouble() * 1000), &app, &QCoreApplication::quit);
    app.exec();
    MirrorReceiverServiceStop(service);
    MirrorReceiverServiceUnInit(service);
    // Handles that do not exist are ignored.
    MirrorReceiverServiceStart(nullptr);
    MirrorReceiverServiceStop(nullptr);
    MirrorReceiverServiceUnInit(nullptr);
    delete sink;
    event("stopped");
    return 0;
}

QByteArray framePayload(int index, std::mt19937& random)
{
    static const int sizes[] = {36, 5000, 1, 70000, 600, 1200, 128, 127, 129, 300000};
    const int length = index == 0 ? 36 : sizes[index % 10];
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(random());
    return bytes;
}

int runSender(const QStringList& args)
{
    const QStringList target = option(args, "--send").split(':');
    const int frames = option(args, "--frames", "20").toInt();
    std::mt19937 random(option(args, "--seed", "1").toUInt());
    QTcpSocket socket;
    socket.connectToHost(target.value(0), quint16(target.value(1).toUInt()));
    if (!socket.waitForConnected(6000)) {
        event("failed connect");
        return 1;
    }
    event("connected");
    for (int i = 0; i < frames; ++i) {
        const QByteArray payload = framePayload(i, random);
        MirrorFrameHeader header;
        header.payload_length = uint32_t(payload.size());
        header.payload_type = i == 0 ? 256 : (i == 5 ? 259 : 257);
        header.timestamp = mirrorTimestamp();
        const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
        if (writeMirrorFrame(&socket, header, bytes, payload.size(), 1, nullptr) != payload.size()) {
            event("failed write");
            return 1;
        }
        event(QString("sent %1 %2 %3 %4").arg(i).arg(header.payload_type).arg(payload.size()).arg(md5(bytes, payload.size())));
    }
    socket.waitForBytesWritten(3000);
    QThread::msleep(500);
    socket.disconnectFromHost();
    event("done");
    return 0;
}

int runEncoder(const QStringList& args)
{
    const double frequency = option(args, "--encode-tone", "1000").toDouble();
    const double amplitude = option(args, "--amplitude", "0.5").toDouble();
    const int units = option(args, "--units", "100").toInt();
    QFile out(option(args, "--out"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    FdkAACEncoder encoder;
    std::vector<int16_t> block(960);
    char unit[FdkAACEncoder::kAreaBytes];
    long n = 0;
    for (int u = 0; u < units; ++u) {
        for (int i = 0; i < 480; ++i, ++n)
            block[size_t(2 * i)] = block[size_t(2 * i + 1)] =
                int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * double(n) / 44100.0)));
        int length = 0;
        encoder.encode(block.data(), 1920, unit, &length);
        const char head[2] = {char(length >> 8), char(length & 0xff)};
        out.write(head, 2);
        out.write(unit, length);
    }
    event(QString("encoded %1").arg(units));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    clockSinceStart.start();
    // The receiver prints its own messages on standard output: they go to standard error,
    // and the probe's lines keep standard output to themselves.
    events = fdopen(dup(1), "w");
    dup2(2, 1);
    QCoreApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
    QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());
    const QStringList args = app.arguments();
    if (args.contains("--send"))
        return runSender(args);
    if (args.contains("--encode-tone"))
        return runEncoder(args);
    return runService(app, args);
}
