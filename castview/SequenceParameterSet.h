#ifndef CASTVIEW_SEQUENCEPARAMETERSET_H
#define CASTVIEW_SEQUENCEPARAMETERSET_H

#include "NalUnits.h"

#include <cstddef>
#include <cstdint>

namespace cv {

// What one H.264 sequence parameter set asks of a decoder: the coded picture size, the
// sample format and how many pictures the decoder must keep. Read before the decoder sees
// the parameter set, so that a stream cannot make it allocate more than the preview allows
// (see DecoderLimits).
//
// The linked decoder may read one unit up to three times and keeps the first reading that
// succeeds (Reading); each is read here as the decoder reads it: its profiles with chroma
// fields, its exp-Golomb readers (which read some long codes otherwise than the standard),
// its checks, its end of the unit. When the first two fail, the decoder reads the unit a
// third time as it stands and takes whatever its fields run into past its end (the next
// units' bytes in the decoder's buffer): no reading here follows that one, and a unit the
// decoder cannot take as it stands is refused anyway (DecoderLimits).
//
// Threads: a plain value; parse() keeps no state.
struct SequenceParameterSet
{
    enum class Reading {
        // The unit's payload as it stands: emulation prevention bytes dropped, its bits up to
        // the stop bit (or to its last byte, see NalUnits::Unit::trailingZerosKept).
        AsItStands,
        // When that fails: the unit's raw bytes, emulation prevention bytes in, every bit up
        // to its last byte, and the packet's next bytes after it.
        FromRawBytes,
    };

    int profileIdc = 0;
    int levelIdc = 0;
    int chromaFormatIdc = 1; // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int bitDepthLuma = 8;
    int bitDepthChroma = 8;
    // The coded frame in macroblocks (a field-coded frame counts both fields).
    int64_t widthInMbs = 0;
    int64_t heightInMbs = 0;
    // The picture shown, after the frame cropping.
    int64_t width = 0;
    int64_t height = 0;
    int maxNumRefFrames = 0;
    // From the video usability information's bitstream restriction; -1 when not given.
    int maxNumReorderFrames = -1;
    int maxDecFrameBuffering = -1;

    int64_t codedWidth() const { return widthInMbs * 16; }
    int64_t codedHeight() const { return heightInMbs * 16; }
    // Bytes of one decoded picture at the coded size (samples above 8 bits take two bytes).
    int64_t pictureBytes() const;
    // Pictures the decoder keeps for reference and reordering, as the parameter set declares.
    int storedPictures() const;

    // Reads a sequence parameter set NAL unit (its header byte first, emulation prevention
    // bytes in place, as it stands in the byte stream) in one of the decoder's readings.
    // False for a unit that is not a sequence parameter set, and where that reading fails in
    // the decoder (truncated, or a value it refuses, in the VUI too).
    static bool parse(const NalUnits::Unit& unit, Reading reading, SequenceParameterSet* out);
    // The first reading of a unit that no 00 00 01 e0 follows.
    static bool parse(const uint8_t* nal, size_t length, SequenceParameterSet* out);
    // What the decoder keeps of the unit: the first of these readings that succeeds, and
    // which one that was. False when neither does (the decoder keeps nothing of it, or what
    // its third reading makes of it).
    static bool readAsTheDecoder(const NalUnits::Unit& unit, SequenceParameterSet* out, Reading* taken);
};

} // namespace cv

#endif // CASTVIEW_SEQUENCEPARAMETERSET_H
