// mirror_av_sync_bench [seconds]: the cast-back picture and sound together. A sender changes
// both at the same moment (a white flash in a black picture stream, a click in silence) and
// the bench measures, per flash, when the preview paints the flash and when the sink plays
// the click, on one monotonic clock.
//
// Both paths are the program's own: castview's picture pipeline (preview server, decode
// queue, decoder thread, a shown VideoPreview) fed as the de-framer feeds it, and an RTP
// audio session of the mirror stream receiver with the program's audio callbacks, Qt bridge
// and AudioOutput, fed AAC-ELD units from the program's encoder over loopback UDP. One
// schedule drives both: 30 pictures/s (1920x1080, ffmpeg/libx264 as the cast sender encodes;
// white for 3 pictures every 32) and one sound unit per 10.88 ms; every 32 pictures (49
// units) a picture and a unit are due at the same instant, and each flash starts there
// together with its click (30 ms of loud noise, placed so that the decoded click begins at
// that unit's first frame). "Painted" is the first paint event of the preview's picture
// showing white; "played" comes from a recording of the default sink's monitor with the
// server's timing (MonitorRecorder): the sink plays the decoded PCM bit for bit, so the
// click's first decoded frames are found in the recording. Per flash:
//   picture to sound = (played - click's arrival) - (painted - flash picture's arrival),
// the skew had both arrived at the same instant (they are sent within a few microseconds of
// each other); positive when the sound comes after the picture. Flashes in the first 3 s
// (the sound output's start) are left out. It also prints what the sound path had published
// to castview as held sound when each flash picture was sent (what the preview holds it by).
// Then the sender stops sending sound but keeps its RTP session open, and the pictures go on
// for `silent` seconds more (3 by default): for their flashes from 0.5 s after the last unit
// on, it prints the arrival to painted picture and the figure published (the pictures are
// held by nothing now).
//
// Run it under an X display and a PulseAudio server, e.g.
// `python3 tests/rig/session.py -- build/bench/mirror_av_sync_bench [seconds] [silent]`.
#include "FrameRendererWidget.h"
#include "PictureHold.h"
#include "VideoPreview.h"
#include "VideoPreviewServer.h"
#include "audiocallbacks.h"
#include "benchsockets.h"
#include "latencyfigures.h"
#include "mirroraudiopackets.h"
#include "monitorrecorder.h"
#include "msr_rtp.h"
#include "teststream.h"

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace MirrorAudioPackets;

namespace {

using Clock = MonitorRecorder::Clock;

const int rate = MonitorRecorder::rate;
const int picturesPerSecond = 30;
// Every 32 pictures a picture and a sound unit are due together (32/30 s = 49 units).
const int flashEveryPictures = 32;
const int unitsPerFlash = 49;
const int flashPictures = 3;
const int clickFrames = rate * 30 / 1000;
const int firstMeasuredFlash = 3; // flash 3 is at 3.2 s: the sound output plays by then
// After the sound stops, flashes this long after its last unit are measured as silent ones.
const double silentFromSeconds = 0.5;
// A decoded sample beyond this marks the click's start; the silence decodes to near zero.
const int onsetLevel = 2000;
const int markFrames = 64;

const QString kFlashSource = QStringLiteral(
    "color=c=black:s=1920x1080:r=30,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n,32),3)'");

void addClick(std::vector<int16_t>* pcm, long frame, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 8000.0);
    for (long f = std::max(0L, frame); f < frame + clickFrames && size_t(2 * f + 1) < pcm->size(); ++f)
        for (int c = 0; c < 2; ++c)
            (*pcm)[size_t(2 * f + c)] = int16_t(std::clamp(noise(random), -32000.0, 32000.0));
}

