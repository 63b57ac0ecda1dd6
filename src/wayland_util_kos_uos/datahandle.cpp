/*
 * Copies incoming pixels into a write buffer and, on each grab, from there into a snapshot that
 * AVFrames describe without owning. storeLocked and snapshotLocked do the copying and expect
 * m_mutex to be held by their caller. frameView hands out the snapshot itself, while scaledFrame
 * converts it into the encoder picture that initCodec has to prepare first. Both go through the
 * same snapshot, so a takeSnapshot or scaledFrame call overwrites the pixels behind an earlier
 * view.
 */
#include "datahandle.h"

#include <QDebug>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

DataHandle::DataHandle(QObject* parent) : QObject(parent), m_viewFrame(av_frame_alloc()) {}

DataHandle::~DataHandle()
{
    // The view and the scale source only borrow the snapshot's pixels, so freeing them releases
    // the frame structures; the encoder picture owns its planes. Members never allocated are null,
    // which these calls accept.
    av_frame_free(&m_viewFrame);
    av_frame_free(&m_scaleSource);
    av_frame_free(&m_encoderPicture);
    avcodec_free_context(&m_encoderContext);
    sws_freeContext(m_scaler);
}

bool DataHandle::storeLocked(const unsigned char* data, int width, int height, int stride,
                             bool snapshotToo)
{
    if (!data || width <= 0 || height <= 0 || stride <= 0)
        return false;
    const qint64 size = qint64(height) * stride;
    // Only the byte count forces new buffers: 1080 lines of 7680 bytes and 1920 lines of 4320 both
    // make 8294400, so a rotated screen keeps them and just updates the dimensions below.
    if (size != m_size) {
        m_size = size;
        m_hasFrame = false;
        m_writeBuffer = std::vector<unsigned char>();
        // The sender may still be reading the snapshot its last view points into: that
        // buffer goes at its next grab.
        if (m_viewInSnapshot) {
            // Moving the vector keeps its allocation, so the address in the view stays valid. With
            // the flag cleared, a second size change before the next grab leaves the retired
            // buffer alone.
            m_retiredSnapshot = std::move(m_snapshotBuffer);
            m_viewInSnapshot = false;
        }
        m_snapshotBuffer = std::vector<unsigned char>();
    }
    if (!m_hasFrame) {
        m_hasFrame = true;
        m_writeBuffer.resize(size_t(size));
        if (snapshotToo)
            m_snapshotBuffer.resize(size_t(size));
    }
    std::memcpy(m_writeBuffer.data(), data, size_t(size));
    m_width = width;
    m_height = height;
    m_stride = stride;
    return true;
}

void DataHandle::store(const unsigned char* data, int width, int height, int stride)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    storeLocked(data, width, height, stride, true);
}

void DataHandle::storeSingle(const unsigned char* data, int width, int height, int stride)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    storeLocked(data, width, height, stride, false);
}

bool DataHandle::takeSnapshot()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return snapshotLocked();
}

bool DataHandle::snapshotLocked()
{
    // Any view handed out before has been replaced by now.
    m_retiredSnapshot = std::vector<unsigned char>();
    m_viewInSnapshot = false;
    if (!m_hasFrame || m_writeBuffer.empty())
        return false;
    // The snapshot is shorter than this when storeSingle brought in the current size, as it leaves
    // the snapshot buffer empty.
    const size_t size = size_t(qint64(m_height) * m_stride);
    if (m_snapshotBuffer.size() < size)
        m_snapshotBuffer.resize(size);
    m_snapshotWidth = m_width;
    m_snapshotHeight = m_height;
    m_snapshotStride = m_stride;
    std::memcpy(m_snapshotBuffer.data(), m_writeBuffer.data(), size);
    m_viewInSnapshot = true;
    return true;
}

