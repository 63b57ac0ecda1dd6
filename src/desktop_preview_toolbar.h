#ifndef DESKTOP_PREVIEW_TOOLBAR_H
#define DESKTOP_PREVIEW_TOOLBAR_H

#include <QWidget>

class DialogPublic;
class QPushButton;
class QVBoxLayout;

// The column of buttons that slides into both preview windows: Home, Back, draw on/off,
// clear the drawing, close the toolbar. Each press becomes a hint on onMenuClicked (1 Back,
// 2 Home, 4 close, 8 drawing on, 16 drawing off, 20 clear) that the window carries out.
// While the draw mode is 1 (the receiver only lets this PC watch) every button but close
// is refused with "Server has disabled this feature!".
//
// GUI thread only.
class desktop_preview_toolbar : public QWidget
{
    Q_OBJECT

public:
    explicit desktop_preview_toolbar(QWidget* parent);
    ~desktop_preview_toolbar() override;

    void setDrawMode(int mode);
    int drawModeValue() const { return drawMode; }
    // True while the receiver only lets this PC watch: nothing of the user's may leave.
    bool isWatchOnly() const { return drawMode == 1; }
    void setMenuChecked(int hint);
    void setDrawing(bool on);
    void showDisabledMessage(DialogPublic* dialog);

    QPushButton* btnHome;
    QPushButton* btnBack;
    QPushButton* btnDraw;
    QPushButton* btnClear;
    QPushButton* btnClose;

signals:
    void onMenuClicked(int hint);

public slots:
    void onClicked();
    void on_btnDraw_clicked(bool checked);

private:
    QVBoxLayout* verticalLayout_2;
    QVBoxLayout* verticalLayout;
    DialogPublic* messageDialog;
    int drawMode;
    bool drawOn;
    QWidget* parentWindow;
};

#endif // DESKTOP_PREVIEW_TOOLBAR_H
