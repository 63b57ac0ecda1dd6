#!/usr/bin/env python3
"""h264_forge: writes small H.264 byte streams (Annex-B) that announce any picture size and
reference count, for the decoder's bounds (tests/README.md).

  h264_forge.py --size WxH --refs N --pictures K --out FILE [--poc-order descending]
                [--profile P] [--avcc C:P]

The stream: a sequence parameter set (baseline profile, level 5.1, WxH rounded up to whole
macroblocks, N reference frames), a picture parameter set, an IDR picture whose every
macroblock is an intra 16x16 macroblock without residual (6-8 bits each: a 12000x12000
picture takes about 420 KB), then K-1 P pictures of skipped macroblocks (a few bytes each),
each kept for reference. With --poc-order descending the P pictures are not kept for
reference and come in falling picture order, so that a decoder that reorders by the
picture order deepens its reordering store with each one.

With --profile P the sequence parameter set names profile_idc P, and for the profiles whose
parameter sets carry chroma_format_idc, the bit depths and the scaling matrices (those of
CHROMA_FORMAT_PROFILES) it writes them (4:2:0, 8 bits, no scaling matrices).

With --avcc C:P the file holds frames for mirror_stream_sender's "frames" cut instead (each a
2-byte type, 256 for a configuration and 257 for a picture, a 4-byte length and the payload,
big-endian): an avcC configuration with NAL units behind C-byte lengths whose parameter sets
are those of a 64x64 stream; when P differs from C, an in-band avcC record (the same
parameter sets, P-byte lengths) as the first picture; then the stream's pictures with their
NAL units behind P-byte lengths, its own parameter sets inside the first.

Everything is written from the standard's syntax (ITU-T H.264 7.3): exp-Golomb codes, the
CAVLC macroblock layer, and emulation prevention bytes in every NAL unit.
"""
import argparse
import struct
import sys

START_CODE = b"\x00\x00\x00\x01"


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, count, value):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def ue(self, value):
        code = value + 1
        length = code.bit_length()
        self.u(length - 1, 0)
        self.u(length, code)

    def se(self, value):
        self.ue(2 * value - 1 if value > 0 else -2 * value)

    def extend(self, other):
        self.bits.extend(other.bits)

    def rbsp(self):
        """The bits with the stop bit and the zero bits up to the next byte."""
        bits = self.bits + [1]
        bits += [0] * (-len(bits) % 8)
        out = bytearray()
        for i in range(0, len(bits), 8):
            byte = 0
            for b in bits[i:i + 8]:
                byte = (byte << 1) | b
            out.append(byte)
        return bytes(out)


def nal(ref_idc, kind, rbsp):
    """A NAL unit behind a start code, with emulation prevention bytes."""
    out = bytearray([(ref_idc << 5) | kind])
    zeros = 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return START_CODE + bytes(out)


LOG2_FRAME_NUM = 4  # log2_max_frame_num_minus4 = 0
LOG2_POC_LSB = 8    # log2_max_pic_order_cnt_lsb_minus4 = 4
# The profiles whose sequence parameter sets carry the chroma format fields, as the linked
# decoder reads them (H.264's list, less 139, 134 and 135, with the older 144).
CHROMA_FORMAT_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144)
FRAME_TYPES = {"config": 256, "picture": 257}


def sps(width_mbs, height_mbs, refs, poc_type, profile=66):
    w = BitWriter()
    w.u(8, profile)  # profile_idc: baseline unless asked
    w.u(8, 0)    # constraint flags
    w.u(8, 51)   # level_idc
    w.ue(0)      # seq_parameter_set_id
    if profile in CHROMA_FORMAT_PROFILES:
        w.ue(1)      # chroma_format_idc: 4:2:0
        w.ue(0)      # bit_depth_luma_minus8
        w.ue(0)      # bit_depth_chroma_minus8
        w.u(1, 0)    # qpprime_y_zero_transform_bypass_flag
        w.u(1, 0)    # seq_scaling_matrix_present_flag
    w.ue(LOG2_FRAME_NUM - 4)
    w.ue(poc_type)
    if poc_type == 0:
        w.ue(LOG2_POC_LSB - 4)
    w.ue(refs)   # max_num_ref_frames
    w.u(1, 0)    # gaps_in_frame_num_value_allowed_flag
    w.ue(width_mbs - 1)
    w.ue(height_mbs - 1)
    w.u(1, 1)    # frame_mbs_only_flag
    w.u(1, 1)    # direct_8x8_inference_flag
    w.u(1, 0)    # frame_cropping_flag
    w.u(1, 0)    # vui_parameters_present_flag
    return nal(3, 7, w.rbsp())


def pps():
    w = BitWriter()
    w.ue(0)      # pic_parameter_set_id
    w.ue(0)      # seq_parameter_set_id
    w.u(1, 0)    # entropy_coding_mode_flag: CAVLC
    w.u(1, 0)    # bottom_field_pic_order_in_frame_present_flag
    w.ue(0)      # num_slice_groups_minus1
    w.ue(0)      # num_ref_idx_l0_default_active_minus1
    w.ue(0)      # num_ref_idx_l1_default_active_minus1
    w.u(1, 0)    # weighted_pred_flag
    w.u(2, 0)    # weighted_bipred_idc
    w.se(0)      # pic_init_qp_minus26
    w.se(0)      # pic_init_qs_minus26
    w.se(0)      # chroma_qp_index_offset
    w.u(1, 1)    # deblocking_filter_control_present_flag
    w.u(1, 0)    # constrained_intra_pred_flag
    w.u(1, 0)    # redundant_pic_cnt_present_flag
    return nal(3, 8, w.rbsp())


