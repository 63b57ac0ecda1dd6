#ifndef ONLINEWIDGET_H
#define ONLINEWIDGET_H

#include "desktop_device.h"

#include <QWidget>

namespace Ui {
class OnlineWidget;
}

// The list page of the main window: the receivers that discovery found, with a refresh
// button, and an entry field for a pincode or an address with its confirm button and error
// line. It turns what the user does into requests for the main window (a chosen row, a
// confirmed text, show or hide the address-history popup) and decides nothing itself about
// what a text means.
//
// Threads: GUI thread only; every signal is delivered directly, inside the emit.
class OnlineWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OnlineWidget(QWidget* parent = nullptr);
    ~OnlineWidget() override;

    // list: a heap QList<desktop_device>*; the page's list merges and frees it.
    void addDeviceList(void* list);
    void removeStaleDevices();
    bool hasDevices();
    QString findDeviceSn(QString ip);
    // Puts the text into the entry field when that is empty.
    void fillEntryIfEmpty(QString text);
    // Clears the error line, then the entry field.
    void clearInput();
    void clearEntry();

signals:
    void onListhistoryBtn(int ret);
    void OnlineWidgetstartMirror(desktop_device* device);
    void startMirrorbyip(QString str);
    void showIPConnectHistorySignal(QString text);
    void hideIPConnectHistorySignal();

public slots:
    void slotIPError();

private slots:
    void on_listhistoryBtn_clicked();
    void startMirror(desktop_device* device);
    void on_updateBtn_clicked();
    void on_affirmBtn_1_clicked();
    void clear_errorlable(QString text);
    void lineEditFocusChangeEvent(bool focus);
    void textChangeEvent(QString name);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::OnlineWidget* ui;
    bool historyToggle;
};

#endif // ONLINEWIDGET_H
