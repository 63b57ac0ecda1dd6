// The parameter set check in front of the mirrored stream's decoder with hostile input:
// the same bytes as a sequence parameter set, as a codec configuration (Annex-B or avcC)
// and as a packet after one (between start codes, or behind lengths of 0 to 4 bytes), the
// framing the check then expects, and the same bytes twice in one stream (the second packet
// read as the first one left the framing).
#include "DecoderLimits.h"
#include "NalUnits.h"
#include "SequenceParameterSet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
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
