// The H.264 encoder module: output sizes, what the encoder produces (decoded back with
// FFmpeg's own H.264 decoder, which shares no code with the encoder), its failures, and
// the PCM gain routine.
#include "desktop_encoder.h"
#include "h264decode.h"

#include <QtTest>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Lets unique_ptr release the encoder with video_encoder_free, so a QVERIFY or QCOMPARE that
// returns early from a test still frees it. unique_ptr doesn't call the deleter for a null
// pointer.
struct EncoderDeleter {
    void operator()(desktop_video_encoder_t* e) const { video_encoder_free(e); }
};
using EncoderPtr = std::unique_ptr<desktop_video_encoder_t, EncoderDeleter>;

// Opens an encoder with the settings shared by these tests; only the size and the bit rate vary.
// The result is empty when video_encoder_create returns null, so callers check it before use.
// rateControl() expects figures that follow from these arguments, so changing them here changes
// its expected values too.
EncoderPtr makeEncoder(int w, int h, int bitRate = 4194304)
{
    return EncoderPtr(video_encoder_create(w, h, w, h, bitRate, 20, 864000, 17, 0.5f, 0.5f, 0.7f, 0.5f));
}

// A BGRA frame of one colour whose lines are strideBytes apart; the bytes between
// width x 4 and the stride are filled with a different colour, so a conversion that
// ignores the stride shows it.
struct TestFrame {
    std::vector<uint8_t> pixels;
    // An owned raw pointer, released in the destructor. The struct is used in place and not
    // copied, as a copy would free the same AVFrame again.
    AVFrame* frame = av_frame_alloc();
    TestFrame(int w, int h, int strideBytes, uint32_t bgra, uint32_t padding)
        : pixels(size_t(strideBytes) * h)
    {
        for (int y = 0; y < h; ++y) {
            // Runs over the whole stride, not just the width: 320 pixels with 256 extra bytes give
            // 1536 / 4 = 384 steps, the last 64 of them in the padding colour.
            for (int x = 0; x < strideBytes / 4; ++x) {
                const uint32_t v = x < w ? bgra : padding;
                uint8_t* p = &pixels[size_t(y) * strideBytes + x * 4];
                // Lowest byte first, so a value written as 0xAARRGGBB lies in memory as B, G, R,
                // A, the order of AV_PIX_FMT_BGRA: 0xffff0000 becomes 00 00 ff ff, opaque red.
                p[0] = v & 0xff; p[1] = (v >> 8) & 0xff; p[2] = (v >> 16) & 0xff; p[3] = v >> 24;
            }
        }
        frame->format = AV_PIX_FMT_BGRA;
        frame->width = w;
        frame->height = h;
        // The frame only borrows the vector's memory and has no buffer reference of its own.
        // av_frame_free therefore releases the AVFrame alone, the vector frees the pixels, and the
        // vector must not be resized after this.
        frame->data[0] = pixels.data();
        frame->linesize[0] = strideBytes;
    }
    ~TestFrame() { av_frame_free(&frame); }
};

// A BGRX picture with what a desktop shows: a diagonal colour gradient, saturated bars
// with sharp edges, thin lines and a block of noise; `tick` moves it all.
struct PatternFrame {
    std::vector<uint8_t> pixels;
    AVFrame* frame = av_frame_alloc();
    PatternFrame(int w, int h, int tick) : pixels(size_t(w) * h * 4)
    {
        // The noise starts from a seed fixed by tick, so the same size and tick give the same
        // picture on each run, and two encoders can be fed equal frames.
        uint32_t seed = 12345u + uint32_t(tick);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
                // Red rises from left to right and wraps when tick pushes it past 255: at width
                // 1920, tick 5 and x 1919 it is 260 % 256 = 4. Green follows the line and blue the
                // diagonal.
                int r = (x + tick * 8) * 255 / (w + 1) % 256, g = y * 255 / h, b = (x + y) % 256;
                // Bars 40 pixels wide, in the band between a third and half of the height. The
                // three low bits of the bar number switch red, green and blue: at tick 0, x = 200
                // is bar 5, so red and blue are full and green is off.
                const int bar = ((x + tick * 4) / 40) % 8;
                if (y > h / 3 && y < h / 2)
                    r = bar & 1 ? 255 : 0, g = bar & 2 ? 255 : 0, b = bar & 4 ? 255 : 0;
                if (y % 37 == 0 || x % 53 == 0)
                    r = g = b = 255;
                // Drawn last, so the noise covers the white lines too. At 1920x1080 it fills x 960
                // to 1279 and y 720 to 899. The unsigned seed wraps on overflow, which is well
                // defined.
                if (x >= w / 2 && x < w / 2 + w / 6 && y >= h * 2 / 3 && y < h * 2 / 3 + h / 6) {
                    seed = seed * 1664525u + 1013904223u;
                    r = int(seed >> 24), g = int((seed >> 16) & 0xff), b = int((seed >> 8) & 0xff);
                }
                // The fourth byte is 0 although the format below says BGRA; the YUV 4:2:0 output
                // has no alpha plane to carry it.
                p[0] = uint8_t(b); p[1] = uint8_t(g); p[2] = uint8_t(r); p[3] = 0;
            }
        }
        frame->format = AV_PIX_FMT_BGRA;
        frame->width = w;
        frame->height = h;
        frame->data[0] = pixels.data();
        frame->linesize[0] = w * 4;
    }
    ~PatternFrame() { av_frame_free(&frame); }
};