std::vector<int16_t> joined(const std::vector<std::vector<int16_t>>& pieces)
{
    std::vector<int16_t> all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// The first frame at or after `from` whose sample goes beyond the onset level; -1 if none.
long onsetAfter(const std::vector<int16_t>& pcm, long from)
{
    for (long f = std::max(0L, from); size_t(2 * f + 1) < pcm.size(); ++f)
        if (std::abs(pcm[size_t(2 * f)]) > onsetLevel || std::abs(pcm[size_t(2 * f + 1)]) > onsetLevel)
            return f;
    return -1;
}

// How many frames the encoder and decoder move a click: the decoded start less the start put in.
long codecDelayFrames()
{
    const long at = 10 * unitFrames;
    std::vector<int16_t> pcm(size_t(2 * 30 * unitFrames), 0);
    addClick(&pcm, at, 1);
    std::vector<QByteArray> packets;
    for (const QByteArray& unit : encodeUnits(pcm))
        packets.push_back(rtpPacket(int(packets.size()), unit));
    const long found = onsetAfter(joined(decodeAll(packets)), 0);
    return found < 0 ? 0 : found - at;
}

// Where the frames pattern[0..markFrames) lie in the recording, searching from `from`; -1 if not.
long findInRecording(const std::vector<int16_t>& recording, const int16_t* pattern, long from)
{
    const long frames = long(recording.size() / 2);
    for (long f = std::max(0L, from); f + markFrames <= frames; ++f)
        if (recording[size_t(2 * f)] == pattern[0]
            && std::memcmp(&recording[size_t(2 * f)], pattern, sizeof(int16_t) * 2 * markFrames) == 0)
            return f;
    return -1;
}

cv::FrameRendererWidget* rendererOf(VideoPreview& preview)
{
    return preview.findChild<cv::FrameRendererWidget*>(QStringLiteral("castviewRenderer"));
}

// The moments the preview's picture turns from dark to white (GUI thread only).
class FlashWatch : public QObject
{
public:
    explicit FlashWatch(cv::FrameRendererWidget* watched) : renderer(watched) { renderer->installEventFilter(this); }

    std::vector<Clock::time_point> whiteFrom;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const QImage image = renderer->currentImage();
            const bool isWhite = !image.isNull() && qGray(image.pixel(image.width() / 2, image.height() / 2)) > 128;
            if (isWhite && !white)
                whiteFrom.push_back(Clock::now());
            white = isWhite;
        }
        return false;
    }