def macroblock(mb_type):
    """An intra 16x16 macroblock without residual: mb_type, intra_chroma_pred_mode (DC),
    mb_qp_delta 0, and the luma DC block's coeff_token for no coefficients (nC 0)."""
    w = BitWriter()
    w.ue(mb_type)
    w.ue(0)
    w.se(0)
    w.u(1, 1)
    return w.bits


def idr(width_mbs, height_mbs, poc_type):
    w = BitWriter()
    w.ue(0)      # first_mb_in_slice
    w.ue(7)      # slice_type: I, all slices of the picture
    w.ue(0)      # pic_parameter_set_id
    w.u(LOG2_FRAME_NUM, 0)
    w.ue(0)      # idr_pic_id
    if poc_type == 0:
        w.u(LOG2_POC_LSB, 0)
    w.u(1, 0)    # no_output_of_prior_pics_flag
    w.u(1, 0)    # long_term_reference_flag
    w.se(0)      # slice_qp_delta
    w.ue(1)      # disable_deblocking_filter_idc: off
    # The top row predicts DC (nothing above it), every other row from the row above.
    top, rest = macroblock(3), macroblock(1)
    w.bits += top * width_mbs + rest * (width_mbs * (height_mbs - 1))
    return nal(3, 5, w.rbsp())


def skipped_p(index, width_mbs, height_mbs, poc_type, poc_lsb, reference):
    w = BitWriter()
    w.ue(0)      # first_mb_in_slice
    w.ue(5)      # slice_type: P, all slices of the picture
    w.ue(0)      # pic_parameter_set_id
    w.u(LOG2_FRAME_NUM, index % (1 << LOG2_FRAME_NUM))
    if poc_type == 0:
        w.u(LOG2_POC_LSB, poc_lsb % (1 << LOG2_POC_LSB))
    w.u(1, 0)    # num_ref_idx_active_override_flag
    w.u(1, 0)    # ref_pic_list_modification_flag_l0
    if reference:
        w.u(1, 0)  # adaptive_ref_pic_marking_mode_flag: sliding window
    w.se(0)      # slice_qp_delta
    w.ue(1)      # disable_deblocking_filter_idc
    w.ue(width_mbs * height_mbs)  # mb_skip_run: the whole picture
    return nal(2 if reference else 0, 1, w.rbsp())


def forge_units(width, height, refs, pictures, descending=False, profile=66):
    """The stream's NAL units, each behind a start code: parameter sets, then one per picture."""
    width_mbs, height_mbs = (width + 15) // 16, (height + 15) // 16
    poc_type = 0 if descending else 2
    out = [sps(width_mbs, height_mbs, refs, poc_type, profile), pps(), idr(width_mbs, height_mbs, poc_type)]
    for i in range(1, pictures):
        if descending:
            # Non-reference pictures keep frame_num at 1; each comes before the last in order.
            out.append(skipped_p(1, width_mbs, height_mbs, poc_type, 2 * (pictures - i), False))
        else:
            out.append(skipped_p(i, width_mbs, height_mbs, poc_type, 0, True))
    return out


def avcc_record(sps_nal, pps_nal, length_size):
    """An avcC record of one sequence and one picture parameter set (units without start codes)."""
    return (bytes([1, sps_nal[1], sps_nal[2], sps_nal[3], 0xfc | (length_size - 1), 0xe1])
            + struct.pack(">H", len(sps_nal)) + sps_nal + b"\x01" + struct.pack(">H", len(pps_nal)) + pps_nal)


def frame(kind, payload):
    return struct.pack(">HI", FRAME_TYPES[kind], len(payload)) + payload


def forge_avcc_frames(units, config_size, picture_size):
    """The frames of an avcC stream: see the module's documentation."""
    bare = [unit[len(START_CODE):] for unit in units]
    small_sps, small_pps = sps(4, 4, 1, 2)[len(START_CODE):], pps()[len(START_CODE):]
    frames = [frame("config", avcc_record(small_sps, small_pps, config_size))]
    if picture_size != config_size:
        frames.append(frame("picture", avcc_record(small_sps, small_pps, picture_size)))
    pictures = [bare[:3]] + [[unit] for unit in bare[3:]]
    for picture in pictures:
        frames.append(frame("picture", b"".join(len(unit).to_bytes(picture_size, "big") + unit
                                                for unit in picture)))
    return b"".join(frames)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", required=True)
    parser.add_argument("--refs", type=int, default=1)
    parser.add_argument("--pictures", type=int, default=20)
    parser.add_argument("--poc-order", choices=("rising", "descending"), default="rising")
    parser.add_argument("--profile", type=int, default=66)
    parser.add_argument("--avcc", metavar="C:P")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    width, height = (int(v) for v in args.size.lower().split("x"))
    units = forge_units(width, height, args.refs, args.pictures, args.poc_order == "descending", args.profile)
    if args.avcc:
        config_size, picture_size = (int(v) for v in args.avcc.split(":"))
        data = forge_avcc_frames(units, config_size, picture_size)
    else:
        data = b"".join(units)
    with open(args.out, "wb") as f:
        f.write(data)
    print(f"wrote {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
