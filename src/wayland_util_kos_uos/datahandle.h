#ifndef DATAHANDLE_H
#define DATAHANDLE_H

#include <QList>
#include <QObject>

#include <mutex>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

// The frame store of the Wayland capture: the latest compositor buffer, copied once when
// it arrives (store, on the admin's thread) and once more into a snapshot for every grab
// (frameView, on the video sender's thread). Pixels are 32-bit B, G, R, A/X; a line is
// stride bytes.
//
// The mutex guards both buffers and their sizes. A frame view points into the snapshot
// buffer after the mutex is released, so a snapshot buffer that a size change retires is
// kept until the next frameView; one consumer (one video sender) at a time. The idle
// scaling path (initCodec, scaledFrame) belongs to that consumer's thread as well.
class DataHandle : public QObject
{
    Q_OBJECT
public:
    explicit DataHandle(QObject* parent = nullptr);
    ~DataHandle() override;

    // Copies height x stride bytes of data; ignored unless data is non-null and width,
    // height and stride are positive. A new size re-allocates both buffers.
    void store(const unsigned char* data, int width, int height, int stride);
    // The same with the write buffer only.
    void storeSingle(const unsigned char* data, int width, int height, int stride);
    // Copies the latest frame into the snapshot buffer; false when there is none yet.
    bool takeSnapshot();
    // A fresh snapshot described as a BGRA frame (line size = stride), or null when no
    // frame has arrived. Valid until the next call.
    AVFrame* frameView();

    // Prepares scaledFrame: an H.264 encoder picture of this size. false on failure.
    bool initCodec(int width, int height);
    // A fresh snapshot scaled into the encoder picture (YUV 4:2:0); null before a frame
    // has arrived or without a successful initCodec.
    AVFrame* scaledFrame();

private:
    bool storeLocked(const unsigned char* data, int width, int height, int stride, bool snapshotToo);
    bool snapshotLocked();

    bool m_hasFrame = false;
    qint64 m_size = 0;
    // A std::mutex, so that the race detector sees the hand-off between the two threads.
    std::mutex m_mutex;
    SwsContext* m_scaler = nullptr;
    AVCodecContext* m_encoderContext = nullptr;
    const AVCodec* m_encoderCodec = nullptr;
    AVFrame* m_encoderPicture = nullptr;
    int m_width = 0, m_height = 0, m_stride = 0;
    std::vector<unsigned char> m_writeBuffer;
    int m_snapshotWidth = 0, m_snapshotHeight = 0, m_snapshotStride = 0;
    std::vector<unsigned char> m_snapshotBuffer;
    // A snapshot buffer retired by a size change while a view may still point into it.
    std::vector<unsigned char> m_retiredSnapshot;
    // Whether the latest snapshot (and so the latest view) is in m_snapshotBuffer.
    bool m_viewInSnapshot = false;
    AVFrame* m_viewFrame = nullptr;
    AVFrame* m_scaleSource = nullptr;
    int m_scalerWidth = 0, m_scalerHeight = 0;
    QList<void*> m_unusedA;
    QList<void*> m_unusedB;
};

#endif // DATAHANDLE_H