// FFmpeg's bicubic scaler, as the encoder converted every picture before: the yardstick
// for the conversion it does now. Fills the encoder's own picture.
void convertWithScaler(desktop_video_encoder_t* enc, const AVFrame* frame)
{
    SwsContext* sws = sws_getContext(frame->width, frame->height, AV_PIX_FMT_BGRA, enc->outputWidth,
                                     enc->outputHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    QVERIFY(sws);
    // The codec may still hold a reference to the picture from the previous encode. This gives the
    // picture buffers of its own if they are shared, and may change its data pointers, so it comes
    // before they are passed to sws_scale.
    QCOMPARE(av_frame_make_writable(enc->picture), 0);
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, enc->picture->data,
              enc->picture->linesize);
    sws_freeContext(sws);
}

// Copies one plane line by line without the padding that linesize may add, so planes with
// different strides compare byte for byte. w and h are those of the plane: half the picture's for
// planes 1 and 2.
QByteArray planeOf(const AVFrame* picture, int plane, int w, int h)
{
    QByteArray bytes(w * h, '\0');
    for (int y = 0; y < h; ++y)
        memcpy(bytes.data() + y * w, picture->data[plane] + y * picture->linesize[plane], size_t(w));
    return bytes;
}

// How far plane a lies from plane b, in sample steps from 0 to 255, with psnr in dB. Errors of +3
// and -3 give a mean of 3 but a bias of 0, so bias shows an overall shift and mean the size of the
// errors.
struct Difference {
    double mean = 0;
    double bias = 0; // mean of a - b
    int max = 0;
    double psnr = 0;
};

// Both arrays have the same length and are not empty, as the sums are divided by a.size(). For a =
// 10, 20 and b = 12, 19 the mean is 1.5, the bias -0.5, the max 2 and the mean square 2.5, which
// gives about 44.2 dB.
Difference differenceOf(const QByteArray& a, const QByteArray& b)
{
    Difference d;
    double squares = 0;
    for (int i = 0; i < a.size(); ++i) {
        // The bytes go through uint8_t because char may be signed, and a sample of 200 would then
        // read as -56.
        const int e = qAbs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        d.mean += e;
        d.bias += int(uint8_t(a[i])) - int(uint8_t(b[i]));
        squares += double(e) * e;
        d.max = qMax(d.max, e);
    }
    d.mean /= a.size();
    d.bias /= a.size();
    const double mse = squares / a.size();
    // Equal planes have no squared error and would divide by zero; 99 dB stands for a perfect
    // match.
    d.psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    return d;
}

// The slices (NAL unit types 1 and 5) in one Annex-B access unit.
int sliceCount(const QByteArray& unit)
{
    int slices = 0;
    for (int i = 0; i + 3 < unit.size(); ++i) {
        // Looks for the three-byte start code, which also matches the end of the four-byte form.
        // H.264 escapes this pattern inside a NAL unit, so slice data can't be mistaken for a
        // start.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            // The low five bits of the byte after the start code are the NAL unit type: 0x65 gives
            // 5, a slice of an IDR picture, while 0x67 gives 7, an SPS, which isn't counted.
            const int type = unit[i + 3] & 0x1f;
            slices += type == 1 || type == 5;
            // Together with the loop's own step this moves on to the NAL header byte.
            i += 2;
        }
    }
    return slices;
}

