#include "SequenceParameterSet.h"

#include "NalUnits.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace cv {

namespace {

// The bits of one reading of a unit: the bytes the decoder reads, and the bit before which
// the reading must end.
struct Bits
{
    std::vector<uint8_t> bytes;
    size_t bitLength = 0;
};

// The payload as it stands: the unit's bytes with the emulation prevention bytes (the 03 of
// 00 00 03) dropped, its bits up to the stop bit, or up to its last byte when the decoder
// keeps the trailing zeros. A payload of one byte counts as 8 bits whatever it holds.
Bits asItStands(const NalUnits::Unit& unit)
{
    Bits bits;
    const uint8_t* nal = unit.data;
    bits.bytes.reserve(unit.length);
    for (size_t at = 0; at < unit.length; ++at) {
        bits.bytes.push_back(nal[at]);
        if (at + 2 < unit.length && nal[at] == 0 && nal[at + 1] == 0 && nal[at + 2] == 3) {
            bits.bytes.push_back(0);
            at += 2;
        }
    }
    size_t size = bits.bytes.size();
    while (!unit.trailingZerosKept && size > 0 && bits.bytes[size - 1] == 0)
        --size;
    if (size <= 1) {
        bits.bitLength = size * 8;
        return bits;
    }
    const uint8_t last = bits.bytes[size - 1];
    int trailing = 0; // the stop bit and the zero bits after it, when the last byte holds it
    if (last != 0)
        for (trailing = 1; !((last >> (trailing - 1)) & 1);)
            ++trailing;
    bits.bitLength = size * 8 - size_t(trailing);
    return bits;
}

// The raw bytes, emulation prevention bytes in: every bit of the unit counts, and the
// decoder's look at the next bit at its end finds the packet's next byte.
Bits rawBytes(const NalUnits::Unit& unit)
{
    Bits bits;
    bits.bytes.assign(unit.data, unit.data + unit.length + std::min<size_t>(unit.following, 4));
    bits.bitLength = unit.length * 8;
    return bits;
}

int bitWidth(uint32_t value)
{
    return value ? 32 - __builtin_clz(value) : 0;
}

// Reads the bits of a reading, after the unit's header byte, with the decoder's own
// exp-Golomb readers. Past the end of its bytes it reads zeros; a reading that runs past its
// bit length fails.
class BitReader
{
public:
    explicit BitReader(const Bits& bits) : data(bits), position(8) {}

    uint32_t bit()
    {
        const uint32_t value = peek(1);
        ++position;
        return value;
    }

    uint32_t bits(int count) // count <= 32
    {
        const uint32_t value = peek(count);
        position += size_t(count);
        return value;
    }

    uint32_t peek(int count) const // count <= 32
    {
        if (count == 0)
            return 0;
        // The five bytes from the one holding the position hold every bit asked for.
        const size_t byte = position / 8;
        const std::vector<uint8_t>& bytes = data.bytes;
        uint64_t window = 0;
        if (byte + 5 <= bytes.size()) {
            for (size_t i = 0; i < 5; ++i)
                window = (window << 8) | bytes[byte + i];
        } else {
            for (size_t i = 0; i < 5; ++i)
                window = (window << 8) | (byte + i < bytes.size() ? bytes[byte + i] : 0u);
        }
        return uint32_t((window << (24 + position % 8)) >> (64 - count));
    }

    // A field of small values, read through a table of 9-bit codes: a code of at most 4
    // leading zeros as the standard reads it; any longer one is 31 (the one code of 5 zeros
    // whose next 3 bits are 0) or else 32, and spans 2k + 1 bits of its k leading zeros up to
    // 9 (19 bits when the 9 bits are all zero, however many zeros follow).
    uint32_t ueShort()
    {
        const uint32_t window = peek(9);
        const int zeros = 9 - bitWidth(window);
        if (zeros <= 4) {
            position += size_t(zeros);
            return bits(zeros + 1) - 1;
        }
        position += size_t(2 * zeros + 1);
        return window == 8 ? 31 : 32;
    }

    // A field of larger values: a code of up to 12 leading zeros as the standard reads it; the
    // decoder refuses any longer one.
    uint32_t ue()
    {
        const uint32_t window = peek(32);
        const int zeros = 32 - bitWidth(window);
        if (zeros > 12) {
            failed = true;
            return 0;
        }
        position += size_t(2 * zeros + 1);
        return (window >> (31 - 2 * zeros)) - 1;
    }

    // A 32-bit field: up to 31 leading zeros, then as many bits plus one, less one (so 63
    // zero bits and more read as 2^32 - 1).
    uint32_t ueLong()
    {
        const uint32_t window = peek(32);
        const int zeros = window ? 32 - bitWidth(window) : 31;
        position += size_t(zeros);
        return uint32_t(uint64_t(bits(zeros + 1)) - 1);
    }

    // A signed field of the scaling lists: the standard's mapping of any code up to 31
    // leading zeros; 32 and more read as 31 zeros and 32 more bits.
    int32_t se()
    {
        const uint32_t window = peek(32);
        const int zeros = 32 - std::max(1, bitWidth(window));
        uint32_t code = 0;
        if (zeros < 16) { // the whole code is in the window
            code = window >> (31 - 2 * zeros);
            position += size_t(2 * zeros + 1);
        } else {
            position += size_t(zeros);
            code = bits(zeros + 1);
        }
        return (code & 1) ? -int32_t(code >> 1) : int32_t(code >> 1);
    }

    // A signed 32-bit field; the decoder refuses the one value that reads as -2^31.
    void seLong()
    {
        if (ueLong() == UINT32_MAX)
            failed = true;
    }

    int64_t bitsLeft() const { return int64_t(data.bitLength) - int64_t(position); }

