#ifndef MESSENGER_H
#define MESSENGER_H

#include "connectmessage.h"
#include "logbudget.h"
#include "receivedlines.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class DialogPublic;
class InvitationGate;
class QTimer;
class QVariant;
class QWidget;
class SocketOwner;

// How the control channel spends its time on what the receiver sends: at most turnBudgetMs
// of each turn of the event loop (then the rest waits for the next turn), invitations
// answered by themselves at most one per invitationSpacingMs, and nothing read while
// unwrittenBytes or more of what it wrote wait for the receiver to take them. The spacing is
// measured on invitationClock (milliseconds, never going back; the monotonic clock when
// empty).
struct ControlChannelPacing {
    int turnBudgetMs = 8;
    int invitationSpacingMs = 1000;
    int unwrittenBytes = 64 * 1024;
    std::function<qint64()> invitationClock;
};

// The control channel of one connection to a receiver: JSON objects, one per line, both
// ways over TCP port 57395. It keeps the channel alive with a heartbeat every second, and
// translates between the receiver and the main window: towards the receiver the channel's
// JSON vocabulary, towards the main window ConnectMessage codes and a few signals. It keeps
// the receiver's permission state, asks for permission when the main window wants to
// cast, watch, go full screen, open a file or cast exclusively, shows the waiting, refusal
// and time-out prompts, and answers the receiver's invitations.
//
// What the receiver sends is handled line by line, in the order it came, each line as if it
// had come alone (see "Received lines" in messenger.cpp for the few exceptions and why they
// act the same), and each answer goes out when its line is handled: nothing here waits for
// the main window's casts to start or stop. Each turn of the event loop spends a bounded time
// on it; the lines left wait for the next turn, and while many wait, or while the receiver
// leaves what was written to it untaken, the socket is not read, so a receiver that sends
// faster than the window handles its lines is held back by TCP.
//
// The heartbeat fails the channel after ten missed replies. While the channel is behind on
// what the receiver sent, a reply may wait among it: the steps then count half, so a
// receiver that answers nothing is given up within twice the usual time, however much it
// sends (see stepCounts).
//
// GUI thread only; requestConnect blocks it for up to 4000 ms. The Messenger goes on using
// its own fields after it has emitted CAST_CONNECT_FAIL or CAST_DIS_CONNECT, so whoever
// reacts to those codes deletes it deferred (deleteLater), never inside the signal.
// Deleting it drops the connection without telling the receiver: the "disconnect" message
// goes out only through code 3.
class Messenger : public QObject
{
    Q_OBJECT

public:
    static const int kHeartbeatPeriodMs = 1000;
    static const int kReportPeriodMs = 3000;
    static const qint16 kHeartbeatLimit = 10;
    static const qint16 kHeartbeatLimitStep = 5;
    // After trace lines were held back: the state is traced once none was held back for
    // this long.
    static const int kBurstTraceDelayMs = 1500;

    // Received lines waiting beyond this many bytes hold the reading of the socket.
    static const int kWaitingBytes = 64 * 1024;

    // window: the main window, not owned; every prompt is centred over it.
    Messenger(QString ip, QWidget* window, ControlChannelPacing pacing = ControlChannelPacing());
    ~Messenger() override;