// Reads sample i as 16-bit little-endian, whatever the machine's byte order. The uint8_t casts
// stop a negative char from spreading its sign into the high byte: 18 fc reads as 0xfc18, which is
// -1000.
int16_t sampleAt(const QByteArray& b, int i)
{
    return int16_t(uint16_t(uint8_t(b[2 * i])) | uint16_t(uint8_t(b[2 * i + 1])) << 8);
}

} // namespace

class TestDesktopEncoder : public QObject
{
    Q_OBJECT

private slots:
    // The expected sizes keep the long side within 1920 and the short side within 1080, in either
    // orientation, and are even because 4:2:0 colour planes have half the width and height.
    // 1080x2400 is bound by its long side, 1920 / 2400 = 0.8, giving 864x1920; 1200x1800 by its
    // short side, 1080 / 1200 = 0.9, giving 1080x1620.
    void outputSize_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("output");
        QTest::newRow("1920x1080 kept") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("2560x1440 fitted") << QSize(2560, 1440) << QSize(1920, 1080);
        QTest::newRow("3840x2160 fitted") << QSize(3840, 2160) << QSize(1920, 1080);
        QTest::newRow("1366x768 kept") << QSize(1366, 768) << QSize(1366, 768);
        QTest::newRow("1365x767 made even") << QSize(1365, 767) << QSize(1366, 768);
        QTest::newRow("1080x2400 portrait") << QSize(1080, 2400) << QSize(864, 1920);
        QTest::newRow("1200x1800 portrait") << QSize(1200, 1800) << QSize(1080, 1620);
        QTest::newRow("1920x1200 fitted") << QSize(1920, 1200) << QSize(1728, 1080);
    }

    // The sizes an opened encoder really has, not just the arithmetic.
    void outputSize()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, output);
        EncoderPtr enc = makeEncoder(source.width(), source.height());
        QVERIFY(enc);
        QCOMPARE(QSize(enc->outputWidth, enc->outputHeight), output);
        QCOMPARE(QSize(enc->context->width, enc->context->height), output);
        // The source size is kept as given, not rounded: 1365x767 stays so here while the output
        // is 1366x768.
        QCOMPARE(QSize(enc->sourceWidth, enc->sourceHeight), source);
    }

    void rateControl()
    {
        EncoderPtr enc = makeEncoder(1920, 1080, 4194304);
        QVERIFY(enc);
        // 0.7 of the bit rate, with the fraction cut off: 4194304 x 0.7 = 2936012.8. The buffer
        // size below is half the bit rate, 2097152.
        QCOMPARE(enc->context->rc_max_rate, int64_t(2936012));
        QCOMPARE(enc->context->rc_buffer_size, 2097152);
        // Without B-frames the pictures leave in the order they came in, so none waits for a later
        // one.
        QCOMPARE(enc->context->max_b_frames, 0);
        QCOMPARE(enc->context->gop_size, 864000);
        QCOMPARE(enc->context->keyint_min, 20);
        // Parameter sets go to the extradata, Annex B, SPS first.
        QVERIFY(enc->context->extradata_size > 5);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(enc->context->extradata), 5),
                 QByteArray("\x00\x00\x00\x01\x67", 5));
    }

    void noEncoderForUnknownSize_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::newRow("zero") << QSize(0, 0);
        QTest::newRow("unknown") << QSize(-1, -1);
        QTest::newRow("zero height") << QSize(1920, 0);
    }

    void noEncoderForUnknownSize()
    {
        QFETCH(QSize, source);
        QVERIFY(!makeEncoder(source.width(), source.height()));
    }

    // Each row adds one difficulty: lines with padding, an odd width and height, or scaling. The
    // odd one has lines of 333 x 4 + 12 = 1344 bytes and is encoded at an even size.
    void encodesWhatTheFrameShows_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("padding");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("red, tight lines") << QSize(320, 240) << 0 << QColor(255, 0, 0);
        QTest::newRow("green, wide lines") << QSize(320, 240) << 256 << QColor(0, 255, 0);
        QTest::newRow("blue, odd size") << QSize(333, 201) << 12 << QColor(0, 0, 255);
        QTest::newRow("red, scaled down") << QSize(2560, 1440) << 64 << QColor(255, 0, 0);
    }

    void encodesWhatTheFrameShows()
    {
        QFETCH(QSize, source);
        QFETCH(int, padding);
        QFETCH(QColor, colour);
        EncoderPtr enc = makeEncoder(source.width(), source.height());
        QVERIFY(enc);
        const uint32_t bgra = 0xff000000u | uint32_t(colour.red()) << 16
            | uint32_t(colour.green()) << 8 | uint32_t(colour.blue());
        // White padding contrasts with each test colour, so reading it as picture content would
        // shift the decoded centre away from what is expected.
        TestFrame frame(source.width(), source.height(), source.width() * 4 + padding, bgra, 0xffffffffu);
        const QByteArray config(reinterpret_cast<const char*>(enc->context->extradata),
                                enc->context->extradata_size);
        QList<QByteArray> units;
        for (int i = 0; i < 3; ++i) {
            // size goes in as the room in the output buffer and comes back as the length of the
            // unit, so it is set again before each call.
            int size = kVideoEncoderOutputCapacity;
            QCOMPARE(video_encoder_encode(enc.get(), frame.frame, enc->outputBuffer, &size), 0);
            QVERIFY(size > 0);
            units << QByteArray(reinterpret_cast<const char*>(enc->outputBuffer), size);
        }
        // The time stamp advances by one for each encoded picture.
        QCOMPARE(enc->picture->pts, int64_t(3));
        // The parameter sets are in the extradata, not taken from the units, so they go first.
        // decodeAnnexB() holds them back and joins them to the first picture's unit; they add
        // nothing to the picture count.
        units.prepend(config);
        const H264DecodeResult decoded = decodeAnnexB(units);
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.pictures, 3);
        QCOMPARE(decoded.size, QSize(enc->outputWidth, enc->outputHeight));
        const QColor centre = decoded.centre;
        // The colour has passed through YUV 4:2:0 and lossy coding, so each channel may be off by
        // up to 11 steps.
        QVERIFY2(qAbs(centre.red() - colour.red()) < 12 && qAbs(centre.green() - colour.green()) < 12
                     && qAbs(centre.blue() - colour.blue()) < 12,
                 qPrintable(centre.name()));
    }

    // A picture at the output size is only colour-converted; the planes match what
    // FFmpeg's scaler made of it: the same brightness (within rounding); colour without
    // a shift, differing only at sharp edges, where four samples are averaged instead of
    // filtered over more lines.
    void conversionMatchesTheScaler_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("640x360") << QSize(640, 360);
    }

    void conversionMatchesTheScaler()
    {
        QFETCH(QSize, source);
        const int w = source.width(), h = source.height();
        EncoderPtr enc = makeEncoder(w, h);
        QVERIFY(enc);
        PatternFrame frame(w, h, 3);
        // Both conversions write to the same enc->picture, so the scaler's planes are copied out
        // before video_encoder_scale() replaces them.
        convertWithScaler(enc.get(), frame.frame);
        QByteArray expected[3];
        for (int p = 0; p < 3; ++p)
            expected[p] = planeOf(enc->picture, p, p ? w / 2 : w, p ? h / 2 : h);
        QCOMPARE(video_encoder_scale(enc.get(), frame.frame), 0);
        const Difference y = differenceOf(planeOf(enc->picture, 0, w, h), expected[0]);
        QVERIFY2(y.max <= 1, qPrintable(QStringLiteral("luma differs by up to %1").arg(y.max)));
        for (int p = 1; p < 3; ++p) {
            const Difference c = differenceOf(planeOf(enc->picture, p, w / 2, h / 2), expected[p]);
            // Colour may differ strongly at single samples on sharp edges, so max is only
            // reported; the limits apply to the average error, the overall shift and the PSNR.
            QVERIFY2(c.mean < 1.5 && qAbs(c.bias) < 1.0 && c.psnr > 40.0,
                     qPrintable(QStringLiteral("plane %1: mean %2, bias %3, max %4, PSNR %5 dB")
                                    .arg(p).arg(c.mean).arg(c.bias).arg(c.max).arg(c.psnr)));
        }
    }

    // What the receiver decodes: the same test pictures as from the scaler's conversion,
    // within the encoder's own noise, and each picture in 8 slices.
    void decodedStreamShowsTheTestPictures()
    {
        const int w = 1920, h = 1080, frames = 6;
        // Two encoders with equal settings, so the conversion before encoding is the only
        // difference between the streams. They can't share one encoder, as each picture is
        // predicted from earlier ones in the same stream.
        EncoderPtr ours = makeEncoder(w, h);
        EncoderPtr reference = makeEncoder(w, h);
        QVERIFY(ours && reference);
        QList<QByteArray> oursUnits, referenceUnits;
        QByteArray source;
        for (int i = 0; i < frames; ++i) {
            PatternFrame frame(w, h, i);
            int size = kVideoEncoderOutputCapacity;
            QCOMPARE(video_encoder_encode(ours.get(), frame.frame, ours->outputBuffer, &size), 0);
            QVERIFY(size > 0);
            oursUnits << QByteArray(reinterpret_cast<const char*>(ours->outputBuffer), size);
            QCOMPARE(sliceCount(oursUnits.last()), 8);
            convertWithScaler(reference.get(), frame.frame);
            // Taken after the scaler has filled the picture and before it is encoded. Each pass
            // overwrites it, so after the loop it holds the brightness of the last frame.
            source = planeOf(reference->picture, 0, w, h);
            size = kVideoEncoderOutputCapacity;
            // Encodes the picture as it stands, without converting a frame first;
            // video_encoder_encode() would overwrite the scaler's result.
            QCOMPARE(video_encoder_encode_picture(reference.get(), reference->outputBuffer, &size), 0);
            referenceUnits << QByteArray(reinterpret_cast<const char*>(reference->outputBuffer), size);
        }
        oursUnits.prepend(QByteArray(reinterpret_cast<const char*>(ours->context->extradata),
                                     ours->context->extradata_size));
        referenceUnits.prepend(QByteArray(reinterpret_cast<const char*>(reference->context->extradata),
                                          reference->context->extradata_size));
        const H264DecodeResult decoded = decodeAnnexB(oursUnits);
        const H264DecodeResult decodedReference = decodeAnnexB(referenceUnits);
        QCOMPARE(decoded.errors, 0);
        QCOMPARE(decoded.pictures, frames);
        QCOMPARE(decoded.luma.size(), w * h);
        QCOMPARE(decodedReference.luma.size(), w * h);
        // The encoder's own noise: how far its decoded picture is from what it was given.
        const Difference noise = differenceOf(decodedReference.luma, source);
        const Difference ourNoise = differenceOf(decoded.luma, source);
        const QString figures = QStringLiteral("ours %1 dB (mean %2), scaler's %3 dB (mean %4)")
                                    .arg(ourNoise.psnr).arg(ourNoise.mean).arg(noise.psnr).arg(noise.mean);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(ourNoise.psnr > 28.0, qPrintable(figures));
        // The limits follow the reference: if the scaler's stream reaches 35 dB with a mean error
        // of 4, ours must be above 34 dB and below 4 x 1.15 + 0.2 = 4.8.
        QVERIFY2(ourNoise.psnr > noise.psnr - 1.0 && ourNoise.mean < noise.mean * 1.15 + 0.2,
                 qPrintable(figures));
    }

    void rejectsFramesOfAnotherSize()
    {
        EncoderPtr enc = makeEncoder(320, 240);
        QVERIFY(enc);
        TestFrame wrong(160, 240, 640, 0xffff0000u, 0);
        int size = kVideoEncoderOutputCapacity;
        QCOMPARE(video_encoder_encode(enc.get(), wrong.frame, enc->outputBuffer, &size), -1);
        // A refused frame also sets size to 0, so the caller doesn't take the buffer's capacity
        // for the length of a unit.
        QCOMPARE(size, 0);
        TestFrame narrowLines(320, 240, 320 * 4, 0xffff0000u, 0);
        // The width and height are right, but a line of 640 bytes can't hold 320 pixels of 4
        // bytes, which need 1280.
        narrowLines.frame->linesize[0] = 320 * 2;
        size = kVideoEncoderOutputCapacity;
        QCOMPARE(video_encoder_encode(enc.get(), narrowLines.frame, enc->outputBuffer, &size), -1);
        QCOMPARE(video_encoder_encode(nullptr, narrowLines.frame, enc->outputBuffer, &size), -1);
    }

    // A unit larger than the caller's area is dropped with a message on standard output.
    void unitLargerThanCapacity()
    {
        EncoderPtr enc = makeEncoder(320, 240);
        QVERIFY(enc);
        TestFrame frame(320, 240, 1280, 0xff00ff00u, 0);
        char path[] = "/tmp/tst_encoder_stdoutXXXXXX";
        const int fd = mkstemp(path);
        QVERIFY(fd >= 0);
        // Empties the stdio buffer while it still leads to the real output; otherwise earlier test
        // output would end up in the file and the text wouldn't start with the expected message.
        fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        // Redirects the descriptor itself, which catches output printed through C stdio. Until it
        // is restored no check may run, as a failing one would report into the file and return
        // with the output still redirected.
        dup2(fd, STDOUT_FILENO);
        int size = 16;
        const int result = video_encoder_encode(enc.get(), frame.frame, enc->outputBuffer, &size);
        // Pushes the message into the file before the descriptor is switched back.
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Opened anew by name, so reading starts at the beginning; fd stands at the end of what
        // was written.
        QFile captured(QString::fromLocal8Bit(path));
        QVERIFY(captured.open(QIODevice::ReadOnly));
        const QByteArray text = captured.readAll();
        captured.close();
        ::close(fd);
        ::unlink(path);
        // A dropped unit is not an error: the call returns 0, and only the size of 0 tells the
        // caller there is nothing to send. The checks wait until the output is restored and the
        // file removed.
        QCOMPARE(result, 0);
        QCOMPARE(size, 0);
        QVERIFY2(text.startsWith("Frame too large for buffer (size: 16 needed: "), text.constData());
    }

    // FFmpeg's own AAC encoder cannot make 480-sample AAC-ELD frames from 16-bit PCM, so
    // here creation fails cleanly; with an encoder that can, frames come out.
    void audioEncoder()
    {
        desktop_audio_encoder_t* st = audio_encoder_create();
        QByteArray pcm(1920 * 3, '\0');
        QByteArray out(4096, '\0');
        // Room in the output on the way in, bytes written on the way out.
        int outLength = out.size();
        if (!st) {
            // With no encoder, the null handle is tested instead: encoding returns -1 and freeing
            // does nothing harmful.
            QCOMPARE(audio_encoder_encode(nullptr, reinterpret_cast<const unsigned char*>(pcm.constData()),
                                          pcm.size(), reinterpret_cast<unsigned char*>(out.data()),
                                          &outLength, 0, 0), -1);
            audio_encoder_free(nullptr);
            return;
        }
        QCOMPARE(audio_encoder_encode(st, reinterpret_cast<const unsigned char*>(pcm.constData()),
                                      pcm.size(), reinterpret_cast<unsigned char*>(out.data()),
                                      &outLength, 0, 0), 0);
        QVERIFY(outLength > 0 && outLength <= 4096);
        audio_encoder_free(st);
    }

    // The gain is in dB of amplitude, a factor of 10^(gain / 20), so 6.0206 doubles and -6.0206
    // halves. When doubled, 20000 would be 40000 and is held at 32767, and -20000 at -32768,
    // instead of wrapping round to the other sign.
    void pcmGain_data()
    {
        QTest::addColumn<QVector<int>>("in");
        QTest::addColumn<double>("gainDb");
        QTest::addColumn<QVector<int>>("expected");
        QTest::newRow("0 dB") << QVector<int>{1000, -1000, 0} << 0.0 << QVector<int>{1000, -1000, 0};
        QTest::newRow("halved") << QVector<int>{1000, -1000, 10} << -6.0206 << QVector<int>{500, -500, 5};
        QTest::newRow("doubled") << QVector<int>{1000, -1000} << 6.0206 << QVector<int>{2000, -2000};
        QTest::newRow("clamped") << QVector<int>{20000, -20000, 32767} << 6.0206
                                 << QVector<int>{32767, -32768, 32767};
    }

    void pcmGain()
    {
        QFETCH(QVector<int>, in);
        QFETCH(double, gainDb);
        QFETCH(QVector<int>, expected);
        QByteArray bytes;
        for (int v : in) {
            // Low byte first, the order sampleAt() reads back: -1000 is stored as 18 fc.
            bytes.append(char(v & 0xff));
            bytes.append(char((v >> 8) & 0xff));
        }
        bytes.append('\x55'); // an odd trailing byte is not a sample and stays as it is
        // Returns the number of samples changed, not bytes: three samples and the odd byte make 7
        // bytes and give 3.
        QCOMPARE(pcm_apply_gain(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), gainDb),
                 in.size());
        for (int i = 0; i < in.size(); ++i)
            QCOMPARE(int(sampleAt(bytes, i)), expected[i]);
        QCOMPARE(bytes.back(), '\x55');
    }
};

// Runs on a QCoreApplication, so no display is needed; the QImage and QColor used in decoding work
// without a GUI application.
QTEST_GUILESS_MAIN(TestDesktopEncoder)
#include "tst_desktop_encoder.moc"
