#ifndef WAYLANDSCREENCAPTURE_KOS_UOS_H
#define WAYLANDSCREENCAPTURE_KOS_UOS_H

#include "desktopscreencapturebase.h"

#include <QList>
#include <QMutex>

class WaylandAdmin;

// The capture back-end for Wayland sessions: hands the video sender views of the latest
// picture that the process-wide WaylandAdmin received from the compositor. Its size is
// the admin's at construction.
//
// Threads: created, used and deleted by the video sender's threads one at a time.
class WaylandScreenCapture_kos_uos : public DesktopScreenCaptureBase
{
    Q_OBJECT
public:
    explicit WaylandScreenCapture_kos_uos(QObject* parent = nullptr);

    // 0 once the admin's client has bound the compositor's remote-access manager; -1 when
    // it was not started, cannot connect, lost its connection, finds no remote-access
    // manager, or has no answer within kVerdictTimeoutMs.
    int init() override;
    AVFrame* grab() override;
    int frameBytes() override;

    // Not used by the cast: the size of the default screen of the X display.
    void readX11ScreenSize();
    // Not used by the cast: connects to the default Wayland display and back.
    void probeWaylandDisplay();

    static const int kVerdictTimeoutMs = 3000;

private:
    WaylandAdmin* m_admin = nullptr;
    QMutex m_unusedMutex;
    QList<void*> m_unusedA;
    QList<void*> m_unusedB;
    bool m_unusedFlag = false;
    AVFrame* m_unusedFrame = nullptr;
};

#endif // WAYLANDSCREENCAPTURE_KOS_UOS_H
