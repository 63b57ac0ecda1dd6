#ifndef OPENWINDOW_H
#define OPENWINDOW_H

#include <QDialog>

class QPushButton;
class QVBoxLayout;

// The small floating button that brings the full-screen annotation back after it was put
// away. GUI thread only.
class OpenWindow : public QDialog
{
    Q_OBJECT

public:
    explicit OpenWindow(QWidget* parent);

    QPushButton* pushButton;

signals:
    void SignalClick();

private slots:
    void on_pushButton_clicked();

private:
    QVBoxLayout* verticalLayout;
};

#endif // OPENWINDOW_H
