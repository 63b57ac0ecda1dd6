#include "desktop_audiotcp.h"

#include "PulseAudioRecorder.h"
#include "desktop_audio_encoder.h"
#include "pulseaudiochanges.h"

#include "QsLog.h"

#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kVirtualSink = "MiravaSink";
const unsigned long kStopSettleMs = 100;
const int kSendBufferBytes = 1024;
const int kSendTimeoutMs = 3000;

QString pactlText(const QStringList& arguments)
{
    return (QStringList { QStringLiteral("pactl") } + arguments).join(QLatin1Char(' '));
}

// PulseAudio's own names use these characters only; anything else from the listing is
// not put into a module argument, where a blank would start another argument.
bool isPlainDeviceName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:][A-Za-z0-9._:-]*$"));
    return plain.match(name).hasMatch();
}

// The cast's modules, as the sound-changes record knows them.
const char* const kCastSoundOwner = "cast";

using Sound = PulseAudioChanges;

} // namespace

desktop_audiotcp::desktop_audiotcp(const QString& receiverIp, int dataPort, std::chrono::milliseconds startWaitLength)
    : encoder(nullptr)
    , startWait(startWaitLength)
    , recorder(nullptr)
    , workerThread(nullptr)
    , socket(-1)
    , destination(receiverIp)
    , port(dataPort)
    , working(0)
    , stopFlag(0)
    , sequence(0)
    , ip(receiverIp)
    , destinationAddress()
    , destinationLength(0)
{
    memset(&destinationAddress, 0, sizeof(destinationAddress));
    if (destination.protocol() == QAbstractSocket::IPv6Protocol) {
        sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&destinationAddress);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<quint16>(port));
        const Q_IPV6ADDR bytes = destination.toIPv6Address();
        memcpy(&v6->sin6_addr, bytes.c, sizeof(bytes.c));
        destinationLength = sizeof(sockaddr_in6);
    } else {
        sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&destinationAddress);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<quint16>(port));
        v4->sin_addr.s_addr = htonl(destination.toIPv4Address());
        destinationLength = sizeof(sockaddr_in);
    }
    // Remembered before anything here changes it, so that stopRecorder() can put it back.
    previousDefaultSink = Sound::pactlLine({ QStringLiteral("get-default-sink") });
    if (!judgeIfMiravaSinkExist())
        initVirtualAudioCable();
}

desktop_audiotcp::~desktop_audiotcp()
{
    // The owner stops the cast first; a worker still running here is stopped rather than
    // waited for without end.
    if (working.load() == 1 && stopFlag.load() == 0)
        stopRecorder();
    if (workerThread) {
        workerThread->wait();
        // The worker's last word on this object was the stop flag; reading it orders
        // everything the worker did here before what the destruction does.
        stopFlag.load();
        delete workerThread;
    }
}

QStringList desktop_audiotcp::listSinks(const char* errorText, bool* readable)
{
    const QString listing = Sound::sinkListing();
    *readable = !listing.isNull();
    if (!*readable) {
        QLOG_DEBUG() << errorText;
        return QStringList();
    }
    return listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool desktop_audiotcp::judgeIfMiravaSinkExist()
{
    bool readable = false;
    const QStringList lines = listSinks("judgeIfMiravaSinkExist error", &readable);
    if (!readable)
        return true;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String(kVirtualSink))) {
            QLOG_DEBUG() << "find Mirava Sink";
            return true;
        }
    }
    return false;
}

QString desktop_audiotcp::getDefaultSink()
{
    bool readable = false;
    const QStringList lines = listSinks("getDefaultSink error", &readable);
    for (const QString& line : lines) {
        QLOG_DEBUG() << "sink:" << line;
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() < 2)
            continue;
        if (columns.at(1).contains(QLatin1String("output")))
            return columns.at(1);
    }
    return QString();
}

