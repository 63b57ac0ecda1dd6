#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "networkinfo.h"

#include <QMainWindow>
#include <QPoint>

namespace Ui {
class MainWindow;
}

class Desktop_saybaybay;
class IPConnectHistoryWidget;
class NetworkObserver;
class OfflinehistoryWidget;
class OnlineWidget;
class QTimer;
class desktop_mdns;
class devicename;

// The program's one top-level window: a frameless window built from its Designer form. It
// owns the display-name dialog, this PC's network facts with the observer that watches
// them, and the receiver discovery, whose results move it between the entry page and the
// receiver list page.
//
// Threads: everything runs on the GUI thread; the observer's and the discovery's signals
// arrive queued from their own threads.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Stops and joins every worker the window started before freeing it.
    ~MainWindow() override;

    // On the first run: stores the host name as the display name and opens the
    // display-name dialog without waiting for it. Otherwise nothing.
    void firstRunCheck();
    // Centres the dialog over the window, makes it modal and shows it.
    void moveshowdialog(QWidget* dialog);

signals:
    void HistorylistChanger();
    void mainpageshowIPConnectHistorySignal(QString name);
    void mainpagehideIPConnectHistorySignal();

protected slots:
    void clear_errorlable(QString text);
    void networkStatusChangedSlot(MP_IP ipMap);
    // data: a heap QList<desktop_device>, handed on to the list page, which frees it.
    void notifyResults(void* data);

private slots:
    void on_btn_min_clicked();
    void on_btn_close_clicked();
    // 1: the history page over the upper part of the list page; otherwise the list alone.
    void listhistoryBtn_clicked(int ret);
    // Every 9000 ms: drops the receivers that stopped answering.
    void setReCheck();
    void OncheckDevicesEvent();
    void showIPConnectHistoryWidget(QString name);
    void hideIPConnectHistoryWidget();
    void mainpagelineEditFocusChangeEvent(bool focus);
    void textChangeEvent(QString name);
    void slotIPError();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void initWidgets();
    void initListPages();
    void startDiscovery();
    // Discovery may move the window only between the entry page and the list page.
    bool showsEntryOrList() const;

    Ui::MainWindow* ui;
    bool isWayland;
    bool dragging;
    QPoint dragPosition;
    NetworkInfo* networkInfo;
    NetworkObserver* networkObserver;
    desktop_mdns* mdns;
    devicename* deviceNameDialog;
    Desktop_saybaybay* saybaybay;
    OnlineWidget* onlineWidget;
    OfflinehistoryWidget* offlineHistoryWidget;
    IPConnectHistoryWidget* ipHistoryWidget;
    QTimer* recheckTimer;
};

#endif // MAINWINDOW_H
