#ifndef CASTVIEW_DECODEFILETASK_H
#define CASTVIEW_DECODEFILETASK_H

#include "VideoFrame.h"

#include <QObject>
#include <QRunnable>
#include <QStringList>
#include <QThreadPool>

#include <atomic>

// Replays a dumped H.264 stream for development: the index "dump\dump.txt" (one decimal size
// per line: the two parameter sets, then one coded picture per line) and the stream
// "dump\dump.h264", both in the working directory, decoded by an H264Decoder of its own;
// each picture is emitted as RenderFrame, a backlog paced to one per 10 ms.
//
// Threads: start and stop on any thread; run and RenderFrame on the task's own pool thread.
// The destructor stops the replay and waits for it.
class DecodeFileTask : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit DecodeFileTask(QObject* parent);
    ~DecodeFileTask() override;

    void start();
    void run() override;
    void stop();

    // The largest entries the replay takes; larger ones are skipped with a log line.
    static constexpr int kParameterSetArea = 32;
    static constexpr int kConfigArea = 64;
    static constexpr int kPictureArea = 1048576;

signals:
    void RenderFrame(cv::VideoFrame frame);

private:
    void parseTxtFile();
    void decodeFile();

    QThreadPool pool;
    QStringList sizes;
    std::atomic_bool stopRequest{false};
};

#endif // CASTVIEW_DECODEFILETASK_H
