/*
 * Runs a blocking capture loop on the caller's thread: run() gets the format functions, lowers the
 * playback volume, opens the device and passes packets to the callback until the stop flag is set,
 * then restores the volume. setPcmSink() belongs before run(), since owner and callback are plain
 * fields. The stop and pause flags are atomic, so other threads may set them.
 */
#include "AlsaPcmCapture.h"

#include "QsLog.h"
#include "capturemodule.h"

#include <cstdio>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {
const char* const kDevice = "hw:0";
// run() reports these to the callback as constants, so they must match the sample_rate and
// channels options it sets.
const int kSampleRate = 44100;
const int kChannels = 2;
// Out of 100: low enough that nobody in the room hears the PC twice.
const long kCaptureVolume = 1;
} // namespace

AlsaPcmCapture::AlsaPcmCapture()
    : formats(nullptr)
    , useModule(true)
    , owner(nullptr)
    , stopFlag(0)
    , callback(nullptr)
    , paused(0)
{
}

AlsaPcmCapture::AlsaPcmCapture(const CaptureFormatApi* formatApi)
    : formats(formatApi)
    , useModule(false)
    , owner(nullptr)
    , stopFlag(0)
    , callback(nullptr)
    , paused(0)
{
}

void AlsaPcmCapture::setPcmSink(void* pcmOwner, PcmCallback pcmCallback)
{
    owner = pcmOwner;
    callback = pcmCallback;
}

int AlsaPcmCapture::run()
{
    if (useModule)
        formats = CaptureModule::shared().formatApi();
    if (!formats) {
        QLOG_DEBUG() << "ALSA input unavailable: no capture module";
        return -1;
    }
    muteOutput();
    // Must follow muteOutput(), which finds the mixer element and saves the volumes that
    // unmuteOutput() puts back.
    mixer.setVolume(kCaptureVolume);
    // The stop flag is not cleared here: a stop() that came before run() must end it.
    formats->registerDevices();
    const AVInputFormat* format = formats->findInputFormat("alsa");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "sample_rate", "44100", 0);
    av_dict_set(&options, "channels", "2", 0);
    av_dict_set(&options, "fragment_size", "1800", 0);
    AVFormatContext* input = nullptr;
    const int opened = format ? formats->openInput(&input, kDevice, format, &options) : -1;
    av_dict_free(&options);
    if (opened < 0) {
        QLOG_DEBUG() << "avformat open";
        perror("avformat open");
        unmuteOutput();
        return -1;
    }

    AVPacket* packet = av_packet_alloc();
    while (packet && stopFlag.load() == 0) {
        if (formats->readFrame(input, packet) >= 0) {
            // While paused, packets are still read and dropped, so resume() goes on with current
            // sound rather than a backlog.
            if (callback && packet->data && paused.load() == 0)
                callback(owner, reinterpret_cast<const char*>(packet->data), packet->size, kSampleRate, kChannels);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    formats->closeInput(&input);
    unmuteOutput();
    return 0;
}

void AlsaPcmCapture::stop()
{
    stopFlag = 1;
}

void AlsaPcmCapture::pause()
{
    paused = 1;
}

void AlsaPcmCapture::resume()
{
    paused = 0;
}

void AlsaPcmCapture::muteOutput()
{
    mixer.muteOutput();
}

void AlsaPcmCapture::unmuteOutput()
{
    mixer.unmuteOutput();
}

// Needed before a second run() after stop(), as run() leaves the flag set.
void AlsaPcmCapture::clear()
{
    stopFlag = 0;
    paused = 0;
}
