#ifndef FDKAACENCODER_H
#define FDKAACENCODER_H

#include <QObject>

#include <fdk-aac/aacenc_lib.h>

// AAC-ELD encoder of the cast's sound (libfdk-aac): 44100 Hz stereo, 480-sample frames,
// 192 kbit/s, raw access units. One encode() call takes one block of 480 interleaved
// signed 16-bit stereo frames (1920 bytes) and gives one access unit.
//
// Threads: used on one thread (the audio encoder thread) from construction to close().
class FdkAACEncoder : public QObject
{
    Q_OBJECT

public:
    static const int kInputBytes = 1920;
    static const int kAreaBytes = 4096;

    explicit FdkAACEncoder(QObject* parent = nullptr);
    ~FdkAACEncoder() override;

    // Opens and configures the library encoder; false (with a log line) on failure.
    bool init();
    // Encodes one block of length bytes (at most kAreaBytes) into out (kAreaBytes
    // available) and sets *outLength to the access unit's size; leaves *outLength as
    // it was when the library failed or gave nothing. Allocates nothing.
    void encode(const void* pcm, int length, void* out, int* outLength);
    void close();

    // The library's AudioSpecificConfig for this configuration (empty before init()).
    QByteArray audioSpecificConfig() const;

private:
    HANDLE_AACENCODER handle;
    AACENC_InfoStruct info;
    int channels;
    int sampleRate;
    int bitRate;
    int audioObjectType;
    int granuleLength;

    unsigned char inputArea[kAreaBytes];
    unsigned char outputArea[kAreaBytes];
};

#endif // FDKAACENCODER_H
