#ifndef MIRRORSTATUSCODE_H
#define MIRRORSTATUSCODE_H

// The outcome of one cast as the cast session reports it to the main window: 0 says the
// stream is up, every other value ends the cast. The video sender sets 303 and 304 in its
// status field; the session controller forwards them unchanged.
enum MirrorStatusCode {
    STATUS_OK = 0,
    STATUS_ERROR_REFUSED = 209,
    STATUS_ERROR_RTSP_CONNECT = 300,
    STATUS_ERROR_HEARTBEAT = 302,
    STATUS_ERROR_STREAM_H264 = 303,
    STATUS_ERROR_STREAM_CONNECT = 304,
    STATUS_ERROR_HUB_REFUSED = 305,
};

#endif // MIRRORSTATUSCODE_H
