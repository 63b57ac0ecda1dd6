#include "SequenceParameterSet.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace cv {

namespace {

// Reads the bits of a NAL unit's payload, dropping each emulation prevention byte (the 03
// of 00 00 03) on the way. Reading past the end sets failed and yields zeros.
class BitReader
{
public:
    BitReader(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    bool failed = false;

    uint32_t bit()
    {
        if (bitsLeft == 0 && !loadByte())
            return 0;
        --bitsLeft;
        return (current >> bitsLeft) & 1u;
    }

    uint32_t bits(int count) // count <= 32
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return uint32_t(value);
    }

    // ue(v): at most 31 leading zeros, so the value fits 32 bits.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed && bit() == 0) {
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (failed)
            return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    int64_t se()
    {
        const uint32_t k = ue();
        return (k & 1u) ? int64_t(k / 2) + 1 : -int64_t(k / 2);
    }

private:
    bool loadByte()
    {
        if (pos >= size) {
            failed = true;
            return false;
        }
        uint8_t byte = data[pos++];
        if (zeroRun >= 2 && byte == 3) {
            zeroRun = 0;
            if (pos >= size) {
                failed = true;
                return false;
            }
            byte = data[pos++];
        }
        zeroRun = byte == 0 ? zeroRun + 1 : 0;
        current = byte;
        bitsLeft = 8;
        return true;
    }

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int zeroRun = 0;
    uint8_t current = 0;
    int bitsLeft = 0;
};

bool hasChromaFormatFields(int profileIdc)
{
    static const int profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(profiles), std::end(profiles), profileIdc) != std::end(profiles);
}