    bool failed = false;

private:
    const Bits& data;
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

// scaling_list(): only its length in the bit stream matters here. A list whose first delta
// makes the next scale 0 ends there (the standard's default list).
void skipScalingList(BitReader& r, int size)
{
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !r.failed; ++j) {
        if (nextScale != 0) {
            const int32_t delta = r.se();
            if (delta < -128 || delta > 127) {
                r.failed = true;
                return;
            }
            nextScale = (lastScale + delta) & 0xff;
            if (j == 0 && nextScale == 0)
                return;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

bool skipHrdParameters(BitReader& r)
{
    const uint32_t cpbCount = r.ueShort() + 1;
    if (cpbCount > 32)
        return false;
    r.bits(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCount; ++i) {
        r.ueLong(); // bit_rate_value_minus1
        r.ueLong(); // cpb_size_value_minus1
        r.bit(); // cbr_flag
    }
    r.bits(20); // four delay and offset lengths of 5 bits
    return true;
}

const uint32_t kExtendedSar = 255;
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
        r.ueShort();
        r.ueShort();
    }
    // The decoder takes a VUI that ends at a set timing_info_present_flag (fewer than 10 bits
    // left from it) as ending there.
    if (r.peek(1) && r.bitsLeft() < 10)
        return true;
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
        return true;
    if (r.bit()) { // bitstream_restriction_flag
        r.bit();
        for (int i = 0; i < 4; ++i) // the largest bytes and bits per picture, the motion vector lengths
            r.ueShort();
        const uint32_t reorder = r.ueShort();
        const uint32_t buffering = r.ueShort();
        if (reorder > 16)
            return false;
        sps->maxNumReorderFrames = int(reorder);
        // The decoder keeps at most 16 pictures whatever this says.
        sps->maxDecFrameBuffering = int(std::min<uint32_t>(buffering, 16));
    }
    return true;
}

int64_t samplesBytes(int64_t samples, int bitDepth)
{
    return samples * (bitDepth > 8 ? 2 : 1);
}

// The chroma fields of the profiles that carry them. False for values the decoder refuses
// (it decodes neither separate colour planes nor different luma and chroma depths).
bool readChromaFormat(BitReader& r, SequenceParameterSet* sps)
{
    const uint32_t chroma = r.ueShort();
    if (chroma > 3)
        return false;
    sps->chromaFormatIdc = int(chroma);
    if (chroma == 3 && r.bit()) // separate_colour_plane_flag
        return false;
    const uint32_t lumaExtra = r.ueShort();
    const uint32_t chromaExtra = r.ueShort();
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
    if (r.ueShort() > 12) // log2_max_frame_num_minus4
        return false;
    const uint32_t pocType = r.ueShort();
    if (pocType > 2)
        return false;
    if (pocType == 0)
        return r.ueShort() <= 12; // log2_max_pic_order_cnt_lsb_minus4
    if (pocType == 1) {
        r.bit();
        r.seLong();
        r.seLong();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !r.failed; ++i)
            r.seLong();
    }
    return !r.failed;
}

// Whether the decoder takes the coded size at all: it refuses one whose rows of 8 bytes a
// sample (and some margin) would pass 2^31 bytes.
bool sizeTaken(const SequenceParameterSet& sps)
{
    const int64_t stride = 8 * sps.codedWidth() + 1024;
    return stride * (sps.codedHeight() + 128) < std::numeric_limits<int32_t>::max();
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

// seq_parameter_set_data() as the decoder reads it, from after the header byte.
bool readFields(BitReader& r, SequenceParameterSet* out)
{
    SequenceParameterSet sps;
    sps.profileIdc = int(r.bits(8));
    r.bits(8); // constraint_set flags and reserved bits
    sps.levelIdc = int(r.bits(8));
    if (r.ueShort() > 31) // seq_parameter_set_id
        return false;
    if (hasChromaFormatFields(sps.profileIdc) && !readChromaFormat(r, &sps))
        return false;
    if (!skipPictureOrderFields(r))
        return false;
    const uint32_t refs = r.ueShort();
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
    if (r.failed || !sizeTaken(sps))
        return false;
    r.bit(); // direct_8x8_inference_flag
    if (!applyCropping(r, frameMbsOnly, &sps))
        return false;
    if (r.bit() && !readVui(r, &sps)) // vui_parameters_present_flag
        return false;
    if (r.failed || r.bitsLeft() < 0)
        return false;
    *out = sps;
    return true;
}

} // namespace

int64_t SequenceParameterSet::pictureBytes() const
{
    // A size far beyond any the decoder reads (at most 8191 macroblocks a side, twice that
    // high for field-coded frames) counts as too large rather than wrapping round.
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

bool SequenceParameterSet::parse(const NalUnits::Unit& unit, Reading reading, SequenceParameterSet* out)
{
    if (!unit.data || unit.length == 0 || (unit.data[0] & 0x1f) != 7 || (unit.data[0] & 0x80))
        return false;
    const Bits bits = reading == Reading::FromRawBytes ? rawBytes(unit) : asItStands(unit);
    BitReader r(bits);
    return readFields(r, out);
}

bool SequenceParameterSet::parse(const uint8_t* nal, size_t length, SequenceParameterSet* out)
{
    if (!nal)
        return false;
    return parse(NalUnits::unitAt(nal, length, 0, NalUnits::unitLength(nal, length)), Reading::AsItStands, out);
}

bool SequenceParameterSet::readAsTheDecoder(const NalUnits::Unit& unit, SequenceParameterSet* out, Reading* taken)
{
    for (Reading reading : {Reading::AsItStands, Reading::FromRawBytes}) {
        if (parse(unit, reading, out)) {
            *taken = reading;
            return true;
        }
    }
    return false;
}

} // namespace cv
