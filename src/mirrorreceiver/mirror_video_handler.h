#ifndef MIRROR_VIDEO_HANDLER_H
#define MIRROR_VIDEO_HANDLER_H

// The de-framer of the mirrored screen stream: it cuts the bytes that arrive on TCP 51030
// into frames (a 128-byte MirrorFrameHeader and its payload) and hands codec
// configurations and coded pictures to its owner.
//
// Threads: everything runs on the mirror stream server's thread; the de-framer has no lock.
// The owner's operations are called on that thread with a pointer that is valid only
// during the call.

// Size of the reassembly buffer and of the frame buffer.
#define DATA_MEMORY_LEN (2 * 1024 * 1024)

// A codec configuration must be shorter than this; a longer one is discarded.
#define MIRROR_CODEC_CONFIG_LIMIT 1024

// What the de-framer calls on its owner. The product binds these to
// VideoPreviewServer::ResetCodec and VideoPreviewServer::AVCDecode.
typedef struct mirror_video_owner_ops {
    void (*reset_codec)(void* owner, unsigned char* data, int length);
    void (*avc_decode)(void* owner, unsigned char* data, int length);
} mirror_video_owner_ops;

typedef struct mirror_video_handler mirror_video_handler;

// A de-framer bound to owner through the process's owner operations (see
// mirror_video_handler_set_default_ops); null when memory cannot be had.
mirror_video_handler* mirror_video_handler_init(void* owner);
// A de-framer bound to owner through ops (copied); ops may be null (frames are then cut
// and dropped).
mirror_video_handler* mirror_video_handler_init_with_ops(void* owner, const mirror_video_owner_ops* ops);
void mirror_video_handler_destroy(mirror_video_handler* handler);

// The operations that mirror_video_handler_init binds to (set once, before the first
// init, by the code that knows the owner's class).
void mirror_video_handler_set_default_ops(const mirror_video_owner_ops* ops);

// Drops every buffered byte and forgets the current peer.
void mirror_video_handler_restet(mirror_video_handler* handler);

// Appends length received bytes from the peer whose address text is peer_ip and hands on
// every complete frame. Returns the number of frames handed on, or -1 when the bytes were
// refused (no handler or peer, non-positive length) or the stream was malformed and the
// de-framer was reset.
int mirror_video_handler_process_data(void* handler, char* peer_ip, void* data, int length);

// Bytes held in the reassembly buffer (for tests and the log).
int mirror_video_handler_buffered(const mirror_video_handler* handler);

// Each line the sender can make the de-framer repeat has a budget; this logs the counts of
// the lines held back so far (the server calls it once the stream has gone quiet, so a
// flood's last count does not wait for the next such line).
void mirror_video_handler_log_held_back(mirror_video_handler* handler);

#endif // MIRROR_VIDEO_HANDLER_H
