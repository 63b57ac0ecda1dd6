// The sequence parameter set check in front of the mirrored stream's decoder: parameter
// sets written from the standard's syntax (sizes at and over the bound, many stored
// pictures, deep samples, emulation prevention, malformed and truncated ones), read as the
// linked decoder itself reads them (every profile it knows, the edge cases where readers
// differ: the decoder is the oracle), the places they travel in (Annex-B and avcC
// configurations, packets framed as the decoder frames them, in-band avcC records that
// change the length size), and libx264's own parameter sets read as ffprobe reads them. The
// decoder reads a unit up to three times (as it stands, up to its stop bit or, when
// 00 00 01 e0 follows, its last byte; then from its raw bytes; then past its end): a search
// mutates parameter sets and their framings and compares castview's readings with the
// decoder's own account of what it kept.
#include "DecoderLimits.h"
#include "NalUnits.h"
#include "SequenceParameterSet.h"
#include "bitwriter.h"
#include "decoderoracle.h"
#include "teststream.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

// The fields a test sets; the rest as an encoder would write them.
struct Fields
{
    int profile = 100;
    int chromaFields = -1; // 1: written, 0: not; -1: for the profiles 100, 110, 122 and 244
    int chroma = 1;
    bool separatePlanes = false;
    int bitDepth = 8;
    int bitDepthChroma = -1; // -1: as luma
    bool scalingLists = false;
    uint64_t spsId = 0;
    int pocType = 0;
    int pocCycle = 0;
    uint64_t refs = 1;
    uint64_t widthMbs = 120;
    uint64_t heightMapUnits = 68;
    bool frameMbsOnly = true;
    uint64_t cropLeft = 0; // in chroma columns
    uint64_t cropBottom = 0; // in chroma rows
    int aspectRatioIdc = -1; // VUI aspect ratio when >= 0
    bool timingInfo = false;
    int reorder = -1; // bitstream restriction when >= 0
    int buffering = -1;
    uint64_t motionVectorLength = 16;
    int vuiBits = -1; // VUI bits kept, the stop bit right after them (a cut VUI)
    int truncateTo = -1; // bytes kept of the unit
};

bool writesChromaFields(const Fields& f)
{
    if (f.chromaFields >= 0)
        return f.chromaFields;
    return f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244;
}

BitWriter vuiOf(const Fields& f)
{
    BitWriter w;
    w.u(1, f.aspectRatioIdc >= 0);
    if (f.aspectRatioIdc >= 0)
        w.u(8, uint64_t(f.aspectRatioIdc));
    w.u(1, 0); // overscan
    w.u(1, 0); // video signal type
    w.u(1, 0); // chroma location
    w.u(1, f.timingInfo);
    if (f.timingInfo) {
        w.u(32, 1); // num_units_in_tick: 31 zero bits, so emulation prevention
        w.u(32, 50);
        w.u(1, 1);
    }
    w.u(1, 0); // NAL HRD
    w.u(1, 0); // VCL HRD
    w.u(1, 0); // pic_struct_present_flag
    w.u(1, f.reorder >= 0);
    if (f.reorder >= 0) {
        w.u(1, 1);
        w.ue(0);
        w.ue(0);
        w.ue(f.motionVectorLength);
        w.ue(f.motionVectorLength);
        w.ue(uint64_t(f.reorder));
        w.ue(uint64_t(f.buffering));
    }
    return w;
}

QByteArray sps(const Fields& f)
{
    BitWriter w;
    w.u(8, uint64_t(f.profile));
    w.u(8, 0);
    w.u(8, 51);
    w.ue(f.spsId);
    if (writesChromaFields(f)) {
        w.ue(uint64_t(f.chroma));
        if (f.chroma == 3)
            w.u(1, f.separatePlanes);
        w.ue(uint64_t(f.bitDepth - 8));
        w.ue(uint64_t((f.bitDepthChroma < 0 ? f.bitDepth : f.bitDepthChroma) - 8));
        w.u(1, 0);
        w.u(1, f.scalingLists);
        if (f.scalingLists) {
            const int lists = f.chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                w.u(1, 1);
                const int size = i < 6 ? 16 : 64;
                for (int j = 0; j < size; ++j)
                    w.se(j % 2 ? 5 : -3); // never 0: every delta is read
            }
        }
    }
    w.ue(0); // log2_max_frame_num_minus4
    w.ue(uint64_t(f.pocType));
    if (f.pocType == 0) {
        w.ue(2);
    } else if (f.pocType == 1) {
        w.u(1, 0);
        w.se(-2);
        w.se(1);
        w.ue(uint64_t(f.pocCycle));
        for (int i = 0; i < f.pocCycle; ++i)
            w.se(i % 7 - 3);
    }
    w.ue(f.refs);
    w.u(1, 0);
    w.ue(f.widthMbs - 1);
    w.ue(f.heightMapUnits - 1);
    w.u(1, f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.u(1, 1);
    w.u(1, 1);
    const bool cropping = f.cropLeft > 0 || f.cropBottom > 0;
    w.u(1, cropping);
    if (cropping) {
        w.ue(f.cropLeft);
        w.ue(0);
        w.ue(0);
        w.ue(f.cropBottom);
    }
    const bool vui = f.aspectRatioIdc >= 0 || f.timingInfo || f.reorder >= 0 || f.vuiBits >= 0;
    w.u(1, vui);
    if (vui) {
        const BitWriter fields = vuiOf(f);
        w.append(fields, f.vuiBits >= 0 ? size_t(f.vuiBits) : fields.size());
    }
    QByteArray unit = w.nal(0x67);
    if (f.truncateTo >= 0)
        unit.truncate(f.truncateTo);
    return unit;
}

QByteArray annexB(const QList<QByteArray>& nals)
{
    QByteArray out;
    for (const QByteArray& nal : nals)
        out += QByteArray("\x00\x00\x00\x01", 4) + nal;
    return out;
}

const QByteArray kPps = QByteArray::fromHex("68ee3c80");

QString refusalOf(const QByteArray& config)
{
    return cv::DecoderLimits::configurationRefusal(reinterpret_cast<const uint8_t*>(config.constData()),
                                                   int(config.size()));
}