void desktop_audiotcp::initVirtualAudioCable()
{
    const QString sink = getDefaultSink();
    if (sink.isEmpty() || !isPlainDeviceName(sink)) {
        QLOG_DEBUG() << "initVirtualAudioCable error";
        return;
    }
    QLOG_DEBUG() << "initVirtualAudioCable begin" << sink;
    PulseAudioChanges& changes = PulseAudioChanges::instance();
    changes.loadModule(kCastSoundOwner, { QStringLiteral("module-null-sink"), QStringLiteral("sink_name=MiravaSink") });
    Sound::pacmd({ QStringLiteral("update-sink-proplist"), QStringLiteral("MiravaSink"),
                   QStringLiteral("device.description=MiravaSink") });
    // The loopback is told its source: the user's default source (their microphone)
    // stays as it is.
    changes.loadModule(kCastSoundOwner, { QStringLiteral("module-loopback"), QStringLiteral("source=") + sink + QStringLiteral(".monitor"),
                                          QStringLiteral("sink=MiravaSink") });
    QLOG_DEBUG() << "initVirtualAudioCable end";
}

void desktop_audiotcp::setVirtualAudioCable()
{
    bool readable = false;
    const QStringList lines = listSinks("setVirtualAudioCable error", &readable);
    bool noted = false;
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String(kVirtualSink)))
            continue;
        // A stop that came while the sound server listed its sinks leaves the default alone.
        if (silenced.load())
            return;
        if (!noted) {
            // A default that could not be put on record is not changed.
            if (!PulseAudioChanges::instance().noteDefault(Sound::DefaultSink, previousDefaultSink, QLatin1String(kVirtualSink)))
                return;
            noted = true;
        }
        const QString index = line.split(QLatin1Char('\t')).at(0);
        QLOG_DEBUG() << "setVirtualAudioCable" << "pactl set-default-sink " << index;
        Sound::pactl({ QStringLiteral("set-default-sink"), index });
    }
}

void desktop_audiotcp::setDefaultSink()
{
    putBackDefaultSink();
    PulseAudioChanges::instance().forgetDefault(Sound::DefaultSink, QLatin1String(kVirtualSink));
}

void desktop_audiotcp::putBackDefaultSink()
{
    if (!previousDefaultSink.isEmpty()) {
        QLOG_DEBUG() << "setDefaultSink" << pactlText({ QStringLiteral("set-default-sink"), previousDefaultSink });
        Sound::pactl({ QStringLiteral("set-default-sink"), previousDefaultSink });
        return;
    }
    // The sink in use before the cast is unknown: the first listed one is the best guess.
    bool readable = false;
    const QStringList lines = listSinks("setDefaultSink error", &readable);
    if (lines.isEmpty())
        return;
    const QString index = lines.first().split(QLatin1Char('\t')).at(0);
    QLOG_DEBUG() << "setDefaultSink" << "pactl set-default-sink " << index;
    Sound::pactl({ QStringLiteral("set-default-sink"), index });
}

void desktop_audiotcp::unloadVirtualAudioCable()
{
    PulseAudioChanges::instance().unloadModules(QLatin1String(kCastSoundOwner));
}

void desktop_audiotcp::startRecorder()
{
    if (silenced.load())
        return;
    setVirtualAudioCable();
    // The sound server may have kept the sink change waiting long enough for a stop to come.
    if (silenced.load())
        return;
    QLOG_DEBUG() << "desktop_audiotcp startRecorder begin";
    workerThread = new QThread();
    moveToThread(workerThread);
    connect(workerThread, &QThread::started, this, &desktop_audiotcp::doWork);
    stopFlag = 0;
    working = 1;
    workerThread->start(QThread::HighestPriority);
    // The cast session counts on this call taking its full second, unless the cast stops.
    std::unique_lock<std::mutex> guard(startWaitLock);
    startCondition.wait_for(guard, startWait, [this] { return silenced.load(); });
    QLOG_DEBUG() << "desktop_audiotcp startRecorder over";
}

