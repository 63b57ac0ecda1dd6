#include "NalUnits.h"

#include <algorithm>
#include <cstring>

namespace cv {

namespace {

// Where the search for the next start code ends: after the 00 00 01 found (it must have a
// byte after it), or at `end` when there is none. Start codes begin with zero bytes, which
// memchr finds many bytes at a time.
size_t afterNextStartCode(const uint8_t* data, size_t end)
{
    if (end <= 3)
        return end;
    const size_t last = end - 3; // a start code must begin before this
    size_t at = 0;
    while (at < last) {
        const auto* zero = static_cast<const uint8_t*>(memchr(data + at, 0, last - at));
        if (!zero)
            return end;
        at = size_t(zero - data);
        if (data[at + 1] != 0)
            at += 2; // no pair of zeros begins at either byte
        else if (data[at + 2] == 1)
            return at + 3;
        else
            ++at;
    }
    return end;
}

uint32_t bigEndian(const uint8_t* data, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | data[i];
    return value;
}

// A byte of an avcC record, 0 past its end (the decoder reads its zeroed padding there).
uint8_t recordByte(const uint8_t* data, size_t length, size_t at)
{
    return at < length ? data[at] : 0;
}

// Steps over the entries of one section of an avcC record (each a 16-bit length and a NAL
// unit whose header byte, nal_ref_idc aside, must be `header`); false when one passes the end
// or has another header.
bool skipRecordSection(const uint8_t* data, size_t length, size_t* at, size_t count, uint8_t header)
{
    for (; count > 0; --count) {
        const size_t entry = size_t(recordByte(data, length, *at)) << 8 | recordByte(data, length, *at + 1);
        if (entry + 2 > length - std::min(length, *at) || (recordByte(data, length, *at + 2) & 0x9f) != header)
            return false;
        *at += entry + 2;
    }
    return true;
}

} // namespace

// Only the bytes 00 00 0x end a unit or hold an emulation prevention byte: memchr finds the
// zero bytes many bytes at a time, and the bytes around each are tested as the decoder tests
// them, so the unit ends exactly where a byte by byte scan ends it.
size_t NalUnits::unitLength(const uint8_t* data, size_t length)
{
    if (length < 3)
        return length;
    const size_t last = length - 2; // a pair of zeros needs a third byte after it
    size_t at = 0;
    while (at < last) {
        const auto* zero = static_cast<const uint8_t*>(memchr(data + at, 0, last - at));
        if (!zero)
            break;
        at = size_t(zero - data);
        if (data[at + 1] != 0) {
            at += 2; // no pair of zeros begins at either byte
            continue;
        }
        const uint8_t third = data[at + 2];
        if (third == 1 || third == 2)
            return at;
        // 00 00 00: the next pair may begin at the second zero. 00 00 03 is an emulation
        // prevention byte, which stays inside the unit; with any other third byte no pair
        // begins before the byte after it.
        at += third == 0 ? 1 : 3;
    }
    return length;
}

NalUnits::Unit NalUnits::unitAt(const uint8_t* packet, size_t length, size_t at, size_t unit)
{
    static const uint8_t programStreamVideo[] = {0, 0, 1, 0xe0};
    const size_t end = at + unit;
    Unit taken;
    taken.data = packet + at;
    taken.length = unit;
    taken.following = length - end;
    taken.trailingZerosKept = taken.following >= sizeof programStreamVideo
                              && memcmp(packet + end, programStreamVideo, sizeof programStreamVideo) == 0;
    return taken;
}

void NalUnits::forEachBetweenStartCodes(const uint8_t* data, size_t length, const Visitor& visit)
{
    size_t at = 0;
    while (length - at >= 4) {
        at += afterNextStartCode(data + at, length - at);
        if (at >= length)
            return;
        const size_t unit = unitLength(data + at, length - at);
        if (unit > 0 && !visit(unitAt(data, length, at, unit)))
            return;
        at += unit;
    }
}

void NalUnits::forEachBehindLengths(const uint8_t* data, size_t length, int lengthSize, const Visitor& visit)
{
    size_t at = 0;
    size_t lengthEnd = 0; // where the unit of the last length ends
    while (length - at >= 4) {
        size_t unitEnd = 0;
        if (at == lengthEnd) {
            if (length - at <= size_t(lengthSize))
                return;
            const uint32_t declared = bigEndian(data + at, lengthSize);
            at += size_t(lengthSize);
            // The decoder reads the length as an int: 0 and "negative" ones drop the packet.
            if (declared == 0 || declared > uint32_t(INT32_MAX) || declared > length - at)
                return;
            lengthEnd = at + declared;
            unitEnd = lengthEnd;
        } else {
            // The unit of the last length ended early at a start code.
            at += afterNextStartCode(data + at, lengthEnd - at);
            if (at >= length)
                return;
            if (at >= lengthEnd)
                continue;
            unitEnd = lengthEnd;
        }
        const size_t unit = unitLength(data + at, unitEnd - at);
        if (unit > 0 && !visit(unitAt(data, length, at, unit)))
            return;
        at += unit;
    }
}

void NalUnits::forEach(const uint8_t* data, size_t length, const Framing& framing, const Visitor& visit)
{
    if (framing.lengthPrefixed)
        forEachBehindLengths(data, length, framing.lengthSize, visit);
    else
        forEachBetweenStartCodes(data, length, visit);
}

NalUnits::Framing NalUnits::configurationFraming(const uint8_t* config, size_t length)
{
    Framing framing;
    if (!config || length == 0 || config[0] != 1)
        return framing;
    framing.lengthPrefixed = true;
    if (length < 7)
        return framing;
    // Every entry must fit for the decoder to take the record's length size.
    size_t at = 6;
    for (size_t count = config[5] & 0x1f; count > 0; --count) {
        if (at + 2 > length)
            return framing;
        at += 2 + (size_t(config[at]) << 8 | config[at + 1]);
        if (at > length)
            return framing;
    }
    for (size_t count = recordByte(config, length, at++); count > 0; --count) {
        if (at + 2 > length)
            return framing;
        at += 2 + (size_t(config[at]) << 8 | config[at + 1]);
        if (at > length)
            return framing;
    }
    framing.lengthSize = (config[4] & 3) + 1;
    return framing;
}

bool NalUnits::isInBandConfiguration(const uint8_t* data, size_t length, const Framing& framing)
{
    if (!framing.lengthPrefixed || length < 9 || data[0] != 1 || data[2] != 0 || (data[4] & 0xfc) != 0xfc)
        return false;
    size_t at = 6;
    const size_t sequenceSets = data[5] & 0x1f;
    if (sequenceSets == 0 || !skipRecordSection(data, length, &at, sequenceSets, 7))
        return false;
    const size_t pictureSets = recordByte(data, length, at++);
    return pictureSets > 0 && skipRecordSection(data, length, &at, pictureSets, 8);
}

NalUnits::Framing NalUnits::framingFor(const uint8_t* data, size_t length, const Framing& framing)
{
    Framing next = framing;
    if (framing.lengthSize != 4)
        return next;
    if (length > 8 && bigEndian(data, 4) == 1 && bigEndian(data + 5, 4) > length)
        next.lengthPrefixed = false;
    else if (length > 3 && bigEndian(data, 4) > 1 && bigEndian(data, 4) <= length)
        next.lengthPrefixed = true;
    return next;
}

NalUnits::Framing NalUnits::framingAfter(const uint8_t* data, size_t length, const Framing& framing)
{
    if (!isInBandConfiguration(data, length, framing))
        return framingFor(data, length, framing);
    return Framing{true, (data[4] & 3) + 1};
}

} // namespace cv
