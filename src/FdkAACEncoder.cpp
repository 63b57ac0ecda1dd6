/*
 * Wraps the library encoder: init opens it, applies a table of settings and reads back the frame
 * length and configuration, which encode and audioSpecificConfig then use. encode works through
 * two fixed member buffers, so calls must not overlap. The constructor already runs init, and the
 * destructor closes the handle.
 */
#include "FdkAACEncoder.h"

#include "QsLog.h"

#include <cstring>

FdkAACEncoder::FdkAACEncoder(QObject* parent)
    : QObject(parent)
    , handle(nullptr)
    , channels(2)
    , sampleRate(44100)
    , bitRate(192000)
    , audioObjectType(39)
    , granuleLength(480)
{
    // A zero confSize makes audioSpecificConfig return an empty array until the library has filled
    // this in.
    memset(&info, 0, sizeof(info));
    init();
}

FdkAACEncoder::~FdkAACEncoder()
{
    close();
}

bool FdkAACEncoder::init()
{
    if (aacEncOpen(&handle, 0, channels) != AACENC_OK) {
        // encode tests the handle, so a failed open turns later calls into a log line.
        handle = nullptr;
        QLOG_DEBUG() << "aac EncOpen failed \n";
        return false;
    }
    struct Setting {
        AACENC_PARAM param;
        int value;
        const char* failure;
    };
    const Setting settings[] = {
        { AACENC_AOT, audioObjectType, "aacEncoder_SetParam AACENC_AOT failed \n" },
        { AACENC_GRANULE_LENGTH, granuleLength, "aacEncoder_SetParam AACENC_GRANULE_LENGTH failed \n" },
        { AACENC_SAMPLERATE, sampleRate, "aacEncoder_SetParam AACENC_SAMPLERATE failed \n" },
        { AACENC_CHANNELMODE, MODE_2, "aacEncoder_SetParam AACENC_CHANNELMODE failed \n" },
        // WAV order: left and right interleaved as the recorder delivers them.
        { AACENC_CHANNELORDER, 1, "aacEncoder_SetParam AACENC_CHANNELORDER failed \n" },
        { AACENC_BITRATE, bitRate, "aacEncoder_SetParam AACENC_BITRATE failed \n" },
        // Raw access units: the packet header is all the framing the receiver gets.
        { AACENC_TRANSMUX, TT_MP4_RAW, "aacEncoder_SetParam AACENC_TRANSMUX failed \n" },
    };
    // Stops at the first refused setting; the handle stays open until close.
    for (const Setting& setting : settings) {
        if (aacEncoder_SetParam(handle, setting.param, static_cast<UINT>(setting.value)) != AACENC_OK) {
            QLOG_DEBUG() << setting.failure;
            return false;
        }
    }
    // A call with null arguments encodes nothing: it makes the library apply the settings, which
    // must happen before aacEncInfo can report them.
    if (aacEncEncode(handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        QLOG_DEBUG() << "aacEncEncode aacEncEncode failed \n";
        return false;
    }
    memset(&info, 0, sizeof(info));
    if (aacEncInfo(handle, &info) != AACENC_OK) {
        QLOG_DEBUG() << "aacEncInfo  failed \n";
        return false;
    }
    QLOG_DEBUG() << "fdkaac encoder init successfully";
    return true;
}

void FdkAACEncoder::encode(const void* pcm, int length, void* out, int* outLength)
{
    if (!handle || !pcm || length <= 0 || length > kAreaBytes) {
        QLOG_DEBUG() << "aacEncEncode error \n";
        return;
    }
    memcpy(inputArea, pcm, static_cast<size_t>(length));
    // The library is always given a full block, so a short one is filled up with silence: 1000
    // bytes of sound get 920 zero bytes.
    if (length < kInputBytes)
        memset(inputArea + length, 0, static_cast<size_t>(kInputBytes - length));
    memset(outputArea, 0, sizeof(outputArea));

    // The descriptors hold pointers to these locals, which therefore have to live until the encode
    // call returns.
    void* inBuffer = inputArea;
    INT inIdentifier = IN_AUDIO_DATA;
    INT inSize = kInputBytes;
    INT inElementSize = 2;
    AACENC_BufDesc inDesc;
    inDesc.numBufs = 1;
    inDesc.bufs = &inBuffer;
    inDesc.bufferIdentifiers = &inIdentifier;
    inDesc.bufSizes = &inSize;
    inDesc.bufElSizes = &inElementSize;

    void* outBuffer = outputArea;
    INT outIdentifier = OUT_BITSTREAM_DATA;
    INT outSize = kAreaBytes;
    INT outElementSize = 1;
    AACENC_BufDesc outDesc;
    outDesc.numBufs = 1;
    outDesc.bufs = &outBuffer;
    outDesc.bufferIdentifiers = &outIdentifier;
    outDesc.bufSizes = &outSize;
    outDesc.bufElSizes = &outElementSize;

    AACENC_InArgs inArgs;
    memset(&inArgs, 0, sizeof(inArgs));
    // Counts samples over both channels, not frames or bytes: 480 * 2 = 960 samples, which at 2
    // bytes each are the 1920 bytes of the block.
    inArgs.numInSamples = static_cast<INT>(info.frameLength) * channels;
    inArgs.numAncBytes = 0;
    AACENC_OutArgs outArgs;
    memset(&outArgs, 0, sizeof(outArgs));

    if (aacEncEncode(handle, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK) {
        QLOG_DEBUG() << "aacEncEncode error \n";
        return;
    }
    // Success without output is possible. *outLength is left alone here, so a caller must preset
    // it to tell this case from a finished unit.
    if (outArgs.numOutBytes <= 0) {
        QLOG_DEBUG() << "not get frame ,return";
        return;
    }
    *outLength = outArgs.numOutBytes;
    memcpy(out, outputArea, static_cast<size_t>(outArgs.numOutBytes));
}

void FdkAACEncoder::close()
{
    // Clearing the handle makes a second close harmless, such as the destructor's after an
    // explicit one.
    if (handle)
        aacEncClose(&handle);
    handle = nullptr;
}

QByteArray FdkAACEncoder::audioSpecificConfig() const
{
    // Returns a copy of the bytes. close does not clear info, so the configuration can still be
    // read afterwards.
    return QByteArray(reinterpret_cast<const char*>(info.confBuf), static_cast<int>(info.confSize));
}
