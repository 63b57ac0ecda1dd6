#ifndef TESTS_CASTVIEW_TESTSTREAM_H
#define TESTS_CASTVIEW_TESTSTREAM_H

#include <QByteArray>
#include <QList>
#include <QString>

// An H.264 stream made by the ffmpeg command-line tool with libx264, cut the way the mirror
// sender hands it over: the parameter sets as one codec configuration, then one coded
// picture per access unit (Annex-B, 4-byte start codes, no parameter sets in the pictures).
struct TestStream
{
    QByteArray config;
    QList<QByteArray> pictures;
    QByteArray annexB; // the stream as ffmpeg wrote it
    QString path;      // where it was written (inside the caller's directory)
    bool isValid() const { return !config.isEmpty() && !pictures.isEmpty(); }
};

// How libx264 encodes the stream: ultrafast and zerolatency as the cast sender does, with
// these on top.
struct EncoderOptions
{
    QString pixelFormat = QStringLiteral("yuv420p");
    QString x264Params; // more -x264-params ("slices=4", "cqm=jvt:ref=3")
    QString preset = QStringLiteral("ultrafast");
};

// `source` is a lavfi source ("testsrc2=size=640x360:rate=25", "color=c=red:s=1280x720").
TestStream makeTestStream(const QString& directory, const QString& source, int frames,
                          const QString& name = QStringLiteral("stream.h264"),
                          const EncoderOptions& options = EncoderOptions());

// A picture cut the way a sender that sends one slice per frame cuts it: one unit per slice,
// the NAL units before a slice (SEI) going with it.
QList<QByteArray> sliceUnits(const QByteArray& picture);

// ffmpeg's own decoding of picture `index` of the stream, as raw yuv420p bytes.
QByteArray ffmpegPicture(const QString& path, int index);
// ffmpeg's own decoding of every picture of the stream, each as raw yuv420p bytes.
QList<QByteArray> ffmpegPictures(const QString& path, int width, int height);

#endif // TESTS_CASTVIEW_TESTSTREAM_H
