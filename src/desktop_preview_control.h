#ifndef DESKTOP_PREVIEW_CONTROL_H
#define DESKTOP_PREVIEW_CONTROL_H

#include <QString>
#include <QWidget>
#include <QtPlugin>

// What the main window may do with a window that previews the receiver's screen. The two
// preview windows (screenshots, mirrored stream) inherit QWidget first and this second;
// the main window chooses one per receiver and drives it only through this interface.
// Nothing deletes a window through it, so it has no virtual destructor.
//
// GUI thread only. Nothing here blocks for long: stopPreview returns once the window's
// workers have ended.
class desktop_preview_control
{
public:
    // Shows the window and starts the traffic the preview needs; harmless on an open one.
    virtual void startPreview(QString ip, int port, QString name, bool flag) = 0;
    // Stored as a bool.
    virtual void setTouchAllowed(int allowed) = 0;
    virtual void setRotation(int degrees) = 0;
    virtual void setOptionValue(int value) = 0;
    // Stops every worker startPreview started and hides the window; harmless when closed.
    virtual void stopPreview() = 0;
    virtual void setOwner(QWidget* owner) = 0;
    // True from startPreview until stopPreview.
    virtual bool isPreviewing() = 0;
    virtual void checkDrawPermission() = 0;
    virtual void showPreviewNormal() = 0;
    virtual WId previewWinId() = 0;
    // 1: watch only (no drawing, no control of the receiver); 0: drawing may be used.
    virtual void setDrawMode(int mode) = 0;
};

#define desktop_preview_control_iid "desktop_preview_control"
Q_DECLARE_INTERFACE(desktop_preview_control, desktop_preview_control_iid)

#endif // DESKTOP_PREVIEW_CONTROL_H
