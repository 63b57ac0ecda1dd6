#ifndef DESKTOP_PREVIEW_H
#define DESKTOP_PREVIEW_H

#include "desktop_preview_control.h"
#include "logbudget.h"

#include <QByteArray>
#include <QWidget>

class ImageLoader;
class QLabel;
class ScreenshotDecoder;
class QLineEditmy;
class QVBoxLayout;
class WindowActivation;
class desktop_eventhelper;
class desktop_preview_controls;

// The preview of the receiver's screen as JPEG screenshots fetched over UDP by an
// ImageLoader. Touches, Home and Back, typed text and drawings go back to the receiver
// through the preview's sender. While the receiver only lets this PC watch (draw mode 1)
// nothing of the user's leaves.
//
// GUI thread only. The loader's worker hands each complete image to the decoder's thread,
// which keeps only the newest and scales it to the window; the window is told through a
// queued connection and only paints the picture.
class desktop_preview : public QWidget, public desktop_preview_control
{
    Q_OBJECT
    Q_INTERFACES(desktop_preview_control)

public:
    // commandPort is the receiver's command port (8121).
    explicit desktop_preview(QWidget* parent = nullptr, quint16 commandPort = 8121);
    ~desktop_preview() override;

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

public slots:
    void closeButtonEvent(bool checked);
    void toggleFullscreen();
    void showNormalWindow();
    void showToolBar();
    void hideToolBar();
    void showRightMenu();
    void hideRightMenu();
    void onMenuClicked(int hint);
    void inputStringEvent(QString string);
    void imageLoadFailed();
    // Shows the newest picture that the decoder has ready.
    void updateImage();
    void sendkeyEvent(int keycode);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateResizeButton();
    void updatePictureSize(QSize windowSize);

    QVBoxLayout* verticalLayout;
    QLabel* imageLabel;
    QWidget* owner;
    ImageLoader* imageLoader;
    ScreenshotDecoder* imageDecoder;
    desktop_eventhelper* eventHelper;
    bool fullScreen;
    desktop_preview_controls* controls;
    QLineEditmy* inputEdit;
    quint16 commandPort;
    WindowActivation* activation;
    // Each approval of a watch request starts the preview again: a receiver can repeat it
    // thousands of times a second.
    LogBudget startTrace{"preview starts"};
};

#endif // DESKTOP_PREVIEW_H
