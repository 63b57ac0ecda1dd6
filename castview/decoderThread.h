#ifndef CASTVIEW_DECODERTHREAD_H
#define CASTVIEW_DECODERTHREAD_H

#include "BlockingQueue.h"
#include "H264Decoder.h"
#include "Packet.h"
#include "VideoFrame.h"
#include "logbudget.h"

#include <QByteArray>
#include <QThread>

#include <atomic>

// The decode loop of the mirrored stream. Coded pictures pass through a queue of 5 packets:
// a producer that finds it full waits until the loop has taken all 5 (nothing is dropped on
// the way in). After each codec configuration the queue is emptied, the decoder is set up
// anew and the first 5 pictures are dropped; every later picture is emitted as RenderFrame.
//
// Threads: ResetCodec and AVCDecode on one producer thread (the mirror server thread);
// RenderFrame is emitted on this object's own thread (run), meant for direct connections;
// startThread and stopThread on the owner's thread. The destructor stops and joins.
class decoderThread : public QThread
{
    Q_OBJECT

public:
    explicit decoderThread(QObject* parent);
    ~decoderThread() override;

    void startThread();
    void stopThread();

    void ResetCodec(unsigned char* data, int length);
    void AVCDecode(unsigned char* data, int length);

signals:
    void RenderFrame(cv::VideoFrame frame);

protected:
    void run() override;

private:
    BlockingQueue<cv::Packet> packets;
    H264Decoder decoder;
    QByteArray storedConfig;       // producer thread only
    bool resetPending = true;      // producer thread only
    std::atomic_bool stopRequest{false};
    std::atomic_bool runEnded{false};
    std::atomic_int dropCounter{5};
    // The sender decides how often configurations come, so how often these lines would.
    LogBudget resetTrace{"mirrored stream, codec resets"}; // producer thread
    LogBudget dropTrace{"mirrored stream, pictures dropped after a reset"}; // this thread
};

#endif // CASTVIEW_DECODERTHREAD_H
