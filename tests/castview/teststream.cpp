/*
 * Runs the ffmpeg tool to encode H.264 test streams and to decode them again as reference
 * pictures. makeTestStream encodes to a file, reads it back, splits it into NAL units and regroups
 * them into one configuration and a list of pictures. sliceUnits cuts such a picture further with
 * the same splitter. A failed run surfaces as empty data, so callers check isValid() or the
 * result.
 */
#include "teststream.h"

#include <QFile>
#include <QProcess>

namespace {

QByteArray runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin"} + arguments);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        return {};
    }
    return ffmpeg.readAllStandardOutput();
}

// The explicit length is needed because the bytes begin with zeros, which would end a C string at
// once.
const QByteArray startCode("\x00\x00\x00\x01", 4);

// The NAL units of an Annex-B stream, without their start codes.
QList<QByteArray> splitNals(const QByteArray& s)
{
    QList<QByteArray> nals;
    int start = -1;
    int i = 0;
    while (i + 2 < s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start >= 0) {
                // Zeros before a start code are dropped: in 00 00 00 01 the match begins at the
                // second zero, so the first would otherwise stick to the previous unit.
                int end = i;
                while (end > start && s[end - 1] == 0)
                    --end;
                nals << s.mid(start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0 && start < s.size())
        nals << s.mid(start);
    return nals;
}

} // namespace

TestStream makeTestStream(const QString& directory, const QString& source, int frames,
                          const QString& name, const EncoderOptions& options)
{
    TestStream stream;
    stream.path = directory + QLatin1Char('/') + name;
    // The delimiters requested here are what the loop below cuts pictures at; without them all
    // slices would merge into one picture.
    QString params = QStringLiteral("aud=1");
    if (!options.x264Params.isEmpty())
        params += QLatin1Char(':') + options.x264Params;
    runFfmpeg({"-y", "-f", "lavfi", "-i", source, "-frames:v", QString::number(frames),
               "-pix_fmt", options.pixelFormat, "-c:v", "libx264", "-preset", options.preset, "-tune",
               "zerolatency", "-x264-params", params, "-f", "h264", stream.path});
    QFile file(stream.path);
    if (!file.open(QIODevice::ReadOnly))
        return stream;
    stream.annexB = file.readAll();
    QByteArray picture;
    for (const QByteArray& nal : splitNals(stream.annexB)) {
        const int type = nal.isEmpty() ? 0 : (nal[0] & 0x1f);
        if (type == 9) { // access unit delimiter: a new picture begins
            if (!picture.isEmpty())
                stream.pictures << picture;
            picture.clear();
        } else if (type == 7 || type == 8) {
            // Parameter sets repeated once picture data has begun are dropped.
            if (stream.pictures.isEmpty() && picture.isEmpty())
                stream.config += startCode + nal;
        } else {
            picture += startCode + nal;
        }
    }
    // No delimiter follows the last picture.
    if (!picture.isEmpty())
        stream.pictures << picture;
    return stream;
}

QList<QByteArray> sliceUnits(const QByteArray& picture)
{
    QList<QByteArray> units;
    QByteArray unit;
    for (const QByteArray& nal : splitNals(picture)) {
        unit += startCode + nal;
        const int type = nal.isEmpty() ? 0 : (nal[0] & 0x1f);
        if (type == 1 || type == 5) { // a coded slice ends the unit
            units << unit;
            unit.clear();
        }
    }
    if (!unit.isEmpty())
        units << unit;
    return units;
}

QByteArray ffmpegPicture(const QString& path, int index)
{
    // The backslash keeps the filter parser from splitting at the comma.
    return runFfmpeg({"-i", path, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(index), "-vsync",
                      "0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
}

QList<QByteArray> ffmpegPictures(const QString& path, int width, int height)
{
    const QByteArray all = runFfmpeg({"-i", path, "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    // Full-size luma plus two quarter-size chroma planes: 320x240 gives 115200 bytes.
    const int size = width * height * 3 / 2;
    QList<QByteArray> pictures;
    // An incomplete picture at the end is left out; a zero size would never advance.
    for (int at = 0; size > 0 && at + size <= all.size(); at += size)
        pictures << all.mid(at, size);
    return pictures;
}
