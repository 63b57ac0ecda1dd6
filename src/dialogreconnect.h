#ifndef DIALOGRECONNECT_H
#define DIALOGRECONNECT_H

#include <QDialog>
#include <QSize>

namespace Ui {
class DialogReconnect;
}

// The small always-on-top window shown while a cast is restarted after its video stream
// failed: it counts the restarts against the most it allows and gives up by itself after
// the last one, or when the user presses its button; either way it reports
// reconnectCancelSignal. Its panel has a soft shadow around it where the desktop composites;
// elsewhere the window is the panel alone, with a thin border (CompositingWatch).
//
// Threads: GUI thread only.
class DialogReconnect : public QDialog
{
    Q_OBJECT

public:
    // The dialog's size and its text size on a screen of a given width: the form is drawn
    // for a 350-pixel panel (with a 10-pixel shadow around it) and grows with wide screens.
    struct Geometry {
        QSize size;
        int fontPixels;
    };
    static Geometry geometryForScreenWidth(int screenWidth);

    explicit DialogReconnect(QWidget* parent = nullptr);
    ~DialogReconnect() override;

    // Counts one restart and shows the count; the one past the limit ends the countdown
    // (hides the dialog and emits reconnectCancelSignal).
    void addAttempt();
    // Hides the dialog and ends the countdown without reporting it.
    void stopReconnect();
    // Starts (true) or clears (false) a countdown at 0; shows nothing.
    void setReconnecting(bool value);
    bool isReconnecting() const;
    // With the shadow the window is the geometry's size; without it, the panel's alone.
    void setShadowShown(bool shown);
    bool isShadowShown() const;

signals:
    // The countdown gave up or the user cancelled it.
    void reconnectCancelSignal();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void on_btn_cancel_request_clicked();

private:
    Ui::DialogReconnect* ui;
    int reconnectCount;
    bool reconnecting;
    int maxReconnectCount;
    bool shadowShown = true;
};

#endif // DIALOGRECONNECT_H