void desktop_audiotcp::silence()
{
    silenced = true;
    // Taken once, so that the start's wait either sees the flag or is waiting for the
    // notification.
    { std::lock_guard<std::mutex> guard(startWaitLock); }
    startCondition.notify_all();
}

void desktop_audiotcp::doWork()
{
    QLOG_DEBUG() << "desktop_audiotcp dowork start";
    // A plain socket: made here, written on the encoder thread, closed here after the
    // encoder has stopped.
    const int fd = ::socket(destinationAddress.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int bufferBytes = kSendBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
        timeval timeout { kSendTimeoutMs / 1000, 0 };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    } else {
        QLOG_DEBUG() << "desktop_audiotcp socket failed";
    }
    socket = fd;
    working = 1;
    workerThread->setPriority(QThread::HighestPriority);

    {
        std::lock_guard<std::mutex> guard(lock);
        recorder = new PulseAudioRecorder();
        recorder->setPcmSink(this, &desktop_audiotcp::onPcm);
        // A stop that came before the recorder existed still ends it.
        if (stopFlag.load() == 1)
            recorder->quit();
    }
    encoder = new desktop_audio_encoder(this);
    encoder->start();

    recorder->run();

    {
        std::unique_lock<std::mutex> guard(stopWaitLock);
        stopWake.wait(guard, [this] { return stopFlag.load() == 1; });
    }
    encoder->stop();
    {
        std::lock_guard<std::mutex> guard(lock);
        delete recorder;
        recorder = nullptr;
    }
    delete encoder;
    encoder = nullptr;
    const int closing = socket.exchange(-1);
    if (closing >= 0)
        ::close(closing);
    // In this order: the destructor, seeing working 1, also sees the stop flag still up
    // and does not stop a second time. After that the owner may delete this object:
    // nothing below touches it.
    QThread* const thread = workerThread;
    working = 0;
    stopFlag = 0;
    thread->quit();
    QLOG_DEBUG() << "desktop_audiotcp doWork over";
}

void desktop_audiotcp::stopRecorder()
{
    QLOG_DEBUG() << "stopRecorder begin";
    if (working.load() == 1) {
        // The flag first: a recorder the worker makes after this sees it and quits at once;
        // one made before is quit here.
        {
            std::lock_guard<std::mutex> wakeGuard(stopWaitLock);
            stopFlag = 1;
        }
        stopWake.notify_all();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (recorder)
                recorder->quit();
        }
        QThread::msleep(kStopSettleMs);
    }
    setDefaultSink();
    QLOG_DEBUG() << "stopRecorder over";
}

void desktop_audiotcp::pauseRecorder()
{
    std::lock_guard<std::mutex> guard(lock);
    if (recorder)
        recorder->pause();
}

void desktop_audiotcp::resumeRecorder()
{
    std::lock_guard<std::mutex> guard(lock);
    if (recorder)
        recorder->resume();
}

int desktop_audiotcp::onPcm(void* owner, const char* data, int length, int, int)
{
    desktop_audiotcp* self = static_cast<desktop_audiotcp*>(owner);
    if (length > 0 && self->encoder)
        self->encoder->appendPcm(data, length);
    return 0;
}

void desktop_audiotcp::sendAudioPacket(const char* data, int length)
{
    const int fd = socket.load();
    if (fd < 0 || silenced.load())
        return;
    if (length > AudioStreamPacket::kMaxPayloadBytes) {
        QLOG_DEBUG() << "desktop_audiotcp access unit too long for a packet:" << length;
        return;
    }
    const int size = AudioStreamPacket::build(packetBuffer, sequence, AudioStreamPacket::monotonicMilliseconds(), data, length);
    if (size < 0)
        return;
    sequence = static_cast<quint16>(sequence + 1);

    ::sendto(fd, packetBuffer, static_cast<size_t>(size), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&destinationAddress), destinationLength);
}

int desktop_audiotcp::writeStream(const char* data, int length)
{
    if (!data || length <= 0)
        return -1;
    QLOG_DEBUG() << "desktop_audiotcp disconnect";
    return -1;
}
