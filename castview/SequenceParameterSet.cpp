#include "SequenceParameterSet.h"

#include "NalUnits.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace cv {

namespace {

// The payload of a NAL unit as the decoder reads it: the unit's bytes up to where the decoder
// ends it, emulation prevention bytes (the 03 of 00 00 03) dropped, and its length in bits up
// to the stop bit (trailing zero bytes, the stop bit and the zero bits after it are not part
// of it).
struct Rbsp
{
    std::vector<uint8_t> bytes;
    size_t bitLength = 0;

    Rbsp(const uint8_t* nal, size_t length)
    {
        const size_t end = NalUnits::unitLength(nal, length);
        bytes.reserve(end);
        for (size_t at = 0; at < end; ++at) {
            bytes.push_back(nal[at]);
            if (at + 2 < end && nal[at] == 0 && nal[at + 1] == 0 && nal[at + 2] == 3) {
                bytes.push_back(0);
                at += 2;
            }
        }
        size_t size = bytes.size();
        while (size > 0 && bytes[size - 1] == 0)
            --size;
        if (size == 0)
            return;
        int trailing = 1; // the stop bit
        while (!((bytes[size - 1] >> (trailing - 1)) & 1))
            ++trailing;
        bitLength = size * 8 - size_t(trailing);
    }
};

// Reads an Rbsp's bits. Past its bit length it reads what is there (the stop bit, then
// zeros), as the decoder does; the decoder then refuses the parameter set, so the caller
// checks overread() at the end.
class BitReader
{
public:
    explicit BitReader(const Rbsp& rbsp, size_t startBit) : data(rbsp), position(startBit) {}

    uint32_t bit()
    {
        const size_t byte = position / 8;
        const uint32_t value = byte < data.bytes.size() ? (data.bytes[byte] >> (7 - position % 8)) & 1u : 0u;
        ++position;
        return value;
    }

    uint32_t peekBit() const
    {
        const size_t byte = position / 8;
        return byte < data.bytes.size() ? (data.bytes[byte] >> (7 - position % 8)) & 1u : 0u;
    }

    uint32_t bits(int count) // count <= 32
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return uint32_t(value);
    }

    // ue(v) of at most 31 leading zeros (32 bits of value); a longer code fails the read.
    // The decoder reads some fields through a table of 9-bit codes, which reads a code of
    // more than 9 leading zeros as 19 bits long: there, such a code fails (maxZeros 9).
    uint32_t ue(int maxZeros = 31)
    {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > maxZeros || overread()) {
                failed = true;
                return 0;
            }
        }
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    int64_t se()
    {
        const uint32_t k = ue();
        return (k & 1u) ? int64_t(k / 2) + 1 : -int64_t(k / 2);
    }

    int64_t bitsLeft() const { return int64_t(data.bitLength) - int64_t(position); }
    bool overread() const { return position > data.bitLength; }
    void skipToEnd() { position = data.bitLength; }

    bool failed = false;

private:
    const Rbsp& data;
    size_t position;
};

// The profiles whose parameter sets carry chroma_format_idc, the bit depths and the scaling
// matrices, as the linked decoder reads them (measured: every profile_idc from 0 to 255).
// H.264 lists 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134 and 135; the decoder
// reads 139, 134 and 135 without these fields and 144 (the High 4:4:4 profile of the
// standard's first editions) with them. What counts is how the decoder reads the bytes.
bool hasChromaFormatFields(int profileIdc)
{
    static const int profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144};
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

const uint32_t kExtendedSar = 255;
// Fields whose values are small in any stream: a longer code fails (see BitReader::ue).
const int kShortCodeZeros = 9;
const uint32_t kAspectRatioIdcs = 17; // 0 (unspecified) to 16 in Table E-1