    // Called on the main window's 5000 ms timer while its file dialog is open: allows five
    // more unanswered heartbeats; the next reply sets the limit back to 10.
    void addTimeOutCount();
    // "/other/isTouchable" of the settings file as an integer (0 when absent).
    static int getIsTouchable();

signals:
    void Proces_connect_messages(short messages);
    void send(QByteArray);
    void signalConnect(QString);
    void Sendauthchoose(QString str, QString mode);
    void disconnectServer();
    void signalSupportTVMirror(bool);
    void confirmInvitateCastSignal();
    void signalIsSafeMode(bool isSafeMode);
    void signalRefuseTVMirror();
    void signalDisableReconnectTVMirror();

public slots:
    void dealStateMessage(QString cmd);
    void requestConnect();
    void sendHeartbeat();
    void sendreportClientInfo();
    void sendRequestCast();
    void sendRequestDISCast();
    void sendRequestMirror();
    void sendRequestFullscreen();
    void sendRequestDISFullscreen();
    void sendRequestExclusive();
    void sendRequestDISExclusive();
    void sendDissocketconnect();
    void slotConnectFailed();
    void sendDisConnect();
    void startHeartbeatTimer();
    void stopHeartbeatTimer();
    void Send_connect_messages(short messages);
    void dealinvitemes(int messages);
    void dealASKMirrormes(int messages);
    void dealASKFullscreenmes(int messages);
    void Devicenamechange();
    void sendfristHeartbeat();
    void sendRequestPlayFile();
    void slotRefuseTVMirror();
    void slotCancelTVMirror(bool);

private:
    // Handles waiting lines for at most one turn's budget.
    void handleReceived();
    // Whether the first waiting line must wait for the invitation gate; folds its invitation
    // into a later one where that acts the same.
    bool waitsForGate(QJsonObject* first);
    // Whether invitations are accepted without asking ("/other/Autoaccept" is 1): read from
    // the settings when they may have changed, not for every line.
    bool autoAccepts();
    // Holds the socket's reading while many lines wait.
    void updateReading();
    // Whether this heartbeat step counts as missed: each one while the channel has caught up
    // with the receiver, every second one while it is behind.
    bool stepCounts();
    // Whether lines or bytes the receiver sent wait for the channel to get to them.
    bool behindReceiver() const;
    // Whether a heartbeat reply may be among the bytes the socket has not handed on yet.
    bool replyWaitsUnread() const;
    // Examines one received object; false when the rest of the read must be skipped.
    bool dealObject(const QVariantMap& object);
    // Whether one more trace line of a received message may be written.
    bool mayTrace();
    void traceStateAfterBurst();
    // A receiver text that the main window gets when it differs from the stored one.
    void passOnChange(const QVariantMap& object, const char* key, QString* stored);
    void dealCastRequestReply(int value);
    // Accepted at once, or put to the user in the prompt (its text replaced while it is open).
    void dealInvitation(const QString& inviter);
    void dealInvitationWithdrawn();
    // Cancel (0) on a waiting page withdraws the request; Cancel and the time-out (2) end it.
    void waitingPageEnded(int messages);
    void showRequestPrompt(DialogPublic* prompt, void (Messenger::*answer)(int));
    void showMessagePrompt(DialogPublic* prompt, const QString& message);
    void centre(DialogPublic* prompt) const;
    DialogPublic* promptForKind(int kind) const;
    void sendDocument(const QJsonDocument& document);
    void sendObject(const char* key, const QVariant& value);
    static QJsonDocument clientReport();

    QString m_ip;
    QWidget* m_window;
    SocketOwner* m_socketOwner;
    QTimer* m_heartbeatTimer;
    QTimer* m_reportTimer;
    QTimer* m_burstTraceTimer;
    // Takes up the waiting lines on the next turn.
    QTimer* m_nextTurn;
    const ControlChannelPacing m_pacing;
    ReceivedLines m_received;

    // Heartbeat: steps counted since the last reply (see stepCounts), the step that fails
    // the channel, next value.
    qint16 m_missed = 0;
    // A step was taken while behind the receiver: the next such step counts as missed.
    bool m_halfStepHeld = false;
    qint16 m_limit = kHeartbeatLimit;
    qint16 m_sequence = 0;
    bool m_connectedReported = false;

    // The fixed outgoing messages, built once.
    QJsonDocument m_reportClientInfo;
    QJsonDocument m_cancelCastRequest;
    QJsonDocument m_disconnect;
    QJsonDocument m_getModeratorList;
    QJsonDocument m_requestCast;
    QJsonDocument m_requestMirror;
    QJsonDocument m_requestFullscreen;

    // The receiver's state as last reported; the first value of each is always passed on.
    QString m_deviceName = QStringLiteral(" ");
    QString m_castMode = QStringLiteral("-1");
    QString m_mirrorMode = QStringLiteral("-1");
    QString m_castState = QStringLiteral("-1");
    QString m_multiScreen = QStringLiteral("-1");
    int m_rotation = 0;
    bool m_hasCastType = false;
    int m_castType = 0;
    bool m_safeMode = false;
    bool m_previewCancelled = false;
    // 7 cast, 8 full screen, 9 watch, 10 open a file, 11 exclusive; -1 none.
    int m_pendingKind = -1;
    // The invitation prompt waits for the user's answer.
    bool m_invitePromptOpen = false;
    // "/other/Autoaccept" is 1, as read when settingsWrites() gave this (never read: empty).
    bool m_autoaccept = false;
    std::optional<quint64> m_autoacceptReadAt;

    // The trace lines of what the receiver sends, which it may send thousands of times a second.
    LogBudget m_traceBudget{"control channel, received"};

    // Owned, no parent.
    DialogPublic* m_castPrompt;
    DialogPublic* m_mirrorPrompt;
    DialogPublic* m_fullscreenPrompt;
    DialogPublic* m_invitePrompt;
    DialogPublic* m_playFilePrompt;
    // Child: when the next invitation answered by itself may be taken up.
    InvitationGate* m_invitations;
};

#endif // MESSENGER_H
