// glass_to_glass_bench [--address A] [--changes N] [--warmup N] [--go FILE] [--trace FILE] [--no-sound]
//
// The receiver's side of the whole program's glass-to-glass benchmark (started by
// bench/glass_to_glass_bench.py in the test rig's "rx" namespace, where the fake receiver
// answers discovery, the control channel and the cast session but leaves the video and
// sound ports to this program). It listens for the cast video on A:51030 (TCP) and the
// cast sound on A:51100 (UDP), decodes both as they arrive (H.264 and AAC-ELD, FFmpeg)
// and, on the program's display (DISPLAY) and sound server (PULSE_SERVER), makes the
// changes it times:
//   - a 200x200 square on the root window, black and white in turn (XSync, then the time);
//   - with sound, at the same moment a click (5 ms of 1 kHz) into the default sink: the
//     square is painted when the click is due to be played.
// Video latency: painting to the first decoded picture with the new shade. Sound latency:
// the click's play time to the first decoded unit holding it. Skew: video latency minus
// sound latency of the same change (positive: the picture comes after the sound).
// Between changes a random pause of 50-150 ms, so that changes fall on every phase of the
// sender's 20 pictures a second.
//
// Talks to its driver: prints "listening" once bound and "pictures" after the first decoded
// picture; then, with --go, waits until that file exists (the driver makes it once the
// program records the default sink's monitor) before it starts.
#include "benchsockets.h"
#include "clickplayer.h"
#include "clickwatch.h"
#include "latencyfigures.h"
#include "mirrorvideowatch.h"
#include "testsquare.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

} // namespace