QByteArray bigEndian(uint64_t value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// An avcC record: its sequence and picture parameter set lists, NAL units of lengthSize
// bytes behind lengths after it.
QByteArray avcC(const QList<QByteArray>& sequenceSets, const QList<QByteArray>& pictureSets, int lengthSize = 4)
{
    QByteArray out = QByteArray::fromHex("0164001f");
    out += char(0xfc | (lengthSize - 1));
    out += char(0xe0 | sequenceSets.size());
    for (const QByteArray& nal : sequenceSets)
        out += bigEndian(uint64_t(nal.size()), 2) + nal;
    out += char(pictureSets.size());
    for (const QByteArray& nal : pictureSets)
        out += bigEndian(uint64_t(nal.size()), 2) + nal;
    return out;
}

QByteArray behindLengths(const QList<QByteArray>& nals, int lengthSize)
{
    QByteArray out;
    for (const QByteArray& nal : nals)
        out += bigEndian(uint64_t(nal.size()), lengthSize) + nal;
    return out;
}

// What makes the decoder set up the pictures of parameter set `id`.
QList<QByteArray> activation(int id = 0)
{
    return {DecoderOracle::pictureParameterSet(id), DecoderOracle::idrSlice(id)};
}

QString pictureRefusalOf(const QByteArray& packet, cv::NalUnits::Framing* framing)
{
    return cv::DecoderLimits::pictureRefusal(reinterpret_cast<const uint8_t*>(packet.constData()),
                                             int(packet.size()), *framing, framing);
}

cv::NalUnits::Framing framingOf(const QByteArray& config)
{
    return cv::NalUnits::configurationFraming(reinterpret_cast<const uint8_t*>(config.constData()),
                                              size_t(config.size()));
}

QByteArray runTool(const QString& tool, const QStringList& arguments, bool standardError = false)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return standardError ? process.readAllStandardError() : process.readAllStandardOutput();
}

// ffprobe's picture size of a stream (after the decoder's cropping).
QSize ffprobeSize(const QString& path)
{
    const QList<QByteArray> fields = runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0",
                                                                         "-show_entries", "stream=width,height",
                                                                         "-of", "csv=p=0", path})
                                         .trimmed()
                                         .split(',');
    return fields.size() == 2 ? QSize(fields[0].toInt(), fields[1].toInt()) : QSize();
}

// A field of the first sequence parameter set as FFmpeg's own header reader prints it
// (the trace_headers bit stream filter); -1 when it is not there.
int tracedField(const QByteArray& trace, const char* name)
{
    for (const QByteArray& line : trace.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 4 && words.at(words.size() - 4) == name)
            return words.last().toInt();
    }
    return -1;
}

// A unit with two readings: with its emulation prevention byte dropped (as it stands), and
// with the 03 kept as data, which gives a well-formed 4096x4096 picture with 16 reference
// frames. The decoder takes the second when the first fails, or when it reads an avcC entry
// again with emulation prevention bytes added. The first depends on `valueBits`: 0x7fffff
// runs past the unit's end, 0x40000a gives 128x32 with no reference frames.
QByteArray twoReadings(uint32_t valueBits)
{
    BitWriter w;
    w.u(8, 66);
    w.u(8, 0);
    w.u(8, 51);
    w.ue(0);
    w.ue(0);
    w.ue(1); // pic_order_cnt_type 1
    w.u(1, 0);
    // offset_for_non_ref_pic, read with the 03: 24 zeros, then the 1 and a value bit of the 03
    // (00000011), then 23 value bits. Without the 03 the zeros go on into the value bits.
    w.u(24, 0);
    w.u(2, 3);
    w.u(23, valueBits);
    w.se(0);
    w.ue(0);
    w.ue(16); // max_num_ref_frames
    w.u(1, 0);
    w.ue(255); // 256 macroblocks wide
    w.ue(255); // and high
    w.u(1, 1);
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x67, false);
}

using Reading = cv::SequenceParameterSet::Reading;

// A parameter set that castview's reader once took for 368x448, as the decoder takes it too
// on its own: its last three bytes are zero. With 00 00 01 e0 after it the decoder counts them
// as bits, fails its first reading and reads the unit again from its raw bytes (the 03 of its
// emulation prevention byte in): 16x6368.
const QByteArray kReadAgain = QByteArray::fromHex("6742e01ed0000003 01cc14578f406382e1c9008000 0000");
const QByteArray kProgramStreamVideo = QByteArray::fromHex("000001e0");
const QString kReadAgainRefusal = QStringLiteral("pictures of 16x6368 are larger than 4096x4096 in a malformed "
                                                 "sequence parameter set (23 bytes), as the decoder reads it "
                                                 "again from its raw bytes");

// castview's account of the sequence parameter sets of a configuration (no framing) or a
// packet: what the decoder keeps of each, in the gate's own walk. `structure`: the walk's own
// refusal, after which castview reads no further.
QStringList castviewKept(const QByteArray& input, cv::NalUnits::Framing* framing, QString* structure = nullptr)
{
    QStringList kept;
    const auto take = [&kept](const cv::NalUnits::Unit& unit) {
        cv::SequenceParameterSet sps;
        Reading taken;
        if (cv::SequenceParameterSet::readAsTheDecoder(unit, &sps, &taken))
            kept << DecoderOracle::describe(taken, sps);
        return true;
    };
    const auto* data = reinterpret_cast<const uint8_t*>(input.constData());
    QString refused;
    if (!framing) {
        refused = cv::DecoderLimits::forEachConfigurationSet(data, int(input.size()), take);
    } else {
        cv::NalUnits::Framing next;
        refused = cv::DecoderLimits::forEachPictureSet(data, int(input.size()), *framing, &next, take);
        *framing = next;
    }
    if (structure)
        *structure = refused;
    return kept;
}

QStringList decoderKept(const DecoderOracle& decoder)
{
    QStringList kept;
    for (const DecoderOracle::Kept& k : decoder.kept())
        kept << DecoderOracle::describe(k.reading, k.sps);
    return kept;
}

