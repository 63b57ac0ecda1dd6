#include "DecoderLimits.h"

#include "SequenceParameterSet.h"

namespace cv {

namespace {

const int kSpsType = 7;

bool isAvcConfiguration(const uint8_t* data, int length)
{
    return length > 0 && data[0] == 1;
}

// Why a sequence parameter set is refused, or nothing. The decoder keeps the first of its
// readings of the unit that succeeds; a unit it cannot take on its first reading is malformed
// and refused, and when its second reading (the one the decoder would keep) breaks a bound,
// the refusal says so.
QString spsRefusal(const NalUnits::Unit& unit)
{
    using Reading = SequenceParameterSet::Reading;
    SequenceParameterSet sps;
    Reading taken = Reading::AsItStands;
    const bool read = SequenceParameterSet::readAsTheDecoder(unit, &sps, &taken);
    if (read && taken == Reading::AsItStands)
        return DecoderLimits::refusal(sps);
    const QString beyond = read ? DecoderLimits::refusal(sps) : QString();
    if (beyond.isEmpty())
        return QStringLiteral("malformed or truncated sequence parameter set (%1 bytes)").arg(unit.length);
    return QStringLiteral("%1 in a malformed sequence parameter set (%2 bytes), as the decoder reads it again "
                          "from its raw bytes")
        .arg(beyond, QString::number(unit.length));
}

// The visitor, for the units that are sequence parameter sets.
NalUnits::Visitor sequenceSetsOnly(const NalUnits::Visitor& visit)
{
    return [&visit](const NalUnits::Unit& unit) { return (unit.data[0] & 0x1f) != kSpsType || visit(unit); };
}

// The sequence parameter sets of an avcC record, as the decoder reads one (as a
// configuration, or a packet it takes for one): every entry of both lists, each a 16-bit
// length and the NAL units it holds, a sequence parameter set read wherever it stands. An
// entry must hold one unit: when a later unit of an entry fails, the decoder reads the entry
// again with emulation prevention bytes added, which turns its first unit into another
// parameter set. A refusal when the record is refused for that or is truncated.
QString forEachRecordSet(const uint8_t* data, size_t length, const NalUnits::Visitor& visit)
{
    const QString truncated = QStringLiteral("truncated avcC configuration (%1 bytes)").arg(length);
    if (length < 7)
        return truncated;
    const NalUnits::Visitor sets = sequenceSetsOnly(visit);
    size_t at = 6;
    size_t entries = data[5] & 0x1f; // the sequence parameter sets
    for (int list = 0; list < 2; ++list) {
        if (list == 1) // the picture parameter sets
            entries = at < length ? data[at++] : 0;
        for (; entries > 0; --entries) {
            if (at + 2 > length)
                return truncated;
            const size_t unit = size_t(data[at]) << 8 | data[at + 1];
            if (unit > length - at - 2)
                return truncated;
            if (NalUnits::unitLength(data + at + 2, unit) < unit)
                return QStringLiteral("an entry of an avcC configuration holds more than one NAL unit");
            // The decoder cuts each entry on its own, so nothing follows its unit there, but
            // reads the unit in place: past it lie the record's next bytes. It takes no unit
            // from an entry of fewer than 4 bytes.
            if (unit + 2 >= 4) {
                NalUnits::Unit entry = NalUnits::unitAt(data, length, at + 2, unit);
                entry.trailingZerosKept = false;
                if (!sets(entry))
                    return QString();
            }
            at += unit + 2;
        }
    }
    return QString();
}

// The first refusal of a walk of the sequence parameter sets, its own or the walk's.
template <typename Walk>
QString firstRefusal(const Walk& walk)
{
    QString refused;
    const QString structure = walk([&refused](const NalUnits::Unit& unit) {
        refused = spsRefusal(unit);
        return refused.isEmpty();
    });
    return refused.isEmpty() ? structure : refused;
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

QString DecoderLimits::forEachConfigurationSet(const uint8_t* data, int length, const NalUnits::Visitor& visit)
{
    if (!data || length <= 0)
        return QString();
    if (isAvcConfiguration(data, length))
        return forEachRecordSet(data, size_t(length), visit);
    NalUnits::forEachBetweenStartCodes(data, size_t(length), sequenceSetsOnly(visit));
    return QString();
}

QString DecoderLimits::forEachPictureSet(const uint8_t* data, int length, const NalUnits::Framing& framing,
                                         NalUnits::Framing* next, const NalUnits::Visitor& visit)
{
    *next = framing;
    if (!data || length <= 0)
        return QString();
    const size_t size = size_t(length);
    *next = NalUnits::framingAfter(data, size, framing);
    if (NalUnits::isInBandConfiguration(data, size, framing))
        return forEachRecordSet(data, size, visit);
    NalUnits::forEach(data, size, *next, sequenceSetsOnly(visit));
    return QString();
}

QString DecoderLimits::configurationRefusal(const uint8_t* data, int length)
{
    return firstRefusal(
        [&](const NalUnits::Visitor& visit) { return forEachConfigurationSet(data, length, visit); });
}

QString DecoderLimits::pictureRefusal(const uint8_t* data, int length, const NalUnits::Framing& framing,
                                      NalUnits::Framing* next)
{
    return firstRefusal(
        [&](const NalUnits::Visitor& visit) { return forEachPictureSet(data, length, framing, next, visit); });
}

} // namespace cv