// scaling_list(): only its length in the bit stream matters here.
void skipScalingList(BitReader& r, int size)
{
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !r.failed; ++j) {
        if (nextScale != 0) {
            const int64_t delta = r.se();
            if (delta < -128 || delta > 127) {
                r.failed = true;
                return;
            }
            nextScale = int((lastScale + delta + 256) % 256);
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

bool skipHrdParameters(BitReader& r)
{
    const uint32_t cpbCount = r.ue() + 1;
    if (cpbCount > 32)
        return false;
    r.bits(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCount && !r.failed; ++i) {
        r.ue(); // bit_rate_value_minus1
        r.ue(); // cpb_size_value_minus1
        r.bit(); // cbr_flag
    }
    r.bits(20); // four delay and offset lengths of 5 bits
    return !r.failed;
}

// vui_parameters(), for the bitstream restriction at its end. False when it cannot be read.
bool readVui(BitReader& r, SequenceParameterSet* sps)
{
    if (r.bit()) { // aspect_ratio_info_present_flag
        if (r.bits(8) == 255) // Extended_SAR
            r.bits(32);
    }
    if (r.bit()) // overscan_info_present_flag
        r.bit();
    if (r.bit()) { // video_signal_type_present_flag
        r.bits(4);
        if (r.bit()) // colour_description_present_flag
            r.bits(24);
    }
    if (r.bit()) { // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    if (r.bit()) { // timing_info_present_flag
        r.bits(32);
        r.bits(32);
        r.bit();
    }
    const bool nalHrd = r.bit();
    if (nalHrd && !skipHrdParameters(r))
        return false;
    const bool vclHrd = r.bit();
    if (vclHrd && !skipHrdParameters(r))
        return false;
    if (nalHrd || vclHrd)
        r.bit(); // low_delay_hrd_flag
    r.bit(); // pic_struct_present_flag
    if (r.bit()) { // bitstream_restriction_flag
        r.bit();
        r.ue();
        r.ue();
        r.ue();
        r.ue();
        const uint32_t reorder = r.ue();
        const uint32_t buffering = r.ue();
        if (r.failed || reorder > 16 || buffering > 16)
            return false;
        sps->maxNumReorderFrames = int(reorder);
        sps->maxDecFrameBuffering = int(buffering);
    }
    return !r.failed;
}

int64_t samplesBytes(int64_t samples, int bitDepth)
{
    return samples * (bitDepth > 8 ? 2 : 1);
}

} // namespace

int64_t SequenceParameterSet::pictureBytes() const
{
    // A size no decoder takes (the exp-Golomb codes reach 2^32 macroblocks a side) counts
    // as too large rather than wrapping round.
    const int64_t largestSideInMbs = int64_t(1) << 20;
    if (widthInMbs > largestSideInMbs || heightInMbs > largestSideInMbs)
        return std::numeric_limits<int64_t>::max();
    const int64_t lumaSamples = codedWidth() * codedHeight();
    int64_t chromaSamples = 0;
    switch (chromaFormatIdc) {
    case 1: chromaSamples = 2 * (lumaSamples / 4); break;
    case 2: chromaSamples = 2 * (lumaSamples / 2); break;
    case 3: chromaSamples = 2 * lumaSamples; break;
    default: break;
    }
    return samplesBytes(lumaSamples, bitDepthLuma) + samplesBytes(chromaSamples, bitDepthChroma);
}

int SequenceParameterSet::storedPictures() const
{
    return std::max({1, maxNumRefFrames, maxDecFrameBuffering, maxNumReorderFrames});
}

bool SequenceParameterSet::parse(const uint8_t* nal, size_t length, SequenceParameterSet* out)
{
    if (!nal || length < 2 || (nal[0] & 0x1f) != 7 || (nal[0] & 0x80))
        return false;
    BitReader r(nal + 1, length - 1);
    SequenceParameterSet sps;
    sps.profileIdc = int(r.bits(8));
    r.bits(8); // constraint_set flags and reserved bits
    sps.levelIdc = int(r.bits(8));
    if (r.ue() > 31) // seq_parameter_set_id
        return false;
    bool separateColourPlanes = false;
    if (hasChromaFormatFields(sps.profileIdc)) {
        const uint32_t chroma = r.ue();
        if (chroma > 3)
            return false;
        sps.chromaFormatIdc = int(chroma);
        if (chroma == 3)
            separateColourPlanes = r.bit();
        const uint32_t lumaExtra = r.ue();
        const uint32_t chromaExtra = r.ue();
        if (lumaExtra > 6 || chromaExtra > 6)
            return false;
        sps.bitDepthLuma = 8 + int(lumaExtra);
        sps.bitDepthChroma = 8 + int(chromaExtra);
        r.bit(); // qpprime_y_zero_transform_bypass_flag
        if (r.bit()) { // seq_scaling_matrix_present_flag
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.failed; ++i)
                if (r.bit())
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    if (r.ue() > 12) // log2_max_frame_num_minus4
        return false;
    const uint32_t pocType = r.ue();
    if (pocType > 2)
        return false;
    if (pocType == 0) {
        if (r.ue() > 12) // log2_max_pic_order_cnt_lsb_minus4
            return false;
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !r.failed; ++i)
            r.se();
    }
    const uint32_t refs = r.ue();
    if (refs > 16)
        return false;
    sps.maxNumRefFrames = int(refs);
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    sps.widthInMbs = int64_t(r.ue()) + 1;
    const int64_t mapUnits = int64_t(r.ue()) + 1;
    const bool frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit(); // mb_adaptive_frame_field_flag
    sps.heightInMbs = (frameMbsOnly ? 1 : 2) * mapUnits;
    r.bit(); // direct_8x8_inference_flag
    int64_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (r.bit())
        for (int64_t& offset : crop)
            offset = r.ue();
    const bool vui = r.bit();
    if (r.failed)
        return false;

    // Cropping in luma samples (7.4.2.1.1): chroma units unless monochrome or separate planes.
    const int chromaArrayType = separateColourPlanes ? 0 : sps.chromaFormatIdc;
    const int64_t cropUnitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const int64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const int64_t croppedWidth = sps.codedWidth() - cropUnitX * (crop[0] + crop[1]);
    const int64_t croppedHeight = sps.codedHeight() - cropUnitY * (crop[2] + crop[3]);
    const bool cropFits = croppedWidth > 0 && croppedHeight > 0;
    sps.width = cropFits ? croppedWidth : sps.codedWidth();
    sps.height = cropFits ? croppedHeight : sps.codedHeight();

    if (vui) {
        SequenceParameterSet withVui = sps;
        if (readVui(r, &withVui))
            sps = withVui;
    }
    *out = sps;
    return true;
}

} // namespace cv
