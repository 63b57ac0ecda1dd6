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

// `source` is a lavfi source ("testsrc2=size=640x360:rate=25", "color=c=red:s=1280x720").
TestStream makeTestStream(const QString& directory, const QString& source, int frames,
                          const QString& name = QStringLiteral("stream.h264"));

// ffmpeg's own decoding of picture `index` of the stream, as raw yuv420p bytes.
QByteArray ffmpegPicture(const QString& path, int index);

#endif // TESTS_CASTVIEW_TESTSTREAM_H
