#include "DecoderLimits.h"

#include "SequenceParameterSet.h"

namespace cv {

namespace {

const int kSpsType = 7;

bool isAvcConfiguration(const uint8_t* data, int length)
{
    return length > 0 && data[0] == 1;
}

// Checks one NAL unit when it is a sequence parameter set; keeps the first refusal.
NalUnits::Visitor spsChecker(QString* refused)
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

// The parameter sets of an avcC record, as the decoder reads one (as a configuration, or a
// packet it takes for one): every entry of both lists, each a 16-bit length and the NAL units
// it holds, a sequence parameter set read wherever it stands. An entry must hold one unit:
// when a later unit of an entry fails, the decoder reads the entry again with emulation
// prevention bytes added, which turns its first unit into another parameter set.
QString recordRefusal(const uint8_t* data, size_t length)
{
    const QString truncated = QStringLiteral("truncated avcC configuration (%1 bytes)").arg(length);
    if (length < 7)
        return truncated;
    QString refused;
    size_t at = 6;
    size_t entries = data[5] & 0x1f; // the sequence parameter sets
    for (int list = 0; list < 2 && refused.isEmpty(); ++list) {
        if (list == 1) // the picture parameter sets
            entries = at < length ? data[at++] : 0;
        for (; entries > 0 && refused.isEmpty(); --entries) {
            if (at + 2 > length)
                return truncated;
            const size_t unit = size_t(data[at]) << 8 | data[at + 1];
            if (unit > length - at - 2)
                return truncated;
            if (NalUnits::unitLength(data + at + 2, unit) < unit)
                return QStringLiteral("an entry of an avcC configuration holds more than one NAL unit");
            NalUnits::forEachBehindLengths(data + at, unit + 2, 2, spsChecker(&refused));
            at += unit + 2;
        }
    }
    return refused;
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
    if (isAvcConfiguration(data, length))
        return recordRefusal(data, size_t(length));
    QString refused;
    NalUnits::forEachBetweenStartCodes(data, size_t(length), spsChecker(&refused));
    return refused;
}

QString DecoderLimits::pictureRefusal(const uint8_t* data, int length, const NalUnits::Framing& framing,
                                      NalUnits::Framing* next)
{
    *next = framing;
    if (!data || length <= 0)
        return QString();
    const size_t size = size_t(length);
    *next = NalUnits::framingAfter(data, size, framing);
    if (NalUnits::isInBandConfiguration(data, size, framing))
        return recordRefusal(data, size);
    QString refused;
    NalUnits::forEach(data, size, *next, spsChecker(&refused));
    return refused;
}

} // namespace cv