private:
    cv::FrameRendererWidget* renderer;
    bool white = false;
};

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double seconds = std::max(5.0, argc > 1 ? atof(argv[1]) : 20.0);
    const double silentSeconds = std::max(0.0, argc > 2 ? atof(argv[2]) : 3.0);
    printf("load average before: %s\n", loadAverage().c_str());

    QTemporaryDir dir;
    const int soundPictureCount = int(seconds * picturesPerSecond); // sent while sound comes
    const int pictureCount = int((seconds + silentSeconds) * picturesPerSecond);
    const TestStream stream = makeTestStream(dir.path(), kFlashSource, pictureCount);
    if (!stream.isValid() || stream.pictures.size() != pictureCount) {
        fprintf(stderr, "ffmpeg with libx264 made no stream\n");
        return 1;
    }

    // The sound: silence with a click at each flash, moved by the codec's delay so that the
    // decoded click starts with the unit sent together with the flash picture.
    const int unitCount = int(seconds * rate / unitFrames);
    const int flashCount = (pictureCount + flashEveryPictures - 1) / flashEveryPictures;
    const long delay = codecDelayFrames();
    std::vector<int16_t> pcm(size_t(2 * unitFrames * unitCount), 0);
    for (int f = 0; f < flashCount; ++f)
        addClick(&pcm, long(f) * unitsPerFlash * unitFrames - delay, unsigned(100 + f));
    std::vector<QByteArray> packets;
    for (const QByteArray& unit : encodeUnits(pcm))
        packets.push_back(rtpPacket(int(packets.size()), unit));
    const std::vector<std::vector<int16_t>> pieces = decodeAll(packets);
    if (pieces.size() != packets.size()) {
        fprintf(stderr, "the decoder gave %zu pieces for %zu packets\n", pieces.size(), packets.size());
        return 1;
    }
    const std::vector<int16_t> decoded = joined(pieces);

    VideoPreview preview(nullptr);
    preview.resize(1280, 720);
    preview.show();
    cv::FrameRendererWidget* renderer = rendererOf(preview);
    FlashWatch watch(renderer);
    QApplication::processEvents();

    MonitorRecorder recorder;
    std::string error;
    if (!recorder.start(seconds + silentSeconds + 5, &error)) {
        fprintf(stderr, "cannot record the sink's monitor (is a sound server running?): %s\n", error.c_str());
        return 1;
    }
    MirrorAudio::AudioCallbacks sink(nullptr);
    sockaddr_in to {};
    msr_rtp* rtp = startAudioSession(&sink, &to);
    if (!rtp) {
        fprintf(stderr, "could not start the RTP session\n");
        return 1;
    }
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);

    std::vector<Clock::time_point> pictureSent(static_cast<size_t>(pictureCount));
    std::vector<Clock::time_point> unitSent(packets.size());
    // What the sound path published as held when each picture was sent (castview's figure).
    std::vector<double> publishedMs(static_cast<size_t>(pictureCount), 0.0);
    std::atomic_bool done{false};
    std::thread sender([&] {
        VideoPreviewServer* server = VideoPreviewServer::getInstance();
        QByteArray config = stream.config;
        server->ResetCodec(reinterpret_cast<unsigned char*>(config.data()), int(config.size()));
        const Clock::time_point begin = Clock::now() + std::chrono::milliseconds(100);
        const auto unitAt = [&](size_t u) { return begin + std::chrono::nanoseconds(int64_t(u) * unitFrames * 1000000000 / rate); };
        const auto pictureAt = [&](size_t p) { return begin + std::chrono::nanoseconds(int64_t(p) * 1000000000 / picturesPerSecond); };
        size_t u = 0, p = 0;
        while (u < packets.size() || p < size_t(pictureCount)) {
            const bool unitFirst = p >= size_t(pictureCount) || (u < packets.size() && unitAt(u) <= pictureAt(p));
            sleepUntil(unitFirst ? unitAt(u) : pictureAt(p));
            if (unitFirst) {
                unitSent[u] = Clock::now();
                sendto(udp, packets[u].constData(), size_t(packets[u].size()), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to));
                ++u;
            } else {
                pictureSent[p] = Clock::now();
                publishedMs[p] = double(cv::PictureHold::soundDelay().count()) / 1000.0;
                QByteArray picture = stream.pictures.at(int(p));
                server->AVCDecode(reinterpret_cast<unsigned char*>(picture.data()), int(picture.size()));
                ++p;
            }
        }
        done = true;
    });
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
    const Clock::time_point tailEnd = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < tailEnd)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    close(udp);
    msr_rtp_destroy(rtp);
    recorder.stop();
    printf("load average after: %s\n", loadAverage().c_str());

    Clock::time_point firstPlayed;
    if (!recorder.firstFramePlayed(&firstPlayed)) {
        fprintf(stderr, "no timing from the sound server\n");
        return 1;
    }
    const std::vector<int16_t>& recording = recorder.samples();
    LatencyFigures skew, absSkew, pictureLatency, soundLatency, published;
    int measured = 0, noPicture = 0, noSound = 0;
    long searchFrom = 0;
    for (int f = firstMeasuredFlash; f < flashCount; ++f) {
        const size_t flashPicture = size_t(f * flashEveryPictures);
        const size_t flashUnit = size_t(f * unitsPerFlash);
        if (flashPicture >= size_t(soundPictureCount) || flashUnit >= packets.size())
            break;
        // The picture: the first turn to white after the flash picture was sent.
        const Clock::time_point sent = pictureSent[flashPicture];
        auto painted = std::find_if(watch.whiteFrom.begin(), watch.whiteFrom.end(),
                                    [&](Clock::time_point t) { return t >= sent; });
        const bool pictureShown = painted != watch.whiteFrom.end() && msBetween(sent, *painted) < 500;
        // The sound: the click's first decoded frames, and where the sink played them.
        const long onset = onsetAfter(decoded, long(flashUnit) * unitFrames - unitFrames);
        long at = -1;
        if (onset >= 0 && size_t(2 * (onset + markFrames)) <= decoded.size())
            at = findInRecording(recording, &decoded[size_t(2 * onset)], searchFrom);
        if (!pictureShown)
            ++noPicture;
        if (at < 0)
            ++noSound;
        if (!pictureShown || at < 0)
            continue;
        searchFrom = at;
        const size_t onsetUnit = size_t(onset / unitFrames);
        const Clock::time_point arrived
            = unitSent[onsetUnit] + std::chrono::nanoseconds(int64_t(1e9 * double(onset % unitFrames) / rate));
        const Clock::time_point played = firstPlayed + std::chrono::nanoseconds(int64_t(1e9 * double(at) / rate));
        const double picture = msBetween(sent, *painted);
        const double sound = msBetween(arrived, played);
        pictureLatency.add(picture);
        published.add(publishedMs[flashPicture]);
        soundLatency.add(sound);
        skew.add(sound - picture);
        absSkew.add(std::fabs(sound - picture));
        ++measured;
    }
    printf("flashes measured %d (picture not seen %d, click not found %d); codec delay %.1f ms\n", measured, noPicture,
           noSound, 1000.0 * double(delay) / rate);
    if (skew.empty()) {
        fprintf(stderr, "no flash measured on both paths\n");
        return 1;
    }
    printf("picture to sound: median %.1f ms, p95 %.1f ms\n", skew.percentile(0.5), skew.percentile(0.95));
    printf("picture to sound: min %.1f ms, max %.1f ms, max abs %.1f ms, median abs %.1f ms\n",
           skew.percentile(0.0), skew.percentile(1.0), absSkew.percentile(1.0), absSkew.percentile(0.5));
    printf("arrival to painted picture: median %.1f ms, p95 %.1f ms, max %.1f ms\n", pictureLatency.percentile(0.5),
           pictureLatency.percentile(0.95), pictureLatency.percentile(1.0));
    printf("arrival to sink monitor: median %.1f ms, p95 %.1f ms, max %.1f ms\n", soundLatency.percentile(0.5),
           soundLatency.percentile(0.95), soundLatency.percentile(1.0));
    printf("sound held as published to castview at the flash: median %.1f ms, min %.1f ms, max %.1f ms\n",
           published.percentile(0.5), published.percentile(0.0), published.percentile(1.0));

    // The silent tail: the session stays open, no sound comes.
    const Clock::time_point silentFrom
        = unitSent.back() + std::chrono::milliseconds(int(1000 * silentFromSeconds));
    LatencyFigures silentPicture, silentPublished;
    for (int f = 0; f * flashEveryPictures < pictureCount; ++f) {
        const size_t flashPicture = size_t(f * flashEveryPictures);
        const Clock::time_point sent = pictureSent[flashPicture];
        if (sent < silentFrom)
            continue;
        auto painted = std::find_if(watch.whiteFrom.begin(), watch.whiteFrom.end(),
                                    [&](Clock::time_point t) { return t >= sent; });
        if (painted == watch.whiteFrom.end() || msBetween(sent, *painted) >= 500)
            continue;
        silentPicture.add(msBetween(sent, *painted));
        silentPublished.add(publishedMs[flashPicture]);
    }
    if (silentPicture.empty()) {
        printf("after the sound stopped: no flash measured\n");
    } else {
        printf("after the sound stopped (session open; %zu flashes from %.1f s on): arrival to painted picture "
               "median %.1f ms, max %.1f ms; sound held as published: median %.1f ms, max %.1f ms\n",
               silentPicture.count(), silentFromSeconds, silentPicture.percentile(0.5), silentPicture.percentile(1.0),
               silentPublished.percentile(0.5), silentPublished.percentile(1.0));
    }
    VideoPreviewServer::shutdown();
    return 0;
}
