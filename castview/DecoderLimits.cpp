#include "DecoderLimits.h"

#include "SequenceParameterSet.h"

#include <cstring>
#include <functional>

namespace cv {

namespace {

const int kSpsType = 7;

using NalVisitor = std::function<bool(const uint8_t* nal, size_t length)>;

// Calls visit for every NAL unit between start codes; stops early when it returns false.
void forEachAnnexBNal(const uint8_t* data, size_t length, const NalVisitor& visit)
{
    const uint8_t* end = data + length;
    const uint8_t* nal = nullptr;
    const uint8_t* p = data;
    while (p + 3 <= end) {
        const void* found = memchr(p, 1, size_t(end - p));
        if (!found)
            break;
        const uint8_t* one = static_cast<const uint8_t*>(found);
        if (one - data < 2 || one[-1] != 0 || one[-2] != 0) {
            p = one + 1;
            continue;
        }
        if (nal && !visit(nal, size_t(one - 2 - nal)))
            return;
        nal = one + 1;
        p = nal;
    }
    if (nal && nal < end)
        visit(nal, size_t(end - nal));
}

void forEachLengthPrefixedNal(const uint8_t* data, size_t length, int sizeBytes, const NalVisitor& visit)
{
    size_t at = 0;
    while (at + size_t(sizeBytes) <= length) {
        size_t nalLength = 0;
        for (int i = 0; i < sizeBytes; ++i)
            nalLength = (nalLength << 8) | data[at + size_t(i)];
        at += size_t(sizeBytes);
        if (nalLength > length - at)
            return;
        if (!visit(data + at, nalLength))
            return;
        at += nalLength;
    }
}

bool isAvcConfiguration(const uint8_t* data, int length)
{
    return length >= 7 && data[0] == 1;
}

// After an avcC configuration the decoder takes a packet of this shape as a new avcC
// record rather than as a picture, so its parameter sets are read as a configuration's.
bool looksLikeInBandAvcConfiguration(const uint8_t* data, int length)
{
    return length >= 9 && data[0] == 1 && data[2] == 0 && (data[4] & 0xfc) == 0xfc;
}

// The parameter sets of an avcC record: its sequence parameter sets, each behind a 16-bit
// length. False when the record ends inside one of them.
bool forEachAvcSps(const uint8_t* data, size_t length, const NalVisitor& visit)
{
    size_t count = data[5] & 0x1f;
    size_t at = 6;
    for (; count > 0; --count) {
        if (at + 2 > length)
            return false;
        const size_t nalLength = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (nalLength > length - at)
            return false;
        if (!visit(data + at, nalLength))
            return true;
        at += nalLength;
    }
    return true;
}

// Checks one NAL unit when it is a sequence parameter set; keeps the first refusal.
NalVisitor spsChecker(QString* refused)
{
    return [refused](const uint8_t* nal, size_t length) {
        if (length == 0 || (nal[0] & 0x1f) != kSpsType)
            return true;
        SequenceParameterSet sps;
        if (!SequenceParameterSet::parse(nal, length, &sps))
            *refused = QStringLiteral("malformed or truncated sequence parameter set (%1 bytes)").arg(length);
        else
            *refused = DecoderLimits::refusal(sps);
        return refused->isEmpty();
    };
}

} // namespace

QString DecoderLimits::refusal(const SequenceParameterSet& sps)
{
    if (sps.codedWidth() > kLargestSide || sps.codedHeight() > kLargestSide)
        return QStringLiteral("pictures of %1x%2 are larger than %3x%3")
            .arg(sps.codedWidth())
            .arg(sps.codedHeight())
            .arg(kLargestSide);
    // Both sides are at most 4096 here, so the product cannot overflow.
    const int64_t store = sps.pictureBytes() * sps.storedPictures();
    if (store > kLargestPictureStore)
        return QStringLiteral("%1 stored pictures of %2x%3 need %4 MB, more than %5 MB")
            .arg(sps.storedPictures())
            .arg(sps.codedWidth())
            .arg(sps.codedHeight())
            .arg(double(store) / 1e6, 0, 'f', 1)
            .arg(double(kLargestPictureStore) / 1e6, 0, 'f', 1);
    return QString();
}

QString DecoderLimits::configurationRefusal(const uint8_t* data, int length)
{
    if (!data || length <= 0)
        return QString();
    QString refused;
    if (isAvcConfiguration(data, length)) {
        if (!forEachAvcSps(data, size_t(length), spsChecker(&refused)))
            return QStringLiteral("truncated avcC configuration (%1 bytes)").arg(length);
        return refused;
    }
    forEachAnnexBNal(data, size_t(length), spsChecker(&refused));
    return refused;
}

QString DecoderLimits::pictureRefusal(const uint8_t* data, int length, int sizeBytes)
{
    if (!data || length <= 0)
        return QString();
    if (sizeBytes > 0 && looksLikeInBandAvcConfiguration(data, length)) {
        const QString refused = configurationRefusal(data, length);
        if (!refused.isEmpty())
            return refused;
    }
    QString refused;
    if (sizeBytes > 0)
        forEachLengthPrefixedNal(data, size_t(length), sizeBytes, spsChecker(&refused));
    else
        forEachAnnexBNal(data, size_t(length), spsChecker(&refused));
    return refused;
}

int DecoderLimits::nalLengthSize(const uint8_t* config, int length)
{
    return config && isAvcConfiguration(config, length) ? (config[4] & 3) + 1 : 0;
}

} // namespace cv