// vui_parameters(), for the bitstream restriction at its end. False where the decoder refuses
// the parameter set for it.
bool readVui(BitReader& r, SequenceParameterSet* sps)
{
    if (r.bit()) { // aspect_ratio_info_present_flag
        const uint32_t idc = r.bits(8);
        if (idc == kExtendedSar)
            r.bits(32);
        else if (idc >= kAspectRatioIdcs)
            return false;
    }
    if (r.bit()) // overscan_info_present_flag
        r.bit();
    if (r.bit()) { // video_signal_type_present_flag
        r.bits(4);
        if (r.bit()) // colour_description_present_flag
            r.bits(24);
    }
    if (r.bit()) { // chroma_loc_info_present_flag
        r.ue(kShortCodeZeros);
        r.ue(kShortCodeZeros);
    }
    // The decoder takes a VUI that ends at a set timing_info_present_flag (fewer than 10 bits
    // left from it) as ending there.
    if (r.peekBit() && r.bitsLeft() < 10) {
        r.skipToEnd();
        return !r.failed;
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
    // And one that ends just before bitstream_restriction_flag as ending there.
    if (r.bitsLeft() == 0)
        return !r.failed;
    if (r.bit()) { // bitstream_restriction_flag
        r.bit();
        for (int i = 0; i < 4; ++i) // the largest bytes and bits per picture, the motion vector lengths
            r.ue(kShortCodeZeros);
        const uint32_t reorder = r.ue(kShortCodeZeros);
        const uint32_t buffering = r.ue(kShortCodeZeros);
        if (reorder > 16)
            return false;
        sps->maxNumReorderFrames = int(reorder);
        // The decoder keeps at most 16 pictures whatever this says.
        sps->maxDecFrameBuffering = int(std::min<uint32_t>(buffering, 16));
    }
    return !r.failed;
}

int64_t samplesBytes(int64_t samples, int bitDepth)
{
    return samples * (bitDepth > 8 ? 2 : 1);
}

// The chroma fields of the profiles that carry them. False for values the decoder refuses
// (it decodes neither separate colour planes nor different luma and chroma depths).
bool readChromaFormat(BitReader& r, SequenceParameterSet* sps)
{
    const uint32_t chroma = r.ue();
    if (chroma > 3)
        return false;
    sps->chromaFormatIdc = int(chroma);
    if (chroma == 3 && r.bit()) // separate_colour_plane_flag
        return false;
    const uint32_t lumaExtra = r.ue();
    const uint32_t chromaExtra = r.ue();
    if (lumaExtra > 6 || chromaExtra != lumaExtra)
        return false;
    sps->bitDepthLuma = 8 + int(lumaExtra);
    sps->bitDepthChroma = 8 + int(chromaExtra);
    r.bit(); // qpprime_y_zero_transform_bypass_flag
    if (r.bit()) { // seq_scaling_matrix_present_flag
        const int lists = chroma != 3 ? 8 : 12;
        for (int i = 0; i < lists && !r.failed; ++i)
            if (r.bit())
                skipScalingList(r, i < 6 ? 16 : 64);
    }
    return !r.failed;
}

// The fields for picture order counts: only their lengths and ranges matter here.
bool skipPictureOrderFields(BitReader& r)
{
    if (r.ue() > 12) // log2_max_frame_num_minus4
        return false;
    const uint32_t pocType = r.ue();
    if (pocType > 2)
        return false;
    if (pocType == 0)
        return r.ue() <= 12 && !r.failed; // log2_max_pic_order_cnt_lsb_minus4
    if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !r.failed; ++i)
            r.se();
    }
    return !r.failed;
}

// The frame cropping in luma samples (7.4.2.1.1): chroma units unless monochrome, units of
// two rows for field-coded frames. False when it leaves nothing, which the decoder refuses.
bool applyCropping(BitReader& r, bool frameMbsOnly, SequenceParameterSet* sps)
{
    int64_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (r.bit())
        for (int64_t& offset : crop)
            offset = r.ue();
    const int chroma = sps->chromaFormatIdc;
    const int64_t cropUnitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    const int64_t cropUnitY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    sps->width = sps->codedWidth() - cropUnitX * (crop[0] + crop[1]);
    sps->height = sps->codedHeight() - cropUnitY * (crop[2] + crop[3]);
    return sps->width > 0 && sps->height > 0 && !r.failed;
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
    const Rbsp rbsp(nal, length);
    BitReader r(rbsp, 8); // after the header byte
    SequenceParameterSet sps;
    sps.profileIdc = int(r.bits(8));
    r.bits(8); // constraint_set flags and reserved bits
    sps.levelIdc = int(r.bits(8));
    if (r.ue() > 31) // seq_parameter_set_id
        return false;
    if (hasChromaFormatFields(sps.profileIdc) && !readChromaFormat(r, &sps))
        return false;
    if (!skipPictureOrderFields(r))
        return false;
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
    if (!applyCropping(r, frameMbsOnly, &sps))
        return false;
    if (r.bit() && !readVui(r, &sps)) // vui_parameters_present_flag
        return false;
    // The decoder refuses a parameter set that reads past its stop bit on its first reading,
    // and then reads the unit again in other ways (its bytes with the emulation prevention
    // bytes left in, and past the end): such a unit is refused here whatever it would say.
    if (r.failed || r.overread())
        return false;
    *out = sps;
    return true;
}

} // namespace cv
