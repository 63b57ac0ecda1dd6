#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "networkinfo.h"

#include <QMainWindow>
#include <QPoint>

namespace Ui {
class MainWindow;
}

class Aboutdialog;
class Desktop_saybaybay;
class GroupDialog;
class Mastercontrol;
class QAction;
class QActionGroup;
class QMenu;
class NetworkObserver;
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

protected slots:
    void networkStatusChangedSlot(MP_IP ipMap);
    // data: a heap QList<desktop_device>, owned from here on.
    void notifyResults(void* data);

private slots:
    void on_btn_min_clicked();
    void on_btn_close_clicked();

    // The bottom bar's settings menu and the side dialogs (mainwindowsettings.cpp).
    void on_settingBtn_clicked();
    void inviteCastAcceptEvent();
    void inviteCastNeedAuthEvent();
    void change_devicename_clicked();
    void about_clicked();
    void getLogsActionSlot();
    void on_masterBtn_clicked();
    void on_groupBtn_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void initWidgets();
    // Builds the settings menu and the three side dialogs; called from initWidgets.
    void initSettingsMenu();
    void startDiscovery();

    Ui::MainWindow* ui;
    bool isWayland;
    bool dragging;
    QPoint dragPosition;
    NetworkInfo* networkInfo;
    NetworkObserver* networkObserver;
    desktop_mdns* mdns;
    devicename* deviceNameDialog;
    Desktop_saybaybay* saybaybay;

    // Settings menu and side dialogs, built by initSettingsMenu and kept for the whole run.
    Aboutdialog* aboutDialog = nullptr;
    QActionGroup* inviteCastGroup = nullptr;
    QAction* inviteCastAcceptAction = nullptr;
    QAction* inviteCastNeedAuthAction = nullptr;
    QMenu* inviteCastMenu = nullptr;
    QMenu* settingMenu = nullptr;
    QAction* deviceNameAction = nullptr;
    QAction* getLogsAction = nullptr;
    QAction* aboutAction = nullptr;
    Mastercontrol* masterControlDialog = nullptr;
    GroupDialog* groupDialog = nullptr;
};

#endif // MAINWINDOW_H
