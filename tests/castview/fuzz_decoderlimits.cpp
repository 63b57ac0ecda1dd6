// The parameter set check in front of the mirrored stream's decoder with hostile input:
// the same bytes as a sequence parameter set, as a codec configuration (Annex-B or avcC)
// and as a packet after one (between start codes, or behind lengths of 0 to 4 bytes), the
// framing the check then expects, and the same bytes twice in one stream (the second packet
// read as the first one left the framing). The ends of NAL units that NalUnits finds with
// memchr are checked against the byte by byte scan the decoder's rule describes.
#include "DecoderLimits.h"
#include "NalUnits.h"
#include "SequenceParameterSet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A unit ends at the first 00 00 01 or 00 00 02; the 03 of 00 00 03 is stepped over.
size_t unitLengthByteByByte(const uint8_t* data, size_t length)
{
    size_t at = 0;
    while (at + 2 < length) {
        if (data[at] == 0 && data[at + 1] == 0) {
            if (data[at + 2] == 3) {
                at += 3;
                continue;
            }
            if (data[at + 2] == 1 || data[at + 2] == 2)
                return at;
        }
        ++at;
    }
    return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    for (size_t from = 0; from < size && from < 16; ++from)
        if (cv::NalUnits::unitLength(data + from, size - from) != unitLengthByteByByte(data + from, size - from))
            abort();
    cv::SequenceParameterSet sps;
    if (cv::SequenceParameterSet::parse(data, size, &sps)) {
        cv::DecoderLimits::refusal(sps);
        sps.pictureBytes();
    }
    const int length = int(size);
    cv::DecoderLimits::configurationRefusal(data, length);
    const cv::NalUnits::Framing configured = cv::NalUnits::configurationFraming(data, size);
    cv::NalUnits::Framing next;
    cv::DecoderLimits::pictureRefusal(data, length, configured, &next);
    cv::DecoderLimits::pictureRefusal(data, length, next, &next);
    cv::DecoderLimits::pictureRefusal(data, length, cv::NalUnits::Framing(), &next);
    for (int lengthSize = 0; lengthSize <= 4; ++lengthSize)
        cv::DecoderLimits::pictureRefusal(data, length, cv::NalUnits::Framing{true, lengthSize}, &next);
    return 0;
}
