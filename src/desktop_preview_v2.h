#ifndef DESKTOP_PREVIEW_V2_H
#define DESKTOP_PREVIEW_V2_H

#include "desktop_preview_control.h"
#include "logbudget.h"
#include "turncoalescer.h"

#include <QWidget>

class MyLineEdit;
class QHBoxLayout;
class QLabel;
class VideoPreview;
class WindowActivation;
class desktop_eventhelper;
class desktop_preview_controls;

// The preview of the receiver's screen as its mirrored stream: opening asks the receiver
// ("TVMirrorStart" on its command port) to cast into this PC's mirror stream receiver,
// whose pictures castview paints into the VideoPreview filling this window. Touches, Home
// and Back, typed text and drawings go back to the receiver; closing sends "TVMirrorStop".
// While the receiver only lets this PC watch (draw mode 1) nothing of the user's leaves.
//
// GUI thread only, including the loading status, which VideoPreview emits there. The
// sender's worker thread only takes the queued commands.
class desktop_preview_v2 : public QWidget, public desktop_preview_control
{
    Q_OBJECT
    Q_INTERFACES(desktop_preview_control)

public:
    // commandPort is the receiver's command port (8121).
    explicit desktop_preview_v2(QWidget* parent = nullptr, quint16 commandPort = 8121);
    ~desktop_preview_v2() override;

    void startPreview(QString ip, int port, QString name, bool flag) override;
    void setTouchAllowed(int allowed) override;
    void setRotation(int degrees) override;
    void setOptionValue(int value) override;
    void stopPreview() override;
    void setOwner(QWidget* owner) override;
    bool isPreviewing() override;
    void checkDrawPermission() override;
    void showPreviewNormal() override;
    WId previewWinId() override;
    void setDrawMode(int mode) override;

    // Cleared by the main window when the control channel says the receiver will not cast
    // again by itself.
    bool reconnectEnabled;

signals:
    void previewStopByServerSignal();
    void cancelTVMirror(bool value);

public slots:
    void showToolBar();
    void hideToolBar();
    void showRightMenu();
    void hideRightMenu();
    void SLOT_VideoLoadingStatus(int status);
    void onMenuClicked(int hint);
    void showNormalWindow();
    void toggleFullscreen();
    void inputStringEvent(QString string);
    void sendkeyEvent(int keycode);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateResizeButton();
    void showLoadingLabel(bool shown);

    bool isPlaying;
    QHBoxLayout* horizontalLayout;
    VideoPreview* imageLabel;
    QHBoxLayout* horizontalLayout_2;
    QLabel* mLoadingLabel;
    desktop_eventhelper* eventHelper;
    QWidget* owner;
    desktop_preview_controls* controls;
    bool fullScreen;
    MyLineEdit* inputEdit;
    int reconnectCount;
    QString ip;
    int rotation;
    quint16 commandPort;
    WindowActivation* activation;
    // Each approval of a watch request starts the preview again: a receiver can repeat it
    // thousands of times a second.
    LogBudget startTrace{"preview starts"};
    // Each start restarts the wait for the stream: two statuses per approval.
    LogBudget statusTrace{"preview loading statuses"};
    TurnCoalescer loadingLabelShown;
};

#endif // DESKTOP_PREVIEW_V2_H
