#ifndef DESKTOP_ENCODER_H
#define DESKTOP_ENCODER_H

// The encoder module of a cast: grabbed screen frames (32-bit pixels, bytes B, G, R, A/X)
// are converted to YUV 4:2:0 at an output size that fits 1920 x 1080 and encoded to H.264
// for low latency. An encoder is used by one thread at a time.
//
// A source at the output size is only colour-converted (libyuv, BT.601 limited range, as
// FFmpeg's scaler converts); any other is scaled by FFmpeg's bicubic scaler.
//
// The module also holds an AAC encoder and a PCM gain routine that the casting road does
// not use.

#include <cstdint>

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

struct desktop_video_encoder_t
{
    const AVCodec* codec;
    AVCodecContext* context;      // opened; its extradata holds the parameter sets
    AVFrame* picture;             // YUV 4:2:0 at the output size; pts counts frames
    uint8_t* pictureBuffer;       // the picture's planes; the picture owns them
    int sourceWidth, sourceHeight;
    int outputWidth, outputHeight;
    AVPacket* packet;
    SwsContext* scaler;           // source BGRA -> output YUV 4:2:0, bicubic; used when
                                  // the output size differs from the source size
    uint8_t* outputBuffer;        // kVideoEncoderOutputCapacity bytes
};

enum { kVideoEncoderOutputCapacity = 1048576 };

// The output size for a source size: the requested size, or for sources above
// 1920 x 1080 pixels the source scaled down to fit 1920 x 1080 (landscape) or
// 1080 x 1920 (portrait), keeping the aspect ratio; both rounded up to even.
void video_encoder_output_size(int sourceWidth, int sourceHeight, int requestedWidth,
                               int requestedHeight, int* outputWidth, int* outputHeight);

// Creates and opens an encoder; null (with a log line) when the size is not positive or
// when FFmpeg cannot find or open the encoder or the scaler. `unused` is accepted and
// ignored.
desktop_video_encoder_t* video_encoder_create(int sourceWidth, int sourceHeight,
                                              int requestedWidth, int requestedHeight,
                                              int bitRate, int fps, int keyframeInterval,
                                              int unused, float qblur, float qcompress,
                                              float maxRateFactor, float bufferFactor);

// Converts and encodes one frame. On entry *size is the capacity of out; on return the
// number of bytes written there, 0 when the encoder produced nothing (or the unit did not
// fit, which prints a message). Returns 0, or -1 when the frame does not match the
// encoder's source size or the encoder failed.
int video_encoder_encode(desktop_video_encoder_t* encoder, const AVFrame* frame,
                         unsigned char* out, int* size);

// The two halves of video_encoder_encode, for callers that time them separately.
int video_encoder_scale(desktop_video_encoder_t* encoder, const AVFrame* frame);
int video_encoder_encode_picture(desktop_video_encoder_t* encoder, unsigned char* out,
                                 int* size);

void video_encoder_free(desktop_video_encoder_t* encoder);

// AAC-ELD, 44100 Hz stereo, 480-sample frames, from signed 16-bit interleaved PCM.
struct desktop_audio_encoder_t
{
    const AVCodec* codec;
    AVCodecContext* context;
    AVFrame* frame;          // 480 samples
    uint8_t* sampleBuffer;
    int sampleBufferSize;
    AVAudioFifo* fifo;       // room for two frames
    AVPacket* packet;
};

// Null (with a log line) when FFmpeg offers no AAC encoder that opens with these
// settings and 480-sample frames.
desktop_audio_encoder_t* audio_encoder_create();
// Queues length bytes of PCM and encodes every whole frame; each packet overwrites the
// previous one in out. On entry *outLength is the capacity of out; on return the size of
// the last packet (unchanged when none came out). Returns 0, or -1 on bad arguments or
// an encoder failure.
int audio_encoder_encode(desktop_audio_encoder_t* state, const unsigned char* pcm, int length,
                         unsigned char* out, int* outLength, int, int);
void audio_encoder_free(desktop_audio_encoder_t* state);

// Multiplies the first length / 2 little-endian 16-bit samples by 10^(gainDb / 20),
// clamped to the 16-bit range; returns the number of samples.
int pcm_apply_gain(unsigned char* bytes, int length, double gainDb);

#endif // DESKTOP_ENCODER_H
