#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "logbudget.h"
#include "networkinfo.h"
#include "serverinfo.h"
#include "turncoalescer.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QTimer>

namespace Ui {
class MainWindow;
}

class Aboutdialog;
class Desktop_saybaybay;
class DialogPassword;
class DialogPublic;
class DialogReconnect;
class Dialogpwerror;
class GroupDialog;
class IPConnectHistoryWidget;
class Mastercontrol;
class Messenger;
class MirrorStateManager;
class NetworkObserver;
class OfflinehistoryWidget;
class OnlineWidget;
class QAction;
class QActionGroup;
class QMenu;
class QMovie;
class QTcpSocket;
struct ServerContext;
class CastSessions;
class WindowActivation;
class desktop_device;
class desktop_mdns;
class desktop_preview_control;
class desktop_preview;
class desktop_preview_v2;
class desktop_rtsp;
class devicename;

// The program's one top-level window. It lets the user connect to a receiver (a typed
// address or pincode, a discovered receiver, a remembered one), asks the receiver for its
// name and features, runs the password step, keeps the control channel of the connection
// and follows the receiver's state through the connection state machine
// (Proces_connect_messages), which decides the page, the status text and what runs.
//
// The strip under its footer is see-through where the desktop composites, and white where it
// would show black (CompositingWatch).
//
// It owns its form, every dialog, the receiver discovery with its 9000 ms re-check, the
// network observer and, per connection, the control channel (Messenger).
//
// Diagnostics: short trace lines of the connection steps ("is ip", "Dealauthchoose ", ...)
// go to Qt's debug stream, which reaches standard error only; the rest goes through the
// logger into the log file.
//
// Threads: everything runs on the GUI thread. The discovery's and the observer's signals
// arrive queued from their own threads, and so do the cast session's statuses and its
// end. The command-port exchanges and the control channel's connect block the GUI thread
// (up to 4000 ms per wait); the window shows its connecting page before each such wait.
// Starting and stopping a cast never wait for the session's worker (CastSessions): a stop
// silences the cast at once, the stopped session is deleted when its worker has finished,
// and the next one starts only then. The connected page shows "Sharing" while a cast starts
// or runs, and the ready page (Share) otherwise.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The waits on the receiver's command port and the re-check of the receiver list.
    static const int kConnectWaitMs = 4000;
    static const int kReplyWaitMs = 4000;
    static const int kReCheckIntervalMs = 9000;

    explicit MainWindow(QWidget* parent = nullptr);
    // Silences a cast, says goodbye to a connected receiver, then stops and joins every
    // worker it started, except a cast session's that is still blocked after a short wait:
    // that one is left running (desktop_rtsp::workersRunning()), never freed under it.
    ~MainWindow() override;

    // On the first run: stores the host name as the display name and opens the
    // display-name dialog without waiting for it. Otherwise nothing.
    void firstRunCheck();
    // Centres the dialog over the window, makes it modal and shows it.
    void moveshowdialog(QWidget* dialog);
    // Where moveshowdialog would put the widget, without moving it.
    QPoint centerOnMainWindow(QWidget* widget) const;
    // True while a cast session exists.
    bool isMirroring() const;
    // Milliseconds of the monotonic clock.
    static qint64 monotonicMs();

signals:
    void Send_connect_messages(short messages);
    void HistorylistChanger();
    void mainpageshowIPConnectHistorySignal(QString name);
    void mainpagehideIPConnectHistorySignal();
    void changeRequestShareStatusSignal(bool status, int mode);
    void changeGstStatusSignal(bool status);

protected slots:
    void refresh_signal(int ms);
    void clear_errorlable(QString text);
    void networkStatusChangedSlot(MP_IP ipMap);
    // data: a heap QList<desktop_device>, owned from here on.
    void notifyResults(void* data);