int main(int argc, char* argv[])
{
    std::string address = "198.18.0.2";
    int changes = 200;
    int warmup = 10;
    bool sound = true;
    std::string go;
    std::string trace;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc)
            address = argv[++i];
        else if (arg == "--changes" && i + 1 < argc)
            changes = std::atoi(argv[++i]);
        else if (arg == "--warmup" && i + 1 < argc)
            warmup = std::atoi(argv[++i]);
        else if (arg == "--go" && i + 1 < argc)
            go = argv[++i];
        else if (arg == "--trace" && i + 1 < argc)
            trace = argv[++i];
        else if (arg == "--no-sound")
            sound = false;
        else {
            std::fprintf(stderr, "usage: glass_to_glass_bench [--address A] [--changes N] [--warmup N] [--go FILE] [--trace FILE] [--no-sound]\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TestSquare square;
    if (!square.ok()) {
        std::fprintf(stderr, "glass_to_glass_bench: no X display\n");
        return 1;
    }
    square.paint(0);
    const int videoServer = listenOn(address, 51030);
    const int audioSocket = listenOn(address, 51100, SOCK_DGRAM);
    if (videoServer < 0 || audioSocket < 0)
        return 1;
    const int buffer = 4 << 20;
    setsockopt(audioSocket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    std::atomic<bool> stop {false};
    MirrorVideoWatch video;
    std::FILE* traceFile = trace.empty() ? nullptr : std::fopen(trace.c_str(), "w");
    video.setTrace(traceFile);
    ClickWatch audio("F8E85000");
    std::thread videoThread(&MirrorVideoWatch::acceptAndRun, &video, videoServer, std::cref(stop));
    std::thread audioThread([&] {
        if (!audio.run(audioSocket, stop))
            std::fprintf(stderr, "glass_to_glass_bench: FFmpeg's AAC decoder does not open\n");
    });
    const std::string loadBefore = loadAverage();
    std::printf("listening\n");

    auto finish = [&](int code) {
        stop = true;
        videoThread.join();
        audioThread.join();
        close(videoServer);
        close(audioSocket);
        if (traceFile != nullptr)
            std::fclose(traceFile);
        return code;
    };

    MirrorVideoWatch::Picture first;
    if (!video.waitForShade(0, std::chrono::seconds(60), &first)) {
        std::fprintf(stderr, "glass_to_glass_bench: no picture of the black square within 60 s (%ld pictures)\n",
                     video.pictures());
        return finish(1);
    }
    std::printf("pictures\n");
    for (int waited = 0; !go.empty() && access(go.c_str(), F_OK) != 0; waited += 20) {
        if (waited > 60000) {
            std::fprintf(stderr, "glass_to_glass_bench: no %s within 60 s\n", go.c_str());
            return finish(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ClickPlayer player;
    if (sound) {
        std::string error;
        if (!player.start(&error)) {
            std::fprintf(stderr, "glass_to_glass_bench: no playback stream: %s\n", error.c_str());
            return finish(1);
        }
        // The stream settles (prebuffering, the first timing updates) before the first click.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    LatencyFigures videoLatency, soundLatency, skew, ownLatency;
    // Where the time goes: to the sender's send (waiting for the next grab or sound
    // fragment, grabbing or capturing, encoding), over the network, in the decoder.
    LatencyFigures videoToSent, videoNetwork, videoDecode, soundToSent, soundNetwork, soundDecode;
    int videoTimeouts = 0, soundTimeouts = 0, skewWithin = 0;
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> pause(50, 150);
    for (int i = 1; i <= warmup + changes; ++i) {
        const int shade = i % 2;
        Clock::time_point written, played;
        if (sound) {
            if (!player.click(&written, &played)) {
                std::fprintf(stderr, "glass_to_glass_bench: the playback stream failed\n");
                break;
            }
            std::this_thread::sleep_until(played);
        }
        const Clock::time_point painted = square.paint(shade);
        MirrorVideoWatch::Picture picture;
        const bool seen = video.waitForShade(shade, std::chrono::seconds(2), &picture);
        ClickWatch::Click click;
        const bool heard = sound && audio.waitForClickAfter(written, std::chrono::seconds(2), &click);
        videoTimeouts += seen ? 0 : 1;
        soundTimeouts += sound && !heard ? 1 : 0;
        if (i <= warmup)
            continue;
        if (seen) {
            videoLatency.add(msBetween(painted, picture.decoded));
            videoToSent.add(msBetween(painted, picture.sent));
            videoNetwork.add(msBetween(picture.sent, picture.received));
            videoDecode.add(msBetween(picture.received, picture.decoded));
        }
        if (heard) {
            soundLatency.add(msBetween(played, click.decoded));
            ownLatency.add(msBetween(written, played));
            soundToSent.add(msBetween(played, click.sent));
            soundNetwork.add(msBetween(click.sent, click.received));
            soundDecode.add(msBetween(click.received, click.decoded));
        }
        if (seen && heard) {
            const double difference = msBetween(painted, picture.decoded) - msBetween(played, click.decoded);
            skew.add(difference);
            skewWithin += std::abs(difference) <= 40 ? 1 : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    player.stop();

    std::printf("screen %dx%d\n", square.screenWidth(), square.screenHeight());
    std::printf("load_before %s\nload_after %s\n", loadBefore.c_str(), loadAverage().c_str());
    videoLatency.print("video_");
    std::printf("video_timeouts %d\nvideo_pictures %ld\nvideo_longest_picture_gap_ms %.1f\n"
                "video_picture_gaps_over_100ms %ld\n",
                videoTimeouts, video.pictures(), video.longestGapMs(), video.gapsOver100Ms());
    std::printf("video_parts_median_ms to_sent %.1f network %.1f decode %.1f\n", videoToSent.percentile(0.5),
                videoNetwork.percentile(0.5), videoDecode.percentile(0.5));
    std::printf("video_parts_p95_ms to_sent %.1f network %.1f decode %.1f\n", videoToSent.percentile(0.95),
                videoNetwork.percentile(0.95), videoDecode.percentile(0.95));
    if (sound) {
        soundLatency.print("sound_");
        std::printf("sound_timeouts %d\n", soundTimeouts);
        std::printf("sound_parts_median_ms to_sent %.1f network %.1f decode %.1f\n", soundToSent.percentile(0.5),
                    soundNetwork.percentile(0.5), soundDecode.percentile(0.5));
        std::printf("sound_parts_p95_ms to_sent %.1f network %.1f decode %.1f\n", soundToSent.percentile(0.95),
                    soundNetwork.percentile(0.95), soundDecode.percentile(0.95));
        skew.print("skew_");
        std::printf("skew_p05_ms %.1f\nskew_within_40ms %d of %zu\n", skew.percentile(0.05), skewWithin, skew.count());
        std::printf("click_write_to_play_median_ms %.1f\n", ownLatency.percentile(0.5));
        const ClickWatch::Counts counts = audio.counts();
        std::printf("audio_packets %ld\naudio_lost %ld\naudio_decode_errors %ld\n", counts.packets, counts.lost,
                    counts.decodeErrors);
    }
    return finish(videoLatency.empty() ? 1 : 0);
}