AVFrame* DataHandle::frameView()
{
    // The view is described under the lock: a size change on the admin's thread replaces
    // the snapshot buffer (and retires the old one) at any moment after it.
    std::lock_guard<std::mutex> locker(m_mutex);
    // Calls snapshotLocked, not takeSnapshot: std::mutex is not recursive, and locking it again
    // here would deadlock.
    if (!m_viewFrame || !snapshotLocked())
        return nullptr;
    m_viewFrame->width = m_snapshotWidth;
    m_viewFrame->height = m_snapshotHeight;
    m_viewFrame->format = AV_PIX_FMT_BGRA;
    m_viewFrame->linesize[0] = m_snapshotStride;
    m_viewFrame->data[0] = m_snapshotBuffer.data();
    return m_viewFrame;
}

bool DataHandle::initCodec(int width, int height)
{
    m_encoderCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!m_encoderCodec) {
        qDebug() << "void DataHandle::initCodec(int, int)" << "没有找到编码器";
        return false;
    }
    // Both calls null their pointers, so a repeated call starts afresh, and a failure further down
    // leaves the context or the picture null, which scaledFrame tests.
    avcodec_free_context(&m_encoderContext);
    av_frame_free(&m_encoderPicture);
    m_encoderContext = avcodec_alloc_context3(m_encoderCodec);
    if (!m_encoderContext || width <= 0 || height <= 0)
        return false;
    m_encoderContext->pix_fmt = AV_PIX_FMT_YUV420P;
    m_encoderContext->width = width;
    m_encoderContext->height = height;
    m_encoderContext->time_base = AVRational{1, 60};
    m_encoderContext->gop_size = 30;
    m_encoderContext->qmin = 10;
    m_encoderContext->qmax = 51;
    // Without B-frames no picture has to wait for a later one.
    m_encoderContext->max_b_frames = 0;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    const int opened = avcodec_open2(m_encoderContext, m_encoderCodec, &options);
    // avcodec_open2 leaves options the encoder does not know in the dictionary, so it needs
    // freeing whether or not opening succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        qDebug() << "void DataHandle::initCodec(int, int)" << "编码器打开失败！";
        avcodec_free_context(&m_encoderContext);
        return false;
    }
    m_encoderPicture = av_frame_alloc();
    if (!m_encoderPicture)
        return false;
    m_encoderPicture->format = AV_PIX_FMT_YUV420P;
    m_encoderPicture->width = width;
    m_encoderPicture->height = height;
    // Allocates the planes from the format and size set above, which must therefore come first.
    if (av_frame_get_buffer(m_encoderPicture, 0) < 0) {
        av_frame_free(&m_encoderPicture);
        return false;
    }
    return true;
}

AVFrame* DataHandle::scaledFrame()
{
    // Held through the scaling too, so a store on the other thread waits until the snapshot has
    // been read.
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_encoderContext || !m_encoderPicture || !snapshotLocked())
        return nullptr;
    if (!m_scaleSource)
        m_scaleSource = av_frame_alloc();
    if (!m_scaleSource)
        return nullptr;
    m_scaleSource->format = AV_PIX_FMT_BGRA;
    m_scaleSource->width = m_snapshotWidth;
    m_scaleSource->height = m_snapshotHeight;
    m_scaleSource->data[0] = m_snapshotBuffer.data();
    m_scaleSource->linesize[0] = m_snapshotStride;
    // A failed sws_getContext leaves m_scaler null, so the next call tries again even at an
    // unchanged size.
    if (!m_scaler || m_scalerWidth != m_snapshotWidth || m_scalerHeight != m_snapshotHeight) {
        sws_freeContext(m_scaler);
        m_scaler = sws_getContext(m_snapshotWidth, m_snapshotHeight, AV_PIX_FMT_BGRA,
                                  m_encoderPicture->width, m_encoderPicture->height,
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_scalerWidth = m_snapshotWidth;
        m_scalerHeight = m_snapshotHeight;
    }
    // If someone still holds a reference to the picture's planes, this gives it new ones instead
    // of letting the scaling overwrite theirs.
    if (!m_scaler || av_frame_make_writable(m_encoderPicture) < 0)
        return nullptr;
    sws_scale(m_scaler, m_scaleSource->data, m_scaleSource->linesize, 0, m_snapshotHeight,
              m_encoderPicture->data, m_encoderPicture->linesize);
    // The picture keeps the size it was scaled to: labelled with the snapshot's size it
    // would promise more lines than its planes hold.
    return m_encoderPicture;
}