private slots:
    void on_btn_min_clicked();
    void on_btn_close_clicked();
    void on_affirmBtn_clicked();
    void onStreamSuccess();
    void listhistoryBtn_clicked(int ret);
    void on_DisconnectBtn_clicked();
    void setReCheck();
    void OnlineWidgetstartMirror(desktop_device* device);
    // 0: go on connecting; -1: the password step refused.
    int RecordCurrentDeviceData(desktop_device* device);
    void OncheckDevicesEvent();
    void detectionIP(QString str);
    void Proces_connect_messages(short messages);
    void Dealauthchoose(QString str, QString mode);
    void doGetInforWork();
    void showIPConnectHistoryWidget(QString name);
    void hideIPConnectHistoryWidget();
    void mainpagelineEditFocusChangeEvent(bool focus);
    void confirmInvitateCastSlot();
    void textChangeEvent(QString name);
    void slotIPError();
    void updateTVMirrorUI(bool support);
    void slotIsSafeMode(bool isSafeMode);
    void slotRefuseTVMirror();
    // The strip under the footer: see-through (compositing) or white.
    void setStripSeeThrough(bool seeThrough);
    // The preview (mainwindowpreview.cpp).
    void on_previewBtn_clicked();
    void disableReconnect();

    // The bottom bar's settings menu and the side dialogs (mainwindowsettings.cpp).
    void on_settingBtn_clicked();
    void inviteCastAcceptEvent();
    void inviteCastNeedAuthEvent();
    void change_devicename_clicked();
    void about_clicked();
    void getLogsActionSlot();
    void on_masterBtn_clicked();
    void on_groupBtn_clicked();

    // Cast control and file offer (mainwindowcast.cpp).
    void on_akeyscreenBtn_clicked();
    void on_stopmirrorBtn_clicked();
    void on_stoprepyBtn_clicked();
    void on_fullBtn_clicked();
    void on_exclusiveBtn_clicked();
    void on_fileBtn_clicked();
    void mirroringStatus(int status);
    void screengrabFailedSlot();
    void cancelReconnectEvent();
    void command_stop_mirror();
    void addHeartTime();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initWidgets();
    void initMainPageLineEdit();
    // Builds the settings menu and the three side dialogs; called from initWidgets.
    void initSettingsMenu();
    void startDiscovery();
    void pauseDiscovery();
    void resumeDiscovery();

    // Connecting (typed address or pincode, listed receiver).
    bool beginNewReceiver();
    void connectToAddress(QString ip, QString code);
    void checkPasswordThenConnect(QString ip, bool hasCode, QString name, bool needsPassword,
                                  QString code, QString feature);
    void startConnectDevices(QString ip, bool hasCode, QString name, bool needsPassword,
                             QString feature);
    bool isRequestModelVersion(QString feature);
    void setupMessenger();
    void recordHistory();
    void fillConnectionRecord(const QString& hubIp);
    // An attempt that ends without a connection: back to the page it started from, with
    // discovery running again.
    void attemptFailed(bool showInputError);
    void showConnectingPage();
    void showInputError();

    // State machine helpers.
    void applyReadySetting();
    void clearInput();
    // Restores the window when minimised and has it activated (once per turn).
    void bringToFront();
    void closePreviewIfVisible();
    // Every stop for good (the user's, the room's, a toggle, the connection's end): the cast
    // silenced, a reconnect under way ended.
    void stopMirroring(bool dropMessenger);
    // Code 5's stop: the cast silenced, the window back with the ready page. Also the stop of
    // a failed session, which leaves a reconnect under way to go on.
    void stopCastShowReady();
    // This PC leaves the receiver: nothing of it is served to the receiver any more (the
    // mirror receiver's streams, the offered file).
    void leaveReceiver();
    // Ends the control channel of the connection: the window stops listening to it, its
    // socket closes in order once the event loop runs, then it goes.
    void releaseMessenger();
    void startNetworkMonitor();
    void stopNetWorkMonitor();
    // What the window shows of the receiver's state (see Dealauthchoose for the rules).
    void showReceiverName(const QString& name);
    void showCastState(int castState);
    void hideCastStateButtons();
    void hideFullButton();
    void hideExclusiveButton();
    void showFullButton(const QString& caption, const QString& image, const QString& hoverImage);
    void showExclusiveButton(const QString& caption, const QString& image, const QString& hoverImage,
                             const QString& toolTip);
    static QString buttonImages(const QString& button, const QString& image, const QString& hoverImage);

    // Cast control and file offer (mainwindowcast.cpp).
    void initCastControl();
    // Codes 4, 12, 13 and 14 of the state machine.
    void castConnectMessage(short messages);
    void applySharingSetting();
    void clickStartMirrorPack();
    void startMirroring(QString ip);
    void restartMirroring();
    // The restart itself, once a second has passed since the previous one.
    void restartNow();
    // One look of the 303 wait for the receiver's "STOP_MIRROR".
    void watchMirrorStop();
    void mirrorSucceeded();
    // Code 4's start or stop: at once, or kept while a cast step runs (CastSessions).
    void askToggleCast();
    // Starts or stops the cast, then shows the page that says which it is.
    void toggleCast();
    // The connected page as the cast stands: "Sharing" with Pause and Stop while a cast starts
    // or runs (or a start waits for the step that runs), the ready page with Share otherwise.
    void showCastPage();
    // Ends the reconnect: its 303 wait and restart timer stopped, the countdown hidden, the
    // flags cleared.
    void endReconnect();
    // A reconnect is under way: its 303 wait or its countdown.
    bool reconnectUnderWay() const;
    void doPlayFile();
    bool startFileServer();
    // Nothing is offered any more and the offer's connection to the receiver closes.
    void withdrawFileOffer();
    // At exit: the offer withdrawn and the file server stopped (its threads joined).
    void stopFileServer();

    // Preview windows and preview start (mainwindowpreview.cpp).
    void createPreviewWindows();
    void connectPreviewToMessenger();
    void openPreview();

    Ui::MainWindow* ui;
    // The widgets that show the receiver's state, each shown once per turn of the event loop
    // with the last request of the turn (Dealauthchoose), and the connected page as the
    // count of kept starts leaves it (askToggleCast).
    enum ShownState { kShownName, kShownFullButton, kShownExclusiveButton, kShownCastPage };
    TurnCoalescer receiverStateShown;
    // Owned by the window (its child).
    WindowActivation* activation;
    QTimer heartTimer;
    DialogReconnect* reconnectDialog;
    bool isReconnecting = false;
    bool failedDuringReconnect = false;
    qint64 lastRestartMs = 0;
    bool useSecondPreview = true;
    QMutex windowMutex;
    bool isWayland = false;
    bool isWindowed = false;
    bool safeMode = false;
    bool reconnectMark = false;
    bool dragging = false;
    QPoint dragPosition;
    ServerInfo* serverInfo;

    desktop_mdns* mdns = nullptr;
    QTimer* reCheckTimer = nullptr;
    // The cast sessions and their steps. Child.
    CastSessions* casts = nullptr;
    // The restart after a failed stream waits for this timer (a second after the
    // previous restart), and the 303 wait for "STOP_MIRROR" looks at every tick of the
    // other while its clock runs.
    QTimer restartTimer;
    QTimer mirrorStopWatch;
    QElapsedTimer mirrorStopWaited;
    ServerContext* fileServer = nullptr;
    int httpPort = 8989;
    QTcpSocket* offerSocket = nullptr;
    // Counts the withdrawals of the file offer (each connection's end, each new control
    // channel): a file chosen while the count changed is for a receiver that has gone.
    int offerWithdrawals = 0;
    // The file dialog of an offer is open (it runs its own event loop).
    bool choosingFile = false;
    MirrorStateManager* m_stateManager = nullptr;
    // The receiver may report its state thousands of times a second.
    LogBudget receiverStateTrace{"receiver state"};
    // "stopCast" and answers to a request come once per read of the control channel, which
    // a receiver can make thousands of times a second.
    LogBudget receiverCommandTrace{"receiver commands"};
    Messenger* messenger = nullptr;
    // Control channels on their way out (orderly close pending); the destructor waits for
    // them a short while so the last bytes reach the receiver.
    QList<QPointer<Messenger>> endingMessengers;
    desktop_preview_control* currentPreview = nullptr;
    desktop_preview* screenshotPreview = nullptr;
    desktop_preview_v2* streamPreview = nullptr;

    DialogPassword* passwordDialog = nullptr;
    Dialogpwerror* inputErrorDialog = nullptr;
    DialogPublic* featureDisabledDialog = nullptr;
    DialogPublic* stopMirrorFirstDialog = nullptr;
    devicename* deviceNameDialog = nullptr;
    OnlineWidget* onlineWidget = nullptr;
    OfflinehistoryWidget* offlineHistoryWidget = nullptr;
    IPConnectHistoryWidget* ipHistoryWidget = nullptr;
    NetworkInfo* networkInfo = nullptr;
    NetworkObserver* networkObserver = nullptr;
    Desktop_saybaybay* saybaybay = nullptr;
    QMovie* busyMovie = nullptr;
    // The page an attempt started from, shown again when it fails.
    QWidget* attemptPage = nullptr;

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
