#include "mirror_video_handler.h"

#include "logbudget.h"
#include "mirrorprint.h"
#include "QsLog.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const int kHeaderSize = 128;
const uint32_t kLargestPayload = DATA_MEMORY_LEN - kHeaderSize;
const int kPeerTextSize = 32;

std::atomic<const mirror_video_owner_ops*> defaultOps{nullptr};

uint32_t readLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readLe16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

struct mirror_video_handler {
    unsigned char* data = nullptr;  // reassembly buffer, always starting at a frame boundary
    unsigned char* frame = nullptr; // payload of the frame being handed on
    void* owner = nullptr;
    mirror_video_owner_ops ops = {};
    int data_length = 0;
    char peer[kPeerTextSize] = {};
    // The sender decides how often each of these lines comes (a small frame each, at full
    // speed): each kind has its own budget.
    LogBudget configTrace{"mirror stream, codec configurations"};
    LogBudget discardedConfigTrace{"mirror stream, codec configurations discarded"};
    LogBudget oversizeTrace{"mirror stream, frames that cannot fit"};
    LogBudget peerTrace{"mirror stream, de-framer resets"};
};

void mirror_video_handler_set_default_ops(const mirror_video_owner_ops* ops)
{
    defaultOps.store(ops);
}

mirror_video_handler* mirror_video_handler_init(void* owner)
{
    return mirror_video_handler_init_with_ops(owner, defaultOps.load());
}

mirror_video_handler* mirror_video_handler_init_with_ops(void* owner, const mirror_video_owner_ops* ops)
{
    auto* handler = new (std::nothrow) mirror_video_handler;
    if (!handler)
        return nullptr;
    handler->data = static_cast<unsigned char*>(malloc(DATA_MEMORY_LEN));
    handler->frame = static_cast<unsigned char*>(malloc(DATA_MEMORY_LEN));
    if (!handler->data || !handler->frame) {
        mirror_video_handler_destroy(handler);
        return nullptr;
    }
    handler->owner = owner;
    if (ops)
        handler->ops = *ops;
    return handler;
}

void mirror_video_handler_destroy(mirror_video_handler* handler)
{
    if (!handler)
        return;
    free(handler->data);
    free(handler->frame);
    delete handler;
}

void mirror_video_handler_restet(mirror_video_handler* handler)
{
    if (!handler)
        return;
    handler->data_length = 0;
    memset(handler->peer, 0, sizeof(handler->peer));
}

int mirror_video_handler_buffered(const mirror_video_handler* handler)
{
    return handler ? handler->data_length : 0;
}

void mirror_video_handler_log_held_back(mirror_video_handler* handler)
{
    if (!handler)
        return;
    handler->configTrace.flush();
    handler->discardedConfigTrace.flush();
    handler->oversizeTrace.flush();
    handler->peerTrace.flush();
}

namespace {

// Removes count bytes from the front of the reassembly buffer.
void dropFront(mirror_video_handler* h, int count)
{
    h->data_length -= count;
    if (h->data_length > 0)
        memmove(h->data, h->data + count, size_t(h->data_length));
    else
        h->data_length = 0;
}

void handOn(mirror_video_handler* h, uint16_t type, int length)
{
    if (type == 256) {
        // The decoder's configuration area is small: a longer configuration is not
        // trusted, and the pictures after it keep the previous configuration.
        if (length >= MIRROR_CODEC_CONFIG_LIMIT) {
            if (h->discardedConfigTrace.take()) {
                QLOG_DEBUG() << "Mirror Handler: codec configuration of" << length
                             << "bytes discarded (limit" << MIRROR_CODEC_CONFIG_LIMIT << ")";
            }
            return;
        }
        if (h->owner && h->ops.reset_codec)
            h->ops.reset_codec(h->owner, h->frame, length);
        if (h->configTrace.take()) {
            QLOG_DEBUG() << "Recv Video sps pps data: " << length;
        }
    } else if (type == 257) {
        if (h->owner && h->ops.avc_decode)
            h->ops.avc_decode(h->owner, h->frame, length);
    }
}

// Cuts every complete frame from the front of the buffer. Returns the number of frames
// handed on, or -1 when a header announced a payload that can never fit (the de-framer is
// then reset, so that the next sender or connection starts clean).
int cutFrames(mirror_video_handler* h)
{
    int frames = 0;
    for (;;) {
        if (h->data_length < kHeaderSize)
            return frames;
        const uint32_t payloadLength = readLe32(h->data);
        const uint16_t payloadType = readLe16(h->data + 4);
        if (payloadLength > kLargestPayload) {
            if (h->oversizeTrace.take()) {
                QLOG_DEBUG() << "Mirror Handler: payload_length" << payloadLength
                             << "cannot fit the buffer, stream reset";
            }
            h->data_length = 0;
            return -1;
        }
        if (payloadLength == 0) {
            if (h->data_length > kHeaderSize) {
                dropFront(h, kHeaderSize);
                continue;
            }
            return frames; // a lone empty header waits for the bytes behind it
        }
        const int frameLength = kHeaderSize + int(payloadLength);
        if (h->data_length < frameLength)
            return frames;
        memcpy(h->frame, h->data + kHeaderSize, payloadLength);
        dropFront(h, frameLength);
        handOn(h, payloadType, int(payloadLength));
        ++frames;
    }
}

} // namespace

int mirror_video_handler_process_data(void* handler, char* peer_ip, void* data, int length)
{
    auto* h = static_cast<mirror_video_handler*>(handler);
    if (!h || !peer_ip) {
        mirror_print("Mirror Handler or Request ip is NULL");
        return -1;
    }
    if (strncmp(peer_ip, h->peer, kPeerTextSize - 1) != 0) {
        mirror_video_handler_restet(h);
        strncpy(h->peer, peer_ip, kPeerTextSize - 1);
        if (h->peerTrace.take()) {
            QLOG_DEBUG() << "Mirror Handler reset";
        }
    }
    if (length <= 0 || !data) {
        mirror_print(" data_length + bytes_length > DATA_MEMORY_LEN  %d,data_length %d", length,
                     h->data_length);
        return -1;
    }
    // Large receptions go in pieces: the buffer always has room for the rest of the frame
    // at its front (an oversized one resets it), so no received byte is ever dropped and
    // the stream never loses its frame boundaries.
    const auto* bytes = static_cast<const unsigned char*>(data);
    int frames = 0;
    while (length > 0) {
        const int room = DATA_MEMORY_LEN - h->data_length;
        const int piece = length < room ? length : room;
        memcpy(h->data + h->data_length, bytes, size_t(piece));
        h->data_length += piece;
        bytes += piece;
        length -= piece;
        const int cut = cutFrames(h);
        if (cut < 0)
            return -1;
        frames += cut;
    }
    return frames;
}
