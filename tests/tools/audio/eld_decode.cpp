// eld_decode --events FILE [--asc HEX] [--out PCM]
// The independent check of the cast's sound: decodes the payload of every "audio"
// "packet" event in the fake receiver's events.jsonl with FFmpeg's native AAC decoder,
// configured with the AudioSpecificConfig HEX (default F8E85000: AAC-ELD, 44100 Hz,
// stereo, 480-sample frames). Writes the decoded sound as s16le interleaved to PCM and
// prints: packets, errors, samples_min, samples_max, channels, profile.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace {

int16_t toS16(float value)
{
    // Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768. 1.0 would give 32768, one
    // more than an int16_t holds, so the clamp makes it 32767; it has to come before the cast.
    const float scaled = std::round(value * 32768.0f);
    return static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, scaled)));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ "events", "The fake receiver's events.jsonl.", "FILE" });
    parser.addOption({ "asc", "AudioSpecificConfig in hexadecimal.", "HEX", "F8E85000" });
    parser.addOption({ "out", "Decoded sound, s16le interleaved.", "PCM" });
    parser.process(app);

    QFile events(parser.value("events"));
    if (!events.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "eld_decode: cannot read %s\n", qPrintable(parser.value("events")));
        return 2;
    }
    QFile out;
    // Without --out the file stays closed, and the decode loop tests isOpen() before it writes:
    // the counts are printed either way.
    if (parser.isSet("out")) {
        out.setFileName(parser.value("out"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fprintf(stderr, "eld_decode: cannot write %s\n", qPrintable(parser.value("out")));
            return 2;
        }
    }

    // Asked for by name, because a lookup by codec id could return another AAC decoder that FFmpeg
    // was built with.
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) {
        fprintf(stderr, "eld_decode: FFmpeg's aac decoder is missing\n");
        return 2;
    }
    const QByteArray asc = QByteArray::fromHex(parser.value("asc").toLatin1());
    // The decoder may read past the end of the configuration, hence the zeroed padding;
    // extradata_size counts only the real bytes, 4 for the default. The block comes from FFmpeg's
    // allocator because avcodec_free_context() frees it. It must be in place before
    // avcodec_open2(), which reads it.
    context->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(asc.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(context->extradata, asc.constData(), static_cast<size_t>(asc.size()));
    context->extradata_size = asc.size();
    if (avcodec_open2(context, codec, nullptr) < 0) {
        fprintf(stderr, "eld_decode: the decoder does not accept the configuration\n");
        return 2;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int packets = 0;
    int errors = 0;
    int samplesMin = INT_MAX;
    int samplesMax = 0;
    int channels = 0;
    std::vector<int16_t> interleaved;
    while (!events.atEnd()) {
        // One JSON object per line. A line that does not parse gives an empty object, which the
        // test below passes over without counting it.
        const QJsonObject event = QJsonDocument::fromJson(events.readLine()).object();
        if (event.value("service").toString() != "audio" || event.value("event").toString() != "packet")
            continue;
        const QByteArray payload = QByteArray::fromHex(event.value("payload_hex").toString().toLatin1());
        ++packets;
        if (av_new_packet(packet, payload.size()) < 0) {
            ++errors;
            continue;
        }
        memcpy(packet->data, payload.constData(), static_cast<size_t>(payload.size()));
        int samples = 0;
        if (avcodec_send_packet(context, packet) < 0) {
            ++errors;
        } else {
            // One packet may give no frame, one or several, so frames are taken until the decoder
            // has no more, and their samples add up per packet.
            while (avcodec_receive_frame(context, frame) == 0) {
                samples += frame->nb_samples;
                channels = frame->ch_layout.nb_channels;
                interleaved.resize(static_cast<size_t>(frame->nb_samples * channels));
                // The decoder gives planar floats, one array per channel; the output alternates
                // the channels. A stereo frame of 480 samples becomes 960 values, 1920 bytes.
                for (int i = 0; i < frame->nb_samples; ++i)
                    for (int c = 0; c < channels; ++c)
                        interleaved[static_cast<size_t>(i * channels + c)] =
                            toS16(reinterpret_cast<const float*>(frame->extended_data[c])[i]);
                if (out.isOpen())
                    out.write(reinterpret_cast<const char*>(interleaved.data()),
                              static_cast<qint64>(interleaved.size() * sizeof(int16_t)));
                av_frame_unref(frame);
            }
            // A packet that was accepted but gave no sound is an error too. A refused one was
            // counted above and does not come here, so no packet counts twice.
            if (samples == 0)
                ++errors;
        }
        av_packet_unref(packet);
        // A refused or silent packet enters with 0, so a single one brings samples_min down to 0.
        samplesMin = std::min(samplesMin, samples);
        samplesMax = std::max(samplesMax, samples);
    }
    printf("packets %d\nerrors %d\nsamples_min %d\nsamples_max %d\nchannels %d\nprofile %d\n", packets, errors,
           packets ? samplesMin : 0, samplesMax, channels, context->profile);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    // Decoding errors do not change the exit status: the caller has to read the printed counts.
    return 0;
}
