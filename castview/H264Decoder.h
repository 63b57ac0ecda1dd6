#ifndef CASTVIEW_H264DECODER_H
#define CASTVIEW_H264DECODER_H

#include "Packet.h"
#include "VideoFrame.h"

#include <mutex>
#include <QObject>

#include <cstdint>

// FFmpeg's H.264 decoder set up for the mirrored screen: low delay, fast, slice threads,
// one picture out per coded picture in, whether a picture comes in one unit or in several
// (one slice each). init() takes the codec configuration (the parameter sets, Annex-B) as
// the decoder's extradata. Parameter sets, in the configuration or inside a picture, that
// ask for more than DecoderLimits allows are refused: the decoder stays closed until the
// next configuration. A damaged or missing unit costs only the picture it belongs to: the
// later pictures show at once, also without a key picture (what they inherit from the lost
// one, or grey for a lost key picture, shows until the screen there changes). A picture lost
// whole where frame numbers wrap costs the next one too.
//
// Threads: any; one mutex serialises init, uninit, decode and getframe, so a picture is never
// read while another thread re-initialises the decoder.
class H264Decoder : public QObject
{
    Q_OBJECT

public:
    explicit H264Decoder(QObject* parent = nullptr);
    ~H264Decoder() override;

    bool init(const uint8_t* config, int length);
    // True when a picture came out. A unit the decoder refuses or reports as damaged gives
    // false and a log line, and its picture is not shown. A unit holding only some of a
    // picture's slices gives false; the unit with its last slice gives the picture.
    bool decode(const cv::Packet& packet);
    bool decode(const unsigned char* data, int length, int pts);
    cv::VideoFrame getframe();
    void uninit();

    bool isOpen();
    // Units refused or pictures dropped as damaged since construction.
    int damagedUnits();

private:
    bool decodeLocked(const cv::Packet& packet);
    void takeUnitLocked(const uint8_t* bytes, int length, int64_t pts);
    bool takePicturesLocked(int unitLength);
    bool sendLocked(const uint8_t* bytes, int length, int64_t pts, int* begun);
    void endUnfinishedPictureLocked();
    void restartOutputOrderLocked();
    void sendAloneLocked(const uint8_t* nal, int size);
    void closeLocked();

    struct Codec;
    std::mutex mutex;
    Codec* codec;
};

#endif // CASTVIEW_H264DECODER_H
