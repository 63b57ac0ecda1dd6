#ifndef CASTVIEW_DECODERLIMITS_H
#define CASTVIEW_DECODERLIMITS_H

#include "NalUnits.h"

#include <QString>

#include <cstdint>

namespace cv {

struct SequenceParameterSet;

// What the mirrored stream may ask of the preview's decoder. The sender names the picture
// size and the number of stored pictures in its sequence parameter sets, and the decoder
// allocates whatever they say (up to 16384 x 16384 and 16 reference pictures, gigabytes):
// every parameter set is checked against these bounds before the decoder sees it.
//
// - picture: at most 4096 x 4096 coded samples;
// - stored pictures: the pictures the parameter set declares for reference and reordering,
//   together at most the decoded picture buffer of H.264's largest common levels (5.1 and
//   5.2: 184320 macroblocks of 8-bit 4:2:0, 70.8 MB), counted in bytes so that deeper
//   samples and fuller chroma count for what they cost.
//
// Threads: stateless.
class DecoderLimits
{
public:
    static const int kLargestSide = 4096;
    static const int64_t kLargestPictureStore = int64_t(184320) * 384;
    // The decoder's own allocation bound: what the parameter sets may declare, with room
    // for the picture being decoded and those on their way to the previews.
    static const int64_t kLargestDecoderMemory = 2 * kLargestPictureStore;

    // Empty when the parameter set is within bounds; otherwise why it is not.
    static QString refusal(const SequenceParameterSet& sps);

    // Checks every sequence parameter set in a codec configuration: an Annex-B byte stream
    // (start codes), or an avcC record (first byte 1), which the decoder takes as well. A
    // malformed or truncated parameter set is refused too. Empty when all of them are
    // acceptable (also when there is none). NalUnits::configurationFraming gives how the
    // pictures after it are framed.
    static QString configurationRefusal(const uint8_t* data, int length);
    // The same for the parameter sets of a packet the decoder is given after the
    // configuration, framed as `framing` says (a packet the decoder takes as an in-band avcC
    // record is checked as one); `next` gets the framing of the packet after it.
    static QString pictureRefusal(const uint8_t* data, int length, const NalUnits::Framing& framing,
                                  NalUnits::Framing* next);

    // The walks both checks make: every sequence parameter set unit the decoder reads in a
    // configuration, or in a packet after one (`next` as above), in the decoder's order and
    // cut as it cuts them; false from the visitor stops the walk. A refusal when the
    // configuration or in-band record itself is refused (truncated, or an entry of more than
    // one unit).
    static QString forEachConfigurationSet(const uint8_t* data, int length, const NalUnits::Visitor& visit);
    static QString forEachPictureSet(const uint8_t* data, int length, const NalUnits::Framing& framing,
                                     NalUnits::Framing* next, const NalUnits::Visitor& visit);
};

} // namespace cv

#endif // CASTVIEW_DECODERLIMITS_H
