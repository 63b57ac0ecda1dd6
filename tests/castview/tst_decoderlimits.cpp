// The sequence parameter set check in front of the mirrored stream's decoder: parameter
// sets written from the standard's syntax (sizes at and over the bound, many stored
// pictures, deep samples, emulation prevention, malformed and truncated ones), the places
// they travel in (Annex-B and avcC configurations, pictures), and libx264's own parameter
// sets read as ffprobe reads them.
#include "DecoderLimits.h"
#include "SequenceParameterSet.h"
#include "teststream.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

class BitWriter
{
public:
    void u(int count, uint64_t value)
    {
        for (int i = count - 1; i >= 0; --i)
            bits.push_back(int((value >> i) & 1));
    }
    void ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        u(length, 0);
        u(length + 1, code);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }

    // The NAL unit: header byte, payload with its stop bit, emulation prevention bytes.
    QByteArray nal(uint8_t header) const
    {
        std::vector<int> all = bits;
        all.push_back(1);
        while (all.size() % 8)
            all.push_back(0);
        QByteArray out(1, char(header));
        int zeros = 0;
        for (size_t i = 0; i < all.size(); i += 8) {
            int byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = (byte << 1) | all[i + j];
            if (zeros >= 2 && byte <= 3) {
                out += char(3);
                zeros = 0;
            }
            out += char(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits;
};

// The fields a test sets; the rest as an encoder would write them.
struct Fields
{
    int profile = 100;
    int chroma = 1;
    int bitDepth = 8;
    bool scalingLists = false;
    int pocType = 0;
    int pocCycle = 0;
    uint64_t refs = 1;
    uint64_t widthMbs = 120;
    uint64_t heightMapUnits = 68;
    bool frameMbsOnly = true;
    uint64_t cropBottom = 0; // in chroma rows
    bool timingInfo = false;
    int reorder = -1; // bitstream restriction when >= 0
    int buffering = -1;
    int truncateTo = -1; // bytes kept of the unit
};

QByteArray sps(const Fields& f)
{
    BitWriter w;
    w.u(8, uint64_t(f.profile));
    w.u(8, 0);
    w.u(8, 51);
    w.ue(0);
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
        w.ue(uint64_t(f.chroma));
        if (f.chroma == 3)
            w.u(1, 0);
        w.ue(uint64_t(f.bitDepth - 8));
        w.ue(uint64_t(f.bitDepth - 8));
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
    w.u(1, f.cropBottom > 0);
    if (f.cropBottom > 0) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(f.cropBottom);
    }
    const bool vui = f.timingInfo || f.reorder >= 0;
    w.u(1, vui);
    if (vui) {
        w.u(1, 0); // aspect ratio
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
            w.ue(16);
            w.ue(16);
            w.ue(uint64_t(f.reorder));
            w.ue(uint64_t(f.buffering));
        }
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

QByteArray avcC(const QByteArray& spsNal, int declaredLength = -1)
{
    QByteArray out = QByteArray::fromHex("0164001fff");
    out += char(0xe1); // one sequence parameter set
    const int length = declaredLength < 0 ? int(spsNal.size()) : declaredLength;
    out += char(length >> 8);
    out += char(length & 0xff);
    out += spsNal;
    out += char(1);
    out += char(0);
    out += char(kPps.size());
    out += kPps;
    return out;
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
        QTest::newRow("sides of 2^32 - 1 macroblocks") << sps(f) << true << QSize() << 16 << false;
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

    // Where parameter sets travel: every one of them is checked, in either configuration
    // form and inside pictures.
    void configurationsAndPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("nalLengthSize"); // -1: a configuration
        QTest::addColumn<bool>("accepted");

        Fields good;
        Fields big;
        big.widthMbs = 750;
        big.heightMapUnits = 750;
        big.refs = 16;
        const QByteArray slice = QByteArray::fromHex("65888400ff");
        QTest::newRow("empty configuration") << QByteArray() << -1 << true;
        QTest::newRow("picture parameter set only") << annexB({kPps}) << -1 << true;
        QTest::newRow("good, then one too large") << annexB({sps(good), kPps, sps(big)}) << -1 << false;
        QTest::newRow("3-byte start codes") << QByteArray("\x00\x00\x01", 3) + sps(big) << -1 << false;
        QTest::newRow("avcC") << avcC(sps(good)) << -1 << true;
        QTest::newRow("avcC, too large") << avcC(sps(big)) << -1 << false;
        QTest::newRow("avcC, length past its end") << avcC(sps(good), 400) << -1 << false;
        QTest::newRow("picture without parameter sets") << annexB({slice}) << 0 << true;
        QTest::newRow("picture carrying one too large") << annexB({sps(big), kPps, slice}) << 0 << false;
        QByteArray prefixed;
        for (const QByteArray& nal : {sps(big), slice}) {
            prefixed += QByteArray::fromHex("000000") + char(nal.size());
            prefixed += nal;
        }
        QTest::newRow("length-prefixed picture carrying one too large") << prefixed << 4 << false;
        // After an avcC configuration the decoder reads a packet shaped as an avcC record
        // as a new configuration.
        QTest::newRow("avcC record in place of a picture") << avcC(sps(good)) << 4 << true;
        QTest::newRow("avcC record in place of a picture, too large") << avcC(sps(big)) << 4 << false;
    }
    void configurationsAndPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, nalLengthSize);
        QFETCH(bool, accepted);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        const QString refusal = nalLengthSize < 0
                                    ? cv::DecoderLimits::configurationRefusal(data, int(bytes.size()))
                                    : cv::DecoderLimits::pictureRefusal(data, int(bytes.size()), nalLengthSize);
        QVERIFY2(refusal.isEmpty() == accepted, qPrintable(refusal));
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
