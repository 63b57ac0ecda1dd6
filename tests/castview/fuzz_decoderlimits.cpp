// The parameter set check in front of the mirrored stream's decoder with hostile input:
// the same bytes as a sequence parameter set, as a codec configuration (Annex-B or avcC)
// and as a picture (Annex-B or NAL units behind lengths of 1 to 4 bytes).
#include "DecoderLimits.h"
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
    for (int nalLengthSize = 0; nalLengthSize <= 4; ++nalLengthSize)
        cv::DecoderLimits::pictureRefusal(data, length, nalLengthSize);
    cv::DecoderLimits::nalLengthSize(data, length);
    return 0;
}
