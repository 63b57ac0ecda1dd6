#ifndef DEVICENAME_H
#define DEVICENAME_H

#include <QDialog>
#include <QPoint>

namespace Ui {
class devicename;
}

// The display-name dialog: shows this PC's stored display name (the name the receiver
// shows), lets the user edit it (at most 13 characters), refuses an empty name and stores
// a new one in the settings, announcing it with Devicenamechange.
//
// Threads: GUI thread only.
class devicename : public QDialog
{
    Q_OBJECT

public:
    explicit devicename(QWidget* parent = nullptr);
    ~devicename() override;

    // Loads the stored display name into the edit and gives the edit the focus.
    void refreshName();

signals:
    // A new name has been stored; emitted before the dialog closes.
    void Devicenamechange();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_btn_dev_close_clicked();
    void on_butok_clicked();
    void on_butcancel_clicked();
    void clear_errorlable(const QString& text);

private:
    Ui::devicename* ui;
    bool dragging;
    QPoint dragPosition;
};

#endif // DEVICENAME_H
