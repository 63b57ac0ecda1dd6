#ifndef CASTVIEW_NALUNITS_H
#define CASTVIEW_NALUNITS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace cv {

// How FFmpeg's H.264 decoder (the one castview links) cuts what it is given into NAL units,
// and how it frames the next packet. The parameter set check walks every packet this way, so
// that it sees each unit the decoder will read, with the same bytes; each rule here was
// measured against the decoder (tests/castview/tst_decoderlimits.cpp holds the oracle):
//
// - a NAL unit ends at the first 00 00 01 or 00 00 02 of its bytes (an emulation prevention
//   byte, the 03 of 00 00 03, is skipped on the way), also one behind a length; zero bytes
//   before that start code stay in the unit;
// - the decoder counts a unit's bits up to its stop bit, except when the bytes right after
//   the unit in its packet are 00 00 01 e0: then up to its last byte, trailing zeros and all;
// - between start codes, a unit begins after each 00 00 01;
// - behind lengths, each length starts a unit; when that unit ends early at a start code,
//   the bytes up to the end of its length are searched for start codes, and the units found
//   there are read as well. A length of 0, or one past the end of the packet, makes the
//   decoder drop the whole packet.
//
// Threads: stateless.
class NalUnits
{
public:
    // One NAL unit of a packet as the decoder takes it.
    struct Unit
    {
        const uint8_t* data = nullptr;
        size_t length = 0;
        // The packet's bytes after the unit: the decoder's second reading of a parameter set
        // may look at the first of them.
        size_t following = 0;
        // Its bits run to its last byte rather than to its stop bit (00 00 01 e0 follows).
        bool trailingZerosKept = false;
    };

    // False from the visitor stops the walk.
    using Visitor = std::function<bool(const Unit& unit)>;

    // How the next packet's units are framed. After an avcC configuration (first byte 1)
    // they go behind big-endian lengths of lengthSize bytes, otherwise between start codes.
    // The decoder changes this from packet to packet (see framingFor and
    // isInBandConfiguration), so the check keeps a copy of it in step with the decoder.
    struct Framing
    {
        bool lengthPrefixed = false;
        int lengthSize = 0; // 0 after an avcC configuration the decoder could not read: no unit is taken
    };

    // The bytes of the unit that starts at data, as the decoder takes them.
    static size_t unitLength(const uint8_t* data, size_t length);
    // The unit at `at` of a packet of `length` bytes, `unit` bytes long.
    static Unit unitAt(const uint8_t* packet, size_t length, size_t at, size_t unit);

    static void forEachBetweenStartCodes(const uint8_t* data, size_t length, const Visitor& visit);
    static void forEachBehindLengths(const uint8_t* data, size_t length, int lengthSize, const Visitor& visit);
    static void forEach(const uint8_t* data, size_t length, const Framing& framing, const Visitor& visit);

    // The framing a codec configuration sets up.
    static Framing configurationFraming(const uint8_t* config, size_t length);
    // Whether the decoder takes this packet as a new avcC record rather than a picture (it
    // does so only while units go behind lengths); the record then sets the length size.
    static bool isInBandConfiguration(const uint8_t* data, size_t length, const Framing& framing);
    // The framing of a packet that is not an in-band configuration: with 4-byte lengths the
    // decoder switches to start codes for a packet that begins with 00 00 00 01 and whose
    // next 4 bytes, read as a length, would pass its end, and back to lengths for a packet
    // whose first 4 bytes make a length greater than 1 that fits. The switch stays for the
    // packets after it.
    static Framing framingFor(const uint8_t* data, size_t length, const Framing& framing);
    // The framing after a packet, whatever its kind.
    static Framing framingAfter(const uint8_t* data, size_t length, const Framing& framing);
};

} // namespace cv

#endif // CASTVIEW_NALUNITS_H
