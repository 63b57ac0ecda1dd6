#ifndef CASTVIEW_SEQUENCEPARAMETERSET_H
#define CASTVIEW_SEQUENCEPARAMETERSET_H

#include <cstddef>
#include <cstdint>

namespace cv {

// What one H.264 sequence parameter set asks of a decoder: the coded picture size, the
// sample format and how many pictures the decoder must keep. Read before the decoder sees
// the parameter set, so that a stream cannot make it allocate more than the preview allows
// (see DecoderLimits).
//
// Threads: a plain value; parse() keeps no state.
struct SequenceParameterSet
{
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

    // Parses one sequence parameter set NAL unit: its header byte first, emulation
    // prevention bytes still in place (as it stands in the byte stream), read as the linked
    // decoder reads it (its profiles with chroma fields, its end of the unit). False for a
    // unit that is not a sequence parameter set, and for every one the decoder would not
    // take on its first reading (truncated, or a value it refuses, in the VUI too): the
    // decoder reads such a unit again in other ways, so nothing it says can be trusted.
    static bool parse(const uint8_t* nal, size_t length, SequenceParameterSet* out);
};

} // namespace cv

#endif // CASTVIEW_SEQUENCEPARAMETERSET_H
