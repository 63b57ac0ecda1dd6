/*
 * Loads the whole index into memory, then walks it in step with the stream file, each size telling
 * how many bytes the next read takes. Both steps run in that order on one pool thread. The first
 * two entries become the decoder's configuration, and the rest are decoded one by one, with the
 * stop flag tested before each.
 */
#include "DecodeFileTask.h"

#include "H264Decoder.h"

#include "QsLog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {
const char* const kIndexName = "dump\\dump.txt";
const char* const kStreamName = "dump\\dump.h264";
}

DecodeFileTask::DecodeFileTask(QObject*) : QObject(nullptr)
{
    // The pool is a member of this task, so letting it delete the task after run would destroy the
    // pool from its own thread.
    setAutoDelete(false);
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
}

DecodeFileTask::~DecodeFileTask()
{
    // The flag goes up before the wait, which would otherwise last until the replay ended by
    // itself.
    stop();
    pool.waitForDone();
}

void DecodeFileTask::start()
{
    pool.start(this);
}

void DecodeFileTask::stop()
{
    stopRequest = true;
}

void DecodeFileTask::run()
{
    parseTxtFile();
    decodeFile();
}

void DecodeFileTask::parseTxtFile()
{
    QFile index(QString::fromLatin1(kIndexName));
    if (!index.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&index);
    while (!in.atEnd())
        sizes.append(in.readLine());
    index.close();
}

void DecodeFileTask::decodeFile()
{
    QFile stream(QString::fromLatin1(kStreamName));
    if (!stream.open(QIODevice::ReadOnly))
        return;

    // The two parameter sets, each behind its 4-byte start code, make the configuration.
    QByteArray config;
    int line = 0;
    for (; line < 2 && line < sizes.size(); ++line) {
        bool ok = false;
        const int size = sizes.at(line).trimmed().toInt(&ok);
        // Widened before the addition, so a size near the int limit cannot overflow. A size of 28
        // makes 32 and still fits; 29 is refused.
        const qint64 withStartCode = qint64(size) + 4;
        if (!ok || size < 0 || withStartCode > kParameterSetArea
            || config.size() + withStartCode > kConfigArea) {
            QLOG_WARN() << "Dump replay: parameter set" << line + 1 << "of size"
                        << sizes.at(line) << "does not fit, stopped";
            stream.close();
            return;
        }
        config += stream.read(withStartCode);
    }

    QElapsedTimer clock;
    clock.start();
    H264Decoder decoder;
    decoder.init(reinterpret_cast<const uint8_t*>(config.constData()), int(config.size()));

    std::vector<unsigned char> picture(static_cast<size_t>(kPictureArea));
    for (; line < sizes.size() && !stopRequest; ++line) {
        bool ok = false;
        const int size = sizes.at(line).trimmed().toInt(&ok);
        // An empty or unreadable line takes no bytes from the stream.
        if (!ok || size <= 0)
            continue;
        if (size > kPictureArea) {
            // Skipped whole, so the next entry starts where the index says.
            QLOG_WARN() << "Dump replay: picture of" << size << "bytes is too large, skipped";
            stream.skip(size);
            continue;
        }
        std::fill(picture.begin(), picture.end(), 0);
        const qint64 got = stream.read(reinterpret_cast<char*>(picture.data()), size);
        // A short read at the end of the file is still decoded; the next one gets nothing and ends
        // the loop.
        if (got <= 0)
            break;
        if (decoder.decode(picture.data(), int(got), 0)) {
            const cv::VideoFrame frame = decoder.getframe();
            const qint64 elapsed = clock.elapsed();
            // A picture ready after 4 ms waits 6 more.
            if (elapsed > 0 && elapsed <= 9)
                QThread::msleep(static_cast<unsigned long>(10 - elapsed));
            if (frame.width() >= 1 && frame.height() > 0)
                emit RenderFrame(frame);
            // Units that give no picture leave the clock running, so their time counts towards the
            // next wait.
            clock.restart();
        }
    }
    stream.close();
    qDebug() << "Decode Thread exit.";
}
