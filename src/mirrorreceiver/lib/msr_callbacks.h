#ifndef MSR_CALLBACKS_H
#define MSR_CALLBACKS_H

/* The table through which the RTSP request handling and every RTP audio session report
 * to the rest of the program. The RTSP server copies it at creation and hands a copy to
 * each audio session. A slot left empty is never called: every caller tests it first.
 *
 * Threads: the video slots, log_message and the PowerPoint slot run on the RTSP server
 * thread; the audio slots run on the thread of the RTP session that calls them. "ip" is
 * always the sender's IPv4 address as dotted text. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct msr_callbacks_s {
    /* 1: handed back as the first argument of every audio slot. */
    void* opaque;
    /* 2: machine name, machine MAC address, ip, sender kind, fp-setup flag,
     * Android version, group-stream flag. */
    void (*video_setConnectionInfo)(const char* machine_name, const char* machine_mac, const char* ip,
                                    int kind, int fpsetup, int android_version, int groupstream);
    /* 3: ip, sender name, sender kind, fp-setup flag, Android version, group-stream flag. */
    void (*video_setStreamType)(const char* ip, const char* name, int kind, int fpsetup,
                                int android_version, int groupstream);
    /* 4 to 6 */
    void (*video_setup)(const char* ip);
    void (*video_close)(const char* ip);
    void (*video_heart)(const char* ip);
    /* 7: never read or written. */
    void* reserved;
    /* 8 */
    void (*video_switchFullscreen)(const char* ip, int value);
    /* 9: tag text, message text. */
    void (*log_message)(const char* tag, const char* text);
    /* 10 */
    void (*video_hdmiStatue)(const char* ip, int value);
    /* 11: returns the session handle passed to the other audio slots. */
    void* (*audio_init)(void* opaque, int bits, int channels, int samplerate);
    /* 12: PCM bytes of one decoded packet. */
    void (*audio_process)(void* opaque, void* session, const char* ip, const void* buffer, int buflen);
    void (*audio_destroy)(void* opaque, void* session);
    void (*audio_flush)(void* opaque, void* session);
    /* 15: volume in dB. */
    void (*audio_set_volume)(void* opaque, void* session, float volume);
    void (*audio_set_metadata)(void* opaque, void* session, const void* buffer, int buflen);
    void (*audio_set_coverart)(void* opaque, void* session, const void* buffer, int buflen);
    /* 18: DACP id text, active-remote text. */
    void (*audio_remote_control_id)(void* opaque, const char* dacp_id, const char* active_remote);
    /* 19: start, current, end. */
    void (*audio_set_progress)(void* opaque, void* session, unsigned int start, unsigned int curr,
                               unsigned int end);
    /* 20 */
    void (*video_pptSlideShow)(const char* ip, int value);
} msr_callbacks;

#ifdef __cplusplus
}
#endif

#endif