QByteArray fillerUnit(int length) // filler data: 0c ff ... ff 80
{
    return QByteArray(1, char(0x0c)) + QByteArray(length - 2, char(0xff)) + QByteArray(1, char(0x80));
}

// Changes a few bytes of a unit as a careless or hostile sender might: a bit flipped, a byte
// set to a value readers treat specially, emulation prevention inserted or dropped, the
// unit cut or its end padded with zeros.
QByteArray mutated(QByteArray unit, QRandomGenerator& random)
{
    static const char special[] = {0, 3, 1, 2, char(0x80), char(0xff), char(0xe0)};
    const int changes = 1 + int(random.bounded(3));
    for (int i = 0; i < changes && unit.size() > 1; ++i) {
        const int at = 1 + int(random.bounded(unit.size() - 1)); // the header byte stays
        switch (random.bounded(8)) {
        case 0: unit[at] = char(unit.at(at) ^ (1 << random.bounded(8))); break;
        case 1: unit[at] = special[random.bounded(int(sizeof special))]; break;
        case 2: unit.insert(at, QByteArray::fromHex("000003")); break;
        case 3: unit.insert(at, char(random.bounded(256))); break;
        case 4: unit.remove(at, 1); break;
        case 5: unit.truncate(std::max(2, at)); break;
        case 6: unit += QByteArray(1 + int(random.bounded(4)), '\0'); break;
        default: unit[at] = char(random.bounded(256)); break;
        }
    }
    return unit;
}

} // namespace

class TestDecoderLimits : public QObject
{
    Q_OBJECT

private slots:
    // Parameter sets written field by field: what the check reads back, and its verdict.
    void sequenceParameterSets_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("storedPictures");
        QTest::addColumn<bool>("accepted");

        Fields f;
        f.cropBottom = 4;
        f.refs = 16;
        QTest::newRow("1080p, 16 refs") << sps(f) << true << QSize(1920, 1080) << 16 << true;
        f = Fields();
        f.widthMbs = 256;
        f.heightMapUnits = 256;
        f.refs = 2;
        QTest::newRow("4096x4096, 2 refs") << sps(f) << true << QSize(4096, 4096) << 2 << true;
        f.refs = 3;
        QTest::newRow("4096x4096, 3 refs: store") << sps(f) << true << QSize(4096, 4096) << 3 << false;
        f = Fields();
        f.widthMbs = 256;
        f.heightMapUnits = 144;
        f.refs = 5;
        QTest::newRow("4096x2304, 5 refs: at the store bound") << sps(f) << true << QSize(4096, 2304) << 5 << true;
        f.refs = 6;
        QTest::newRow("4096x2304, 6 refs: store") << sps(f) << true << QSize(4096, 2304) << 6 << false;
        f.refs = 1;
        f.widthMbs = 257;
        QTest::newRow("4112 wide") << sps(f) << true << QSize(4112, 2304) << 1 << false;
        f.widthMbs = 144;
        f.heightMapUnits = 257;
        QTest::newRow("4112 high") << sps(f) << true << QSize(2304, 4112) << 1 << false;
        f = Fields();
        f.profile = 66;
        f.pocType = 2;
        f.widthMbs = 750;
        f.heightMapUnits = 750;
        f.refs = 16;
        QTest::newRow("12000x12000, 16 refs") << sps(f) << true << QSize(12000, 12000) << 16 << false;
        f.widthMbs = f.heightMapUnits = (uint64_t(1) << 32) - 1; // the largest exp-Golomb code
        // The decoder refuses an exp-Golomb code of more than 12 leading zeros for the sizes.
        QTest::newRow("sides of 2^32 - 1 macroblocks") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.widthMbs = 256;
        f.heightMapUnits = 144;
        f.timingInfo = true;
        f.reorder = 2;
        f.buffering = 16;
        QTest::newRow("4096x2304, 1 ref, VUI buffering 16") << sps(f) << true << QSize(4096, 2304) << 16 << false;
        f.buffering = 5;
        QTest::newRow("4096x2304, 1 ref, VUI buffering 5") << sps(f) << true << QSize(4096, 2304) << 5 << true;
        f = Fields();
        f.widthMbs = 256;
        f.heightMapUnits = 144;
        f.refs = 2;
        QTest::newRow("4096x2304 4:2:0 8-bit, 2 refs") << sps(f) << true << QSize(4096, 2304) << 2 << true;
        f.profile = 244;
        f.chroma = 3;
        f.bitDepth = 10;
        QTest::newRow("4096x2304 4:4:4 10-bit, 2 refs: store") << sps(f) << true << QSize(4096, 2304) << 2 << false;
        f.widthMbs = 120;
        f.heightMapUnits = 68;
        f.cropBottom = 8; // 4:4:4 crops in whole rows
        f.scalingLists = true;
        f.refs = 4;
        QTest::newRow("1080p 4:4:4 10-bit, scaling lists, 4 refs") << sps(f) << true << QSize(1920, 1080) << 4 << true;
        f = Fields();
        f.frameMbsOnly = false;
        f.heightMapUnits = 34;
        f.cropBottom = 2; // field-coded: crop units of 4 rows
        QTest::newRow("1080i, field coded") << sps(f) << true << QSize(1920, 1080) << 1 << true;
        f = Fields();
        f.pocType = 1;
        f.pocCycle = 255;
        QTest::newRow("picture order cycle of 255") << sps(f) << true << QSize(1920, 1088) << 1 << true;

