#ifndef DESKTOPSCREENCAPTUREBASE_H
#define DESKTOPSCREENCAPTUREBASE_H

#include <QObject>

struct AVFrame;

// A source of screen frames for the video sender. A back-end is created, used and deleted
// by one thread at a time (the video sender's worker).
//
// A frame is an FFmpeg frame whose first plane holds width x height 32-bit pixels with the
// bytes blue, green, red, alpha or filler; its first line size is the distance between
// lines, which can be more than width x 4.
class DesktopScreenCaptureBase : public QObject
{
    Q_OBJECT
public:
    explicit DesktopScreenCaptureBase(QObject* parent = nullptr) : QObject(parent) {}
    ~DesktopScreenCaptureBase() override = default;

    // Opens the source: 0 when frames can be grabbed, a negative value on failure. A
    // back-end whose init failed stays usable: grab() returns null.
    virtual int init() = 0;
    // The next frame, or null when none is available now. The frame belongs to the
    // back-end and stays valid until the next grab() or the back-end's destruction.
    virtual AVFrame* grab() = 0;
    // width x height x 4, from the back-end's own size.
    virtual int frameBytes() = 0;

    int width = 0;
    int height = 0;
};

#endif // DESKTOPSCREENCAPTUREBASE_H
