#ifndef MIRROR_FUNCTION_CB_H
#define MIRROR_FUNCTION_CB_H

// The functions through which the mirror receiver's protocol modules report to the
// program: video callbacks that only trace, and audio callbacks that carry every audio
// call of an RTP session over to a Qt thread of that session (MirrorCallbackHandler),
// where the audio sink plays it.
//
// Threads: the video callbacks run on the RTSP server thread; the audio callbacks on the
// RTP thread of their session, each waiting until the call has run on the session's Qt
// thread (so never call them from that Qt thread).

class MirrorAudioHandler;
struct mirror_video_handler;

// The 17-slot record that the receiver service fills msr_callbacks from.
struct mirror_function_cb {
    MirrorAudioHandler* handler; // 1: handed back as the first argument of the audio calls
    void (*video_setConnectionInfo)(const char*, const char*, const char*, int, int, int, int);
    void (*video_setStreamType)(const char*, const char*, int, int, int, int);
    void (*video_setup)(const char* ip);
    void (*video_close)(const char* ip);
    void (*video_heart)(const char* ip);
    mirror_video_handler* video_handler; // 7: the de-framer of the screen stream
    void* unused8;
    void* (*audio_init)(void* opaque, int bits, int channels, int samplerate);
    void (*audio_process)(void* opaque, void* session, const char* ip, const void* buffer, int buflen);
    void (*audio_destroy)(void* opaque, void* session);
    void (*audio_flush)(void* opaque, void* session);
    void (*audio_set_volume)(void* opaque, void* session, float volume);
    void (*audio_set_metadata)(void* opaque, void* session, const void* buffer, int buflen);
    void (*audio_set_coverart)(void* opaque, void* session, const void* buffer, int buflen);
    void* unused16;
    void* unused17;
};

// A new record for the video owner (the de-framer is bound to it) and the audio sink;
// null when memory cannot be had.
mirror_function_cb* mirror_function_cb_init(void* owner, MirrorAudioHandler* handler);

void video_setConnectionInfo(const char* machine_name, const char* machine_mac, const char* ip, int kind,
                             int fpsetup, int android_version, int groupstream);
void video_setStreamType(const char* ip, const char* name, int kind, int fpsetup, int android_version,
                         int groupstream);
void video_setup(const char* ip);
void video_close(const char* ip);
void video_heart(const char* ip);

void* audio_init(void* opaque, int bits, int channels, int samplerate);
void audio_process(void* opaque, void* session, const char* ip, const void* buffer, int buflen);
void audio_destroy(void* opaque, void* session);
void audio_flush(void* opaque, void* session);
void audio_set_volume(void* opaque, void* session, float volume);
void audio_set_metadata(void* opaque, void* session, const void* buffer, int buflen);
void audio_set_coverart(void* opaque, void* session, const void* buffer, int buflen);
void audio_remote_control_id(void* opaque, const char* dacp_id, const char* active_remote);
void audio_set_progress(void* opaque, void* session, unsigned int start, unsigned int curr, unsigned int end);

#endif // MIRROR_FUNCTION_CB_H