        // Malformed: refused whatever size they would name.
        f = Fields();
        f.refs = 17;
        QTest::newRow("17 refs") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.chroma = 4;
        QTest::newRow("chroma format 4") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.bitDepth = 15;
        QTest::newRow("15-bit samples") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.pocType = 3;
        QTest::newRow("picture order type 3") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.pocType = 1;
        f.pocCycle = 256;
        QTest::newRow("picture order cycle of 256") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.reorder = 2;
        f.buffering = 2;
        f.motionVectorLength = 1 << 20; // the decoder reads such a code through a 9-bit table
        QTest::newRow("VUI code of 20 leading zeros") << sps(f) << false << QSize() << 0 << false;
        f = Fields();
        f.truncateTo = 6;
        QTest::newRow("truncated in the picture size") << sps(f) << false << QSize() << 0 << false;
        QTest::newRow("header only") << QByteArray("\x67", 1) << false << QSize() << 0 << false;
        QTest::newRow("exp-Golomb of 32 zero bits")
            << QByteArray::fromHex("6764001f000000000080") << false << QSize() << 0 << false;
        QTest::newRow("forbidden bit set") << QByteArray::fromHex("e764001fac") << false << QSize() << 0 << false;
    }
    void sequenceParameterSets()
    {
        QFETCH(QByteArray, unit);
        QFETCH(bool, parses);
        QFETCH(QSize, size);
        QFETCH(int, storedPictures);
        QFETCH(bool, accepted);

        cv::SequenceParameterSet parsed;
        QCOMPARE(cv::SequenceParameterSet::parse(reinterpret_cast<const uint8_t*>(unit.constData()),
                                                 size_t(unit.size()), &parsed),
                 parses);
        if (parses) {
            if (size.isValid())
                QCOMPARE(QSize(int(parsed.width), int(parsed.height)), size);
            QCOMPARE(parsed.storedPictures(), storedPictures);
            QVERIFY(parsed.pictureBytes() > 0);
        }
        const QString refusal = refusalOf(annexB({unit, kPps}));
        QVERIFY2(refusal.isEmpty() == accepted, qPrintable(refusal));
    }

    // The timing information's 31 zero bits need emulation prevention bytes; the values
    // behind them still come out right.
    void emulationPreventionBytesAreSkipped()
    {
        Fields f;
        f.timingInfo = true;
        f.reorder = 3;
        f.buffering = 7;
        const QByteArray unit = sps(f);
        QVERIFY(unit.contains(QByteArray("\x00\x00\x03", 3)));
        cv::SequenceParameterSet parsed;
        QVERIFY(cv::SequenceParameterSet::parse(reinterpret_cast<const uint8_t*>(unit.constData()),
                                                size_t(unit.size()), &parsed));
        QCOMPARE(parsed.maxNumReorderFrames, 3);
        QCOMPARE(parsed.maxDecFrameBuffering, 7);
    }

    // Parameter sets as the linked decoder reads the same bytes (the oracle: a fresh decoder
    // sets its pictures up for the unit and names their shape): every profile it knows, with
    // and without the chroma fields written (the decoder reads them for 44, 83, 86, 100, 110,
    // 118, 122, 128, 138, 144 and 244), and the edge cases where readers part. The check reads
    // a unit exactly when the decoder takes it as it stands, and then as the decoder does;
    // the units it refuses are the ones the decoder does not take or takes only by reading
    // them again in other ways.
    void readAsTheDecoderReadsThem_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<bool>("decoderSetsUp");

        const QList<int> decoderChromaProfiles = {44, 83, 86, 100, 110, 118, 122, 128, 138, 144, 244};
        for (int profile : {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144}) {
            for (bool chromaFields : {true, false}) {
                Fields f;
                f.profile = profile;
                f.chromaFields = chromaFields;
                f.pocType = 2;
                f.refs = 16;
                f.widthMbs = 256;
                f.heightMapUnits = 256;
                const bool misread = decoderChromaProfiles.contains(profile) && !chromaFields;
                QTest::addRow("profile %d, chroma fields %s", profile, chromaFields ? "written" : "not written")
                    << sps(f) << !misread;
            }
        }
        Fields f;
        f.frameMbsOnly = false;
        f.heightMapUnits = 34;
        f.cropBottom = 2;
        QTest::newRow("1080i, field coded") << sps(f) << true;
        f = Fields();
        f.profile = 244;
        f.chroma = 3;
        f.cropLeft = 1;
        QTest::newRow("4:4:4, a column cropped") << sps(f) << true;
        f.chroma = 0;
        f.cropBottom = 1;
        QTest::newRow("monochrome, a column and a row cropped") << sps(f) << true;
        f = Fields();
        f.cropLeft = 960;
        QTest::newRow("cropping leaves nothing") << sps(f) << false;
        f = Fields();
        f.profile = 244;
        f.chroma = 3;
        f.separatePlanes = true;
        QTest::newRow("separate colour planes") << sps(f) << false;
        f.separatePlanes = false;
        f.bitDepth = 14;
        f.scalingLists = true;
        QTest::newRow("4:4:4 14-bit, scaling lists") << sps(f) << true;
        f = Fields();
        f.profile = 110;
        f.bitDepth = 10;
        f.bitDepthChroma = 8;
        QTest::newRow("10-bit luma, 8-bit chroma") << sps(f) << false;
        f = Fields();
        f.spsId = 31;
        QTest::newRow("parameter set id 31") << sps(f) << true;
        f = Fields();
        f.refs = 0;
        QTest::newRow("no reference frames") << sps(f) << true;
        f.refs = 17;
        QTest::newRow("17 reference frames") << sps(f) << false;
        f = Fields();
        f.widthMbs = 1024;
        f.heightMapUnits = 64;
        QTest::newRow("16384x1024: no more pixels than 4096x4096") << sps(f) << true;
        std::swap(f.widthMbs, f.heightMapUnits);
        QTest::newRow("1024x16384") << sps(f) << true;
        f = Fields();
        f.reorder = 16;
        f.buffering = 16;
        QTest::newRow("VUI: 16 reordered, 16 buffered") << sps(f) << true;
        f.buffering = 17;
        QTest::newRow("VUI: 17 buffered") << sps(f) << true;
        f.reorder = 17;
        QTest::newRow("VUI: 17 reordered") << sps(f) << false;
        f = Fields();
        f.aspectRatioIdc = 17;
        QTest::newRow("VUI: reserved aspect ratio 17") << sps(f) << false;
        f = Fields();
        f.timingInfo = true;
        f.vuiBits = 5; // the flags up to timing_info_present_flag
        QTest::newRow("VUI ending at a set timing flag") << sps(f) << true;
        f.vuiBits = 25;
        QTest::newRow("VUI cut inside the timing information") << sps(f) << true;
        f = Fields();
        f.reorder = 2;
        f.buffering = 2;
        f.vuiBits = 8; // the flags up to pic_struct_present_flag
        QTest::newRow("VUI ending before the bitstream restriction") << sps(f) << true;
        f = Fields();
        f.truncateTo = 6;
        QTest::newRow("cut inside the picture size") << sps(f) << true;
        QTest::newRow("zero bytes after the stop bit") << sps(Fields()) + QByteArray(3, '\0') << true;
        QTest::newRow("ended by 00 00 02") << sps(Fields()) + QByteArray::fromHex("000002ffff") << true;
        QTest::newRow("128x32 as it stands, 4096x4096 with 16 refs with its 03 as data") << twoReadings(0x40000a) << true;
        QTest::newRow("4096x4096 and 16 refs once read from its bytes with the emulation prevention byte in")
            << twoReadings(0x7fffff) << true;
    }
    void readAsTheDecoderReadsThem()
    {
        QFETCH(QByteArray, unit);
        QFETCH(bool, decoderSetsUp);

        bool readAgain = false;
        const QList<DecoderOracle::Shape> shapes = DecoderOracle::shapesOf(unit, &readAgain);
        QCOMPARE(!shapes.isEmpty(), decoderSetsUp);
        cv::SequenceParameterSet parsed;
        const bool parses = cv::SequenceParameterSet::parse(reinterpret_cast<const uint8_t*>(unit.constData()),
                                                            size_t(unit.size()), &parsed);
        if (!parses) {
            QVERIFY2(shapes.isEmpty() || readAgain, "refused, while the decoder takes the unit as it stands");
            return;
        }
        QVERIFY2(!readAgain, "read, while the decoder reads the unit again in other ways");
        if (shapes.isEmpty())
            return;
        const DecoderOracle::Shape& decoder = shapes.first();
        const auto shape = [](int64_t codedWidth, int64_t codedHeight, int64_t width, int64_t height, int refs) {
            return QStringLiteral("%1x%2 showing %3x%4, %5 refs").arg(codedWidth).arg(codedHeight).arg(width)
                .arg(height).arg(refs);
        };
        QCOMPARE(shape(parsed.codedWidth(), parsed.codedHeight(), parsed.width, parsed.height, parsed.maxNumRefFrames),
                 shape(decoder.codedWidth, decoder.codedHeight, decoder.width, decoder.height, decoder.refs));
        if (!DecoderOracle::withinBounds(decoder))
            QVERIFY2(!cv::DecoderLimits::refusal(parsed).isEmpty(), "admitted beyond the bounds");
    }

    // Streams as castview's decoder gets them: a configuration, then packets, each framed
    // as the decoder frames it (start codes, lengths of 1 to 4 bytes, in-band avcC records
    // that change the length size, start codes inside units behind lengths). The check
    // refuses the first one that brings a parameter set beyond the bounds; the decoder (the
    // oracle) given what comes before sets up nothing beyond them, and given the whole
    // stream it would (where the row says so).
    void streams_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<int>("refusedAt"); // 0: the configuration, n: packet n, -1: none
        QTest::addColumn<bool>("beyondBoundsInDecoder");

        const QByteArray good = sps(Fields());
        Fields f;
        f.widthMbs = 1024;
        f.heightMapUnits = 64;
        const QByteArray large = sps(f); // 16384x1024
        f.spsId = 1;
        const QByteArray largeId1 = sps(f);
        const QByteArray pps = DecoderOracle::pictureParameterSet(0);
        const QByteArray slice = DecoderOracle::idrSlice(0);
        const QByteArray aud = QByteArray::fromHex("09f0");
        const QByteArrayList largeSetUp = QByteArrayList{large} + activation();
        const QByteArray annexBConfig = annexB({good, pps});

        QTest::newRow("empty configuration") << QByteArray() << QByteArrayList() << -1 << false;
        QTest::newRow("configuration of a picture parameter set") << annexB({kPps}) << QByteArrayList() << -1 << false;
        QTest::newRow("configuration: good, then one too large")
            << annexB({good, pps, large}) << QByteArrayList{annexB(activation())} << 0 << true;
        QTest::newRow("configuration: 3-byte start codes") << QByteArray("\x00\x00\x01", 3) + large
                                                            << QByteArrayList{annexB(activation())} << 0 << true;
        QTest::newRow("avcC") << avcC({good}, {pps}) << QByteArrayList{behindLengths(activation(), 4)} << -1 << false;
        QTest::newRow("avcC, too large") << avcC({large}, {pps}) << QByteArrayList{behindLengths(activation(), 4)}
                                         << 0 << true;
        QTest::newRow("avcC cut inside an entry") << avcC({good}, {pps}).left(12) << QByteArrayList() << 0 << false;
        QTest::newRow("avcC, too large in the picture parameter set list")
            << avcC({good}, {large, pps}) << QByteArrayList{behindLengths({slice}, 4)} << 0 << true;
        QTest::newRow("avcC entry: a good one, then a failing picture parameter set")
            << avcC({twoReadings(0x40000a) + QByteArray("\x00\x00\x01", 3) + DecoderOracle::pictureParameterSet(9)},
                    {pps})
            << QByteArrayList{behindLengths({slice}, 4)} << 0 << true;
        QTest::newRow("avcC entry holding two units")
            << avcC({good + QByteArray("\x00\x00\x01", 3) + large}, {pps})
            << QByteArrayList{behindLengths(activation(), 4)} << 0 << true;
        QTest::newRow("picture without parameter sets") << annexBConfig << QByteArrayList{annexB({slice})} << -1
                                                        << false;
        QTest::newRow("picture carrying one too large") << annexBConfig << QByteArrayList{annexB(largeSetUp)} << 1
                                                        << true;
        for (int size : {1, 2, 4})
            QTest::addRow("picture behind %d-byte lengths carrying one too large", size)
                << avcC({good}, {pps}, size) << QByteArrayList{behindLengths(largeSetUp, size)} << 1 << true;
        for (int size : {1, 2, 3})
            QTest::addRow("in-band avcC record to %d-byte lengths, then one too large behind them", size)
                << avcC({good}, {pps}, 4)
                << QByteArrayList{avcC({good}, {pps}, size), behindLengths(largeSetUp, size)} << 2 << true;
        QTest::newRow("in-band avcC record back to 4-byte lengths, then one too large")
            << avcC({good}, {pps}, 2) << QByteArrayList{avcC({good}, {pps}, 4), behindLengths(largeSetUp, 4)} << 2
            << true;
        QTest::newRow("in-band avcC record carrying a good one and one too large")
            << avcC({good}, {pps}) << QByteArrayList{avcC({good, large}, {pps}), behindLengths({slice}, 4)} << 1
            << true;
        QTest::newRow("packet shaped as an avcC record without picture parameter sets: a picture to the decoder")
            << avcC({good}, {pps}) << QByteArrayList{avcC({large}, {}), behindLengths(activation(), 4)} << -1
            << false;
        QTest::newRow("4-byte lengths: a packet of start codes switches the decoder to start codes")
            << avcC({good}, {pps}) << QByteArrayList{annexB(QByteArrayList{aud} + largeSetUp)} << 1 << true;
        QTest::newRow("and a packet behind lengths switches it back")
            << avcC({good}, {pps}) << QByteArrayList{annexB({aud, aud}), behindLengths(largeSetUp, 4)} << 2 << true;
        QTest::newRow("2-byte lengths: a packet of start codes stays behind lengths")
            << avcC({good}, {pps}, 2) << QByteArrayList{annexB(QByteArrayList{aud} + largeSetUp)} << -1 << false;
        QTest::newRow("start code inside a unit behind a length")
            << avcC({good}, {pps})
            << QByteArrayList{behindLengths({slice + QByteArray("\x00\x00\x01", 3) + large, pps, slice}, 4)} << 1
            << true;
        QTest::newRow("00 00 02 ends a unit behind a length, a start code follows")
            << avcC({good}, {pps})
            << QByteArrayList{behindLengths(
                   {QByteArray::fromHex("060500000211220000") + QByteArray("\x01", 1) + large, pps, slice}, 4)}
            << 1 << true;
        QTest::newRow("Annex-B configuration: a packet behind lengths is not read")
            << annexBConfig << QByteArrayList{behindLengths(largeSetUp, 4)} << -1 << false;
        for (char header : {char(0x6f), char(0x6d)}) { // a subset sequence parameter set, an extension
            QByteArray other = large;
            other[0] = header;
            QTest::addRow("NAL unit type %d holding a large one: not read by the decoder", header & 0x1f)
                << annexBConfig << QByteArrayList{annexB(QByteArrayList{other} + activation())} << -1 << false;
        }
        QTest::newRow("parameter set id changing mid-stream")
            << annexBConfig << QByteArrayList{annexB(activation()), annexB(QByteArrayList{largeId1} + activation(1))}
            << 2 << true;
        QTest::newRow("one the decoder reads again from its bytes as 4096x4096 with 16 refs")
            << annexBConfig << QByteArrayList{annexB(QByteArrayList{twoReadings(0x7fffff)} + activation())} << 1 << true;
    }
    void streams()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArrayList, packets);
        QFETCH(int, refusedAt);
        QFETCH(bool, beyondBoundsInDecoder);

        int refused = refusalOf(config).isEmpty() ? -1 : 0;
        cv::NalUnits::Framing framing = framingOf(config);
        for (int i = 0; refused < 0 && i < packets.size(); ++i)
            if (!pictureRefusalOf(packets.at(i), &framing).isEmpty())
                refused = i + 1;
        QCOMPARE(refused, refusedAt);

        const auto beyondBounds = [&config, &packets](int count) {
            DecoderOracle decoder(config);
            for (int i = 0; i < count; ++i)
                decoder.send(packets.at(i));
            for (const DecoderOracle::Shape& shape : decoder.shapes())
                if (!DecoderOracle::withinBounds(shape))
                    return true;
            return false;
        };
        if (refused != 0)
            QVERIFY2(!beyondBounds(refused < 0 ? packets.size() : refused - 1), "let through beyond the bounds");
        QCOMPARE(beyondBounds(packets.size()), beyondBoundsInDecoder);
    }

    // The parameter set that the decoder reads again, in the framings that make it do so, and
    // the same bytes where it does not. The check refuses the set with its own line when the
    // decoder would read it again, and reads every set as the decoder keeps it.
    void setsTheDecoderReadsAgain_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<QString>("refusal"); // of the last input (the configuration if no packet); empty: none

        const QByteArray good = sps(Fields());
        const QByteArray pps = DecoderOracle::pictureParameterSet(0);
        const QByteArray slice = DecoderOracle::idrSlice(0);
        const QByteArray annexBConfig = annexB({good, pps});
        const QByteArrayList pictures{annexB(activation()), annexB({slice})};
        const QByteArray e0 = kProgramStreamVideo;

        QTest::newRow("Annex-B: 00 00 01 e0 after the set")
            << annexBConfig << pictures + QByteArrayList{annexB({kReadAgain}) + e0 + annexB({pps, slice})}
            << kReadAgainRefusal;
        QTest::newRow("4-byte lengths: the unit after the set is 480 bytes long (its length field is 00 00 01 e0)")
            << avcC({good}, {pps}, 4)
            << QByteArrayList{behindLengths(activation(), 4),
                              behindLengths({kReadAgain, fillerUnit(480), pps, slice}, 4)}
            << kReadAgainRefusal;
        QTest::newRow("the configuration: 00 00 01 e0 after the set")
            << annexB({kReadAgain}) + e0 + annexB({pps}) << QByteArrayList() << kReadAgainRefusal;
        QTest::newRow("3-byte lengths: a unit of one byte, e0, after the set")
            << avcC({good}, {pps}, 3)
            << QByteArrayList{behindLengths({kReadAgain, QByteArray("\xe0", 1), pps, slice}, 3)} << kReadAgainRefusal;
        QTest::newRow("behind a length: the set's unit ends at a start code and e0")
            << avcC({good}, {pps}, 4)
            << QByteArrayList{behindLengths({kReadAgain + e0 + QByteArray::fromHex("ff80"), pps, slice}, 4)}
            << kReadAgainRefusal;
        QTest::newRow("00 00 00 01 e0 after the set: a fourth zero in its unit")
            << annexBConfig << QByteArrayList{annexB({kReadAgain}) + QByteArray(1, '\0') + e0 + annexB({pps, slice})}
            << QString(kReadAgainRefusal).replace(QStringLiteral("(23 bytes)"), QStringLiteral("(24 bytes)"));
        QTest::newRow("00 00 01 e1 after the set: taken as 368x448")
            << annexBConfig
            << QByteArrayList{annexB({kReadAgain}) + QByteArray::fromHex("000001e1") + annexB({pps, slice})}
            << QString();
        QTest::newRow("the set alone: taken as 368x448")
            << annexBConfig << QByteArrayList{annexB({kReadAgain, pps, slice})}
                                                        << QString();
        QTest::newRow("an avcC entry: nothing follows a unit there")
            << avcC({kReadAgain}, {pps}, 4) + e0 << QByteArrayList() << QString();
    }
    void setsTheDecoderReadsAgain()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArrayList, packets);
        QFETCH(QString, refusal);

        DecoderOracle decoder(config, true);
        QCOMPARE(castviewKept(config, nullptr), decoderKept(decoder));
        cv::NalUnits::Framing framing = framingOf(config);
        QString refused = refusalOf(config);
        for (const QByteArray& packet : packets) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            cv::NalUnits::Framing gate = framing;
            refused = pictureRefusalOf(packet, &gate);
            decoder.send(packet);
            QCOMPARE(castviewKept(packet, &framing), decoderKept(decoder));
            QCOMPARE(gate.lengthPrefixed, framing.lengthPrefixed);
        }
        QCOMPARE(refused, refusal);
        // What the decoder keeps of the set when it reads it again is beyond the bounds.
        bool beyond = false;
        for (const DecoderOracle::Kept& kept : decoder.kept())
            beyond = beyond || !cv::DecoderLimits::refusal(kept.sps).isEmpty();
        QCOMPARE(beyond, !refusal.isEmpty());
    }

    // A search for parameter sets that castview reads otherwise than the decoder: parameter
    // sets (written field by field, and the ones above) changed a few bytes at a time, in
    // every framing (between 3- or 4-byte start codes with what may follow a unit, behind
    // lengths of 1 to 4 bytes, in Annex-B and avcC configurations and in-band avcC records),
    // each given to a fresh decoder and to castview's walk. The decoder's own account of what
    // it kept is compared with castview's, input by input; and whatever the check admits,
    // the decoder kept as it stood and within the bounds. A fixed seed and a step budget (the
    // build's SPS_SEARCH_STEPS; TVC_SPS_SEARCH_STEPS and TVC_SPS_SEARCH_SEED run it longer or
    // elsewhere).
    void searchForReadingsThatDiffer()
    {
        const int steps = qEnvironmentVariableIsSet("TVC_SPS_SEARCH_STEPS")
                              ? qEnvironmentVariableIntValue("TVC_SPS_SEARCH_STEPS") : SPS_SEARCH_STEPS;
        const quint32 seed = qEnvironmentVariableIsSet("TVC_SPS_SEARCH_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TVC_SPS_SEARCH_SEED")) : 40;
        QRandomGenerator random(seed);

        QByteArrayList sets{kReadAgain, twoReadings(0x40000a), twoReadings(0x7fffff)};
        for (int variant = 0; variant < 8; ++variant) {
            Fields f;
            f.profile = variant % 2 ? 66 : 100;
            f.pocType = variant % 3;
            f.pocCycle = 3;
            f.frameMbsOnly = variant != 3;
            f.cropBottom = variant == 3 ? 2 : 4;
            f.timingInfo = variant >= 4;
            f.reorder = variant >= 5 ? 2 : -1;
            f.buffering = 4;
            f.aspectRatioIdc = variant == 6 ? 1 : -1;
            f.scalingLists = variant == 7;
            f.vuiBits = variant == 2 ? 5 : -1;
            sets << sps(f);
        }
        const QByteArray pps = DecoderOracle::pictureParameterSet(0);
        const QByteArray slice = DecoderOracle::idrSlice(0);
        const QByteArray e0 = kProgramStreamVideo;
        const QByteArrayList followers{QByteArray(), e0, QByteArray(1, '\0') + e0, e0 + QByteArray::fromHex("ff80"),
                                       QByteArray::fromHex("000002ff"), QByteArray::fromHex("00000001") + pps,
                                       QByteArray::fromHex("000001e1"), QByteArray::fromHex("0000")};
        const QByteArray good = sps(Fields());

        int inputs = 0, readAgain = 0, pastTheEnd = 0, admitted = 0, refusedApart = 0;
        QStringList differ, apart;
        for (int step = 0; step < steps && differ.size() < 5; ++step) {
            QByteArray set = sets.at(int(random.bounded(sets.size())));
            if (random.bounded(8) != 0)
                set = mutated(set, random);
            const QByteArray after = followers.at(int(random.bounded(followers.size())));
            // Lengths of 1 byte only for units that fit them.
            const int lengthSize = std::max(set.size() + after.size() < 250 ? 1 : 2, 1 + int(random.bounded(4)));
            QByteArray config;
            QByteArrayList packets;
            switch (random.bounded(5)) {
            case 0: // a picture between start codes, 3- or 4-byte
                config = annexB({good, pps});
                packets << (random.bounded(2) ? QByteArray("\x00\x00\x01", 3) : QByteArray("\x00\x00\x00\x01", 4)) + set
                               + after + annexB({pps, slice});
                break;
            case 1: { // a picture behind lengths; the next unit's length field may read 00 00 01 e0
                config = avcC({good}, {pps}, lengthSize);
                const QByteArray next = lengthSize == 4   ? fillerUnit(480)
                                        : lengthSize == 3 ? QByteArray("\xe0", 1)
                                                          : pps;
                const QByteArray unit = set + (random.bounded(2) ? after : QByteArray());
                packets << behindLengths({unit, next, pps, slice}, lengthSize);
                break;
            }
            case 2: // an Annex-B configuration
                config = annexB({set}) + after + annexB({pps});
                packets << annexB({slice});
                break;
            case 3: // an avcC configuration
                config = avcC({set}, {pps}, lengthSize) + (random.bounded(2) ? after : QByteArray());
                packets << behindLengths({slice}, lengthSize);
                break;
            default: // an in-band avcC record after one
                config = avcC({good}, {pps}, 4);
                packets << avcC({set}, {pps}, lengthSize) << behindLengths({slice}, lengthSize);
                break;
            }

            DecoderOracle decoder(config, true);
            cv::NalUnits::Framing framing = framingOf(config);
            QString structure;
            QStringList castview = castviewKept(config, nullptr, &structure);
            QStringList kept = decoderKept(decoder);
            QString refused = refusalOf(config);
            bool beyond = false;
            const auto compare = [&](const QByteArray& input) {
                ++inputs;
                for (const DecoderOracle::Kept& k : decoder.kept()) {
                    readAgain += k.reading != Reading::AsItStands;
                    beyond = beyond || k.reading != Reading::AsItStands
                             || !cv::DecoderLimits::refusal(k.sps).isEmpty();
                }
                beyond = beyond || decoder.keptPastTheirEnd() > 0;
                // After a refusal of its own, castview reads no further than the decoder.
                if (structure.isEmpty() ? castview == kept : kept.mid(0, castview.size()) == castview)
                    return;
                const QString report = QStringLiteral("configuration %1\n  input %2\n  castview: %3\n  decoder: %4")
                                           .arg(QString::fromLatin1(config.toHex(' ')),
                                                QString::fromLatin1(input.toHex(' ')),
                                                castview.join(QStringLiteral("; ")), kept.join(QStringLiteral("; ")));
                // Readings of a set castview refuses decide only how its refusal reads.
                if (refused.isEmpty())
                    differ << report;
                else if (++refusedApart <= 5)
                    apart << report;
            };
            compare(config);
            for (const QByteArray& packet : packets) {
                if (!refused.isEmpty())
                    break;
                cv::NalUnits::Framing gate = framing;
                refused = pictureRefusalOf(packet, &gate);
                decoder.send(packet);
                castview = castviewKept(packet, &framing, &structure);
                kept = decoderKept(decoder);
                compare(packet);
            }
            pastTheEnd += decoder.keptPastTheirEnd();
            if (refused.isEmpty()) {
                ++admitted;
                if (beyond)
                    differ << QStringLiteral("admitted, but the decoder kept a set read again or beyond the bounds:\n")
                                  + QString::fromLatin1(config.toHex(' ')) + QStringLiteral("\n")
                                  + QString::fromLatin1(packets.join().toHex(' '));
            }
        }
        if (!apart.isEmpty())
            qInfo("readings that differ in refused inputs (%d; the first ones):\n%s", refusedApart,
                  qPrintable(apart.join(QStringLiteral("\n"))));
        qInfo("%d steps (seed %u): %d inputs, %d admitted streams; the decoder kept %d sets from its second "
              "reading and %d from its third; %d inputs read otherwise where castview refused, %d disagreements",
              steps, seed, inputs, admitted, readAgain, pastTheEnd, refusedApart, int(differ.size()));
        QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QStringLiteral("\n"))));
    }

    // libx264's own parameter sets (cropping, 4:4:4 10-bit with scaling lists, interlaced,
    // HRD parameters, several references, the bound itself) read as ffprobe and FFmpeg's
    // own header reader read them, and accepted.
    void encoderParameterSetsReadAsFfmpegReadsThem_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<QString>("x264Params");

        QTest::newRow("640x360") << "testsrc2=size=640x360:rate=25" << "yuv420p" << "";
        QTest::newRow("1280x720 4:4:4 10-bit, scaling lists, 4 refs")
            << "testsrc2=size=1280x720:rate=25" << "yuv444p10le" << "cqm=jvt:ref=4";
        QTest::newRow("720x576 interlaced") << "testsrc2=size=720x576:rate=25" << "yuv420p" << "interlaced=1";
        QTest::newRow("HRD parameters, B-frames")
            << "testsrc2=size=640x360:rate=25" << "yuv420p" << "nal-hrd=vbr:vbv-maxrate=2000:vbv-bufsize=2000:bframes=2";
        QTest::newRow("4096x2304, 3 refs") << "color=c=red:s=4096x2304:r=25" << "yuv420p" << "ref=3";
    }
    void encoderParameterSetsReadAsFfmpegReadsThem()
    {
        QFETCH(QString, source);
        QFETCH(QString, pixelFormat);
        QFETCH(QString, x264Params);
        QTemporaryDir dir;
        EncoderOptions options;
        options.pixelFormat = pixelFormat;
        options.x264Params = x264Params;
        options.preset = QStringLiteral("veryfast"); // keeps the references and B-frames asked for
        const TestStream stream = makeTestStream(dir.path(), source, 3, QStringLiteral("s.h264"), options);
        QVERIFY2(stream.isValid(), "ffmpeg with libx264 made no stream");
        const QByteArray trace = runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-i", stream.path, "-c", "copy",
                                                                    "-bsf:v", "trace_headers", "-f", "null", "-"},
                                         true);

        const QByteArray spsNal = stream.config.mid(4, stream.config.indexOf(QByteArray("\x00\x00\x00\x01", 4), 4) - 4);
        cv::SequenceParameterSet parsed;
        QVERIFY(cv::SequenceParameterSet::parse(reinterpret_cast<const uint8_t*>(spsNal.constData()),
                                                size_t(spsNal.size()), &parsed));
        QCOMPARE(QSize(int(parsed.width), int(parsed.height)), ffprobeSize(stream.path));
        QCOMPARE(parsed.maxNumRefFrames, tracedField(trace, "max_num_ref_frames"));
        QCOMPARE(parsed.maxNumReorderFrames, tracedField(trace, "max_num_reorder_frames"));
        QCOMPARE(parsed.maxDecFrameBuffering, tracedField(trace, "max_dec_frame_buffering"));
        QVERIFY2(refusalOf(stream.config).isEmpty(), qPrintable(refusalOf(stream.config)));
    }
};

QTEST_GUILESS_MAIN(TestDecoderLimits)
#include "tst_decoderlimits.moc"
