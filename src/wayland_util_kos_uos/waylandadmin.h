#ifndef WAYLANDADMIN_H
#define WAYLANDADMIN_H

#include <QObject>

class QThread;
class WaylandScreen;
struct AVFrame;

// The process-wide owner of the Wayland remote-access capture: a WaylandScreen client on
// a thread of its own, created with the admin and living as long as the process (the
// admin is never destroyed; its threads end in shutdown(), on the program's way out). The
// start-up sequence starts it on Wayland sessions that are not Ubuntu; the video sender
// reads its size and frames.
//
// Threads: instance from any thread; start and shutdown from the start-up (GUI) thread;
// width, height, state, waitForVerdict and frame from the video sender's thread.
class WaylandAdmin : public QObject
{
    Q_OBJECT
public:
    static WaylandAdmin* instance();
    // Releases the compositor's manager, ends the connection's thread and then the
    // client's own, and returns once they have been joined (the connection's within a
    // bounded wait). Does nothing when there is no admin. The program calls it after its
    // windows are gone, before its logger ends.
    static void shutdown();

    // Connects to the compositor (once; later calls do nothing). Returns at once.
    void start();
    // The size of the last buffer the compositor sent; -1 before the first.
    int width() const;
    int height() const;
    // A view of a fresh copy of the latest picture (BGRA, line size = the compositor's
    // stride), or null before the first buffer. Valid until the next call; one caller.
    AVFrame* frame();

    // WaylandScreen::State: Idle, Connecting, Ready or Failed.
    int state() const;
    // Waits while the client is still connecting, up to timeoutMs; returns the state.
    int waitForVerdict(int timeoutMs) const;

    // Not used by the cast: stops receiving buffers and releases the manager.
    void stop();
    // Not used by the cast: the latest picture scaled into an H.264 encoder picture of the
    // size given to initCodec; null without one.
    AVFrame* scaledFrame();
    bool initCodec(int width, int height);

private:
    WaylandAdmin();
    ~WaylandAdmin() override;

    QThread* m_thread = nullptr;
    WaylandScreen* m_screen = nullptr;
};

#endif // WAYLANDADMIN_H
