#include "messenger.h"

#include "QsLog.h"
#include "common.h"
#include "connectioninfo.h"
#include "dialogpublic.h"
#include "invitationgate.h"
#include "socketowner.h"
#include "version.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// What the pending request asked for. Cast, full screen and watch are also the values of
// "requestCast"; a file request sends the cast value, an exclusive request has its own key.
enum RequestKind {
    kNoRequest = -1,
    kRequestCast = 7,
    kRequestFullscreen = 8,
    kRequestMirror = 9,
    kRequestPlayFile = 10,
    kRequestExclusive = 11,
};

// The receiver type this client reports, and its version number.
const int kClientType = 6;
const int kVersionCode = 13;
// "castType" of a safe-mode watch request.
const int kCastTypeSafeModeMirror = 9;
// castMode 2: casting is allowed after a request.
const int kCastAuthModeRequest = 2;

QJsonDocument objectDocument(const char* key, const QJsonValue& value)
{
    QJsonObject object;
    object.insert(QLatin1String(key), value);
    return QJsonDocument(object);
}

// Receiver values as the channel reads them: a JSON number becomes its shortest decimal
// text (1 gives "1").
QString variantText(const QVariant& value)
{
    return value.toString();
}

// A non-numeric text gives 0; so does a number that no int can hold.
int variantInt(const QVariant& value)
{
    if (value.type() == QVariant::Double) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number <= double(std::numeric_limits<int>::min()) - 0.5
            || number >= double(std::numeric_limits<int>::max()) + 0.5)
            return 0;
        return int(qRound64(number));
    }
    return value.toInt();
}

} // namespace

Messenger::Messenger(QString ip, QWidget* window, ControlChannelPacing pacing)
    : QObject(nullptr)
    , m_ip(ip)
    , m_window(window)
    , m_socketOwner(new SocketOwner(pacing.unwrittenBytes, this))
    , m_heartbeatTimer(new QTimer(this))
    , m_reportTimer(new QTimer(this))
    , m_burstTraceTimer(new QTimer(this))
    , m_nextTurn(new QTimer(this))
    , m_pacing(pacing)
    , m_reportClientInfo(clientReport())
    , m_cancelCastRequest(objectDocument("cancelCastRequest", QStringLiteral("N")))
    , m_disconnect(objectDocument("disconnect", QStringLiteral("N")))
    , m_getModeratorList(objectDocument("getModeratorList", QStringLiteral("N")))
    , m_requestCast(objectDocument("requestCast", kRequestCast))
    , m_requestMirror(objectDocument("requestCast", kRequestMirror))
    , m_requestFullscreen(objectDocument("requestCast", kRequestFullscreen))
    , m_castPrompt(new DialogPublic)
    , m_mirrorPrompt(new DialogPublic)
    , m_fullscreenPrompt(new DialogPublic)
    , m_invitePrompt(new DialogPublic)
    , m_playFilePrompt(new DialogPublic)
    , m_invitations(new InvitationGate(pacing.invitationSpacingMs, pacing.invitationClock, this))
{
    connect(m_invitations, &InvitationGate::opened, this, &Messenger::handleReceived);
    m_nextTurn->setSingleShot(true);
    m_nextTurn->setInterval(0);
    connect(m_nextTurn, &QTimer::timeout, this, &Messenger::handleReceived);
    connect(this, &Messenger::send, m_socketOwner, &SocketOwner::write);
    connect(this, &Messenger::signalConnect, m_socketOwner, &SocketOwner::connectServer);
    connect(this, &Messenger::disconnectServer, m_socketOwner, &SocketOwner::disconnectServer);
    connect(m_socketOwner, &SocketOwner::startHeartbeatTimer, this, &Messenger::startHeartbeatTimer);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &Messenger::sendHeartbeat, Qt::QueuedConnection);
    connect(m_reportTimer, &QTimer::timeout, this, &Messenger::sendreportClientInfo, Qt::QueuedConnection);
    connect(m_socketOwner, &SocketOwner::receCmd, this, &Messenger::dealStateMessage);
    connect(m_socketOwner, &SocketOwner::connectFailed, this, &Messenger::slotConnectFailed);
    connect(m_socketOwner, &SocketOwner::sendheart, this, &Messenger::sendfristHeartbeat);
    m_burstTraceTimer->setSingleShot(true);
    m_burstTraceTimer->setInterval(kBurstTraceDelayMs);
    connect(m_burstTraceTimer, &QTimer::timeout, this, &Messenger::traceStateAfterBurst);
    connectionInfo->setHubRotation(0);
}

Messenger::~Messenger()
{
    // The socket goes first: an open connection is dropped at once, and nothing it still
    // delivers can reach the prompts below.
    delete m_socketOwner;
    m_socketOwner = nullptr;
    m_heartbeatTimer->stop();
    m_reportTimer->stop();
    delete m_castPrompt;
    delete m_mirrorPrompt;
    delete m_fullscreenPrompt;
    delete m_invitePrompt;
    delete m_playFilePrompt;
}

int Messenger::getIsTouchable()
{
    return readIniValue(QStringLiteral("/other/isTouchable")).toInt();
}

QJsonDocument Messenger::clientReport()
{
    QJsonObject report;
    report.insert(QStringLiteral("reportClientInfo"), QStringLiteral("N"));
    report.insert(QStringLiteral("clientName"), getClientName());
    report.insert(QStringLiteral("clientType"), kClientType);
    report.insert(QStringLiteral("isTouchable"), getIsTouchable());
    report.insert(QStringLiteral("versionName"), QStringLiteral(TOLVEKCAST_VERSION));
    report.insert(QStringLiteral("versionCode"), kVersionCode);
    return QJsonDocument(report);
}

// ---- transport -------------------------------------------------------------------------

void Messenger::requestConnect()
{
    emit signalConnect(m_ip);
    sendreportClientInfo();
}

void Messenger::sendDocument(const QJsonDocument& document)
{
    emit send(document.toJson(QJsonDocument::Indented));
}

void Messenger::sendObject(const char* key, const QVariant& value)
{
    sendDocument(objectDocument(key, QJsonValue::fromVariant(value)));
}

void Messenger::sendHeartbeat()
{
    sendObject("heartbeat", int(m_sequence));
    qDebug() << "heartbeat:" << m_sequence;
    if (stepCounts()) {
        if (m_missed > m_limit) {
            m_heartbeatTimer->stop();
            QLOG_DEBUG() << "Messenger:: sendHeartbeat timeout";
            slotConnectFailed();
        }
        m_missed = qint16(quint16(m_missed) + 1);
    }
    // Both wrap like the receiver's 16-bit counters: 32767 is followed by -32768.
    m_sequence = qint16(quint16(m_sequence) + 1);
}

// The receiver's replies come in line with everything else it sends. Behind a burst that the
// window handles more slowly than it came (on a busy machine, for longer than the limit), a
// reply that came in time waits here unhandled. So a step taken while the channel is behind on
// what the receiver sent counts half: every second such step counts as missed. That bounds the
// hold: a receiver that answers no heartbeat is given up within twice the usual time (the 23rd
// or 24th step after its last reply instead of the 12th: about 23 s), however much it sends and
// however its lines fall between the steps, since no step counts less than half; and a reply
// may wait behind an honest burst that long. Once the channel has caught up, every step counts.
bool Messenger::stepCounts()
{
    if (!behindReceiver())
        return true;
    m_halfStepHeld = !m_halfStepHeld;
    return !m_halfStepHeld;
}

bool Messenger::behindReceiver() const
{
    // Lines held in front of the invitation gate wait for the receiver's own spacing (a
    // second at most, which the limit takes in), not for the channel: a receiver that keeps
    // inviting and answers no heartbeat is given up all the same. Bytes left in the socket
    // while its reading is held wait for the lines read before them, or for the receiver to
    // take what it is sent (SocketOwner::unreadLines).
    const bool linesWait = !m_received.isEmpty() && !m_invitations->isWaited();
    return linesWait || replyWaitsUnread();
}

bool Messenger::replyWaitsUnread() const
{
    // Bytes that came a moment before the step and are read a moment after it are looked
    // through, so that only a reply among them holds the count: a receiver that keeps
    // sending other lines and answers no heartbeat is given up on time, however its lines
    // fall between the steps. More than the socket's buffer holds is a burst the window is
    // behind on, and a reply may be anywhere in it.
    const std::optional<QList<QByteArray>> lines = m_socketOwner->unreadLines(SocketOwner::kReadBufferBytes);
    if (!lines)
        return true;
    return std::any_of(lines->cbegin(), lines->cend(), [](const QByteArray& line) {
        // As the lines are read: text first, then JSON.
        const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(line).toUtf8());
        return document.isObject() && document.object().contains(QLatin1String("replyHeartbeat"));
    });
}

void Messenger::sendfristHeartbeat()
{
    sendHeartbeat();
    startHeartbeatTimer();
}

void Messenger::startHeartbeatTimer()
{
    if (!m_heartbeatTimer->isActive())
        m_heartbeatTimer->start(kHeartbeatPeriodMs);
}

void Messenger::stopHeartbeatTimer()
{
    m_heartbeatTimer->stop();
}

void Messenger::sendDissocketconnect()
{
    m_heartbeatTimer->stop();
    m_reportTimer->stop();
    // What the receiver sent and was not handled yet goes with the connection.
    m_received.clear();
    emit disconnectServer();
}

void Messenger::slotConnectFailed()
{
    sendDissocketconnect();
    emit Proces_connect_messages(CAST_CONNECT_FAIL);
}

void Messenger::addTimeOutCount()
{
    QLOG_DEBUG() << "addTimeOutCount";
    m_limit = qint16(quint16(m_limit) + quint16(kHeartbeatLimitStep));
}

// ---- messages to the receiver ----------------------------------------------------------

void Messenger::sendreportClientInfo()
{
    sendDocument(m_reportClientInfo);
}

void Messenger::Devicenamechange()
{
    sendDocument(clientReport());
}

void Messenger::sendRequestCast()
{
    sendDocument(m_requestCast);
}

void Messenger::sendRequestDISCast()
{
    sendDocument(m_cancelCastRequest);
}

void Messenger::sendRequestMirror()
{
    sendDocument(m_requestMirror);
}

void Messenger::sendRequestFullscreen()
{
    sendDocument(m_requestFullscreen);
}

void Messenger::sendRequestDISFullscreen()
{
    sendObject("exitFullscreen", QStringLiteral("N"));
}

void Messenger::sendRequestExclusive()
{
    sendObject("requestExclusiveScreen", 1);
}

void Messenger::sendRequestDISExclusive()
{
    sendObject("requestExclusiveScreen", 0);
}

void Messenger::sendDisConnect()
{
    sendDocument(m_disconnect);
}

void Messenger::sendRequestPlayFile()
{
    // Opening a file on the receiver asks for the same permission as casting.
    sendDocument(m_requestCast);
}

// ---- commands of the main window -------------------------------------------------------

void Messenger::Send_connect_messages(short messages)
{
    switch (messages) {
    case CAST_DIS_CONNECT:
        sendDisConnect();
        sendDissocketconnect();
        emit Proces_connect_messages(CAST_DIS_CONNECT);
        break;
    case CAST_ASK_CAST:
        m_pendingKind = kRequestCast;
        showRequestPrompt(m_castPrompt, &Messenger::dealASKMirrormes);
        sendRequestCast();
        break;
    case CAST_ASK_DISCAST:
        sendRequestDISCast();
        emit Proces_connect_messages(CAST_ASK_DISCAST);
        break;
    case CAST_GET_MODERATOR_LIST:
        sendDocument(m_getModeratorList);
        break;
    case MIRROR_STOP_CONNECT:
        emit Proces_connect_messages(CAST_ASK_DISCAST);
        break;
    case CAST_ASK_MIRROR:
        m_pendingKind = kRequestMirror;
        showRequestPrompt(m_mirrorPrompt, &Messenger::dealASKMirrormes);
        sendRequestMirror();
        break;
    case CAST_ASK_FULLSCREEN:
        m_pendingKind = kRequestFullscreen;
        QLOG_DEBUG() << "pppppppogfg" << m_castMode;
        sendRequestFullscreen();
        if (m_castMode.toInt() == kCastAuthModeRequest) {
            QLOG_DEBUG() << "CAST_AUTH_MODE_REQUEST.....,,,,,,,,,,,,";
            showRequestPrompt(m_fullscreenPrompt, &Messenger::dealASKFullscreenmes);
        }
        break;
    case CAST_EXIT_FULLSCREEN:
        sendRequestDISFullscreen();
        break;
    case CAST_ASK_PLAYFILE:
        m_pendingKind = kRequestPlayFile;
        showRequestPrompt(m_playFilePrompt, &Messenger::dealASKMirrormes);
        sendRequestPlayFile();
        break;
    case CAST_ASK_EXCLUSIVE:
        m_pendingKind = kRequestExclusive;
        sendRequestExclusive();
        break;
    case CAST_EXIT_EXCLUSIVE:
        sendRequestDISExclusive();
        break;
    default:
        break;
    }
}

// ---- prompts ---------------------------------------------------------------------------

void Messenger::centre(DialogPublic* prompt) const
{
    if (!m_window)
        return;
    prompt->move(m_window->x() + (m_window->width() - prompt->width()) / 2,
                 m_window->y() + (m_window->height() - prompt->height()) / 2);
}

void Messenger::showRequestPrompt(DialogPublic* prompt, void (Messenger::*answer)(int))
{
    centre(prompt);
    prompt->showRequestPage(QString(), tr("Wait for permission…"));
    connect(prompt, &DialogPublic::Sendmsg, this, answer, Qt::UniqueConnection);
}

// The answers to a request may come thousands of times a second: the prompt is put on
// screen once per turn, with the last answer's message.
void Messenger::showMessagePrompt(DialogPublic* prompt, const QString& message)
{
    centre(prompt);
    prompt->showMessagePageLater(message, QString());
}

DialogPublic* Messenger::promptForKind(int kind) const
{
    switch (kind) {
    case kRequestCast:
        return m_castPrompt;
    case kRequestMirror:
        return m_mirrorPrompt;
    case kRequestFullscreen:
        return m_fullscreenPrompt;
    case kRequestPlayFile:
        return m_playFilePrompt;
    default:
        return nullptr;
    }
}

void Messenger::dealASKMirrormes(int messages)
{
    disconnect(m_castPrompt, &DialogPublic::Sendmsg, this, &Messenger::dealASKMirrormes);
    disconnect(m_mirrorPrompt, &DialogPublic::Sendmsg, this, &Messenger::dealASKMirrormes);
    disconnect(m_playFilePrompt, &DialogPublic::Sendmsg, this, &Messenger::dealASKMirrormes);
    waitingPageEnded(messages);
}

void Messenger::dealASKFullscreenmes(int messages)
{
    disconnect(m_fullscreenPrompt, &DialogPublic::Sendmsg, this, &Messenger::dealASKFullscreenmes);
    waitingPageEnded(messages);
}

void Messenger::waitingPageEnded(int messages)
{
    if (messages == 0)
        sendRequestDISCast();
    // Cancelled or given up: a late approval from the receiver must not start anything.
    if (messages == 0 || messages == 2)
        m_pendingKind = kNoRequest;
}

void Messenger::dealinvitemes(int messages)
{
    disconnect(m_invitePrompt, &DialogPublic::Sendmsg, this, &Messenger::dealinvitemes);
    m_invitePromptOpen = false;
    // 1 accepted, 2 timed out, 0 denied: the receiver gets the same value.
    if (messages >= 0 && messages <= 2) {
        sendObject("replyCastInvite", messages);
        if (messages == 1)
            emit confirmInvitateCastSignal();
    }
}

void Messenger::slotRefuseTVMirror()
{
}

void Messenger::slotCancelTVMirror(bool cancelled)
{
    m_previewCancelled = cancelled;
}

// ---- messages from the receiver --------------------------------------------------------

// Received lines. Each line is handled as if it had come alone, in the order it came:
// every key is examined in its place, in the table's order within the line, and a repeated
// equal value passes nothing on (the stored value is compared). Nothing is folded except
// where said below. Each turn of the event loop handles lines for at most the turn's budget;
// the rest waits, in order, for the next turn (and the socket is not read while many wait).
// The rule for each key:
// - "replyClientInfo", "deviceName", "rotation", "features", "replyHeartbeat", "castMode",
//   "mirrorMode", "castState", "multiScreen", "cancelCastInvite", "updateModeratorList",
//   "addModerator", "removeModerator", "supportMirror", "safeMode", "castType",
//   "replySafeModeCastRequest": handled in place, every time. (The window may draw what a
//   turn changed once; that is its own business: it stores every value at once.)
// - "disconnectClient", "stopCast": handled in place; the rest of their read is not
//   examined, as when a read was handled at once. A disconnect drops whatever else waits:
//   it belongs to the connection that ends.
// - "replyCastRequest": handled in place. Each approval of a cast request starts or stops
//   the cast, a repeated one too, whatever step the window's cast is in.
// - "inviteCast" accepted by itself (auto-accept): answered when its line is handled. Each
//   acceptance starts or stops a cast, so one is taken up at most once a second: inside the
//   spacing of the last answer the line, and every line behind it, waits for the spacing to
//   end (never for the cast that the last answer started: the main window keeps what the
//   answers ask of it while a cast starts or stops). When a later invitation has already
//   arrived meanwhile (so inside the spacing) and no "stopCast" or "disconnectClient" lies
//   between them (its own line's included), it gives way to the later one instead: of
//   invitations inside the spacing only the last is answered. The line's other keys are
//   handled in its place all the same.
// - "inviteCast" put to the user: handled in place, not paced; while the prompt is open a
//   later invitation replaces its text (the time-out still counts from the first), and the
//   prompt answers once.
void Messenger::dealStateMessage(QString cmd)
{
    m_received.appendRead(cmd);
    // A turn already due takes these lines with the others.
    if (m_nextTurn->isActive())
        updateReading();
    else
        handleReceived();
}

void Messenger::handleReceived()
{
    m_nextTurn->stop();
    QElapsedTimer turn;
    turn.start();
    // A line's handling may open a nested event loop (a file dialog) that takes the next
    // lines meanwhile, or may end with this object deleted from such a loop.
    QPointer<Messenger> alive(this);
    bool waits = false;
    while (QJsonObject* first = m_received.front()) {
        waits = waitsForGate(first);
        if (waits)
            break;
        const ReceivedLines::Line line = m_received.takeFront();
        const bool goOn = dealObject(line.object.toVariantMap());
        if (!alive)
            return;
        if (!goOn)
            m_received.dropRead(line.read);
        if (turn.elapsed() >= m_pacing.turnBudgetMs && !m_received.isEmpty()) {
            m_nextTurn->start();
            break;
        }
    }
    if (!waits)
        m_invitations->stopWaiting();
    updateReading();
}

bool Messenger::waitsForGate(QJsonObject* first)
{
    // An invitation behind a "disconnectClient" of its own line is never examined.
    if (!first->contains(QLatin1String("inviteCast")) || first->contains(QLatin1String("disconnectClient")))
        return false;
    if (m_invitations->isOpen() || m_invitePromptOpen || !autoAccepts())
        return false;
    // Its own "stopCast" comes after it: it lies between this invitation and any later one.
    if (!first->contains(QLatin1String("stopCast")) && m_received.laterInvitationBeforeStop()) {
        first->remove(QLatin1String("inviteCast"));
        m_invitations->countFolded();
        return false;
    }
    m_invitations->waitForOpening();
    return true;
}

bool Messenger::autoAccepts()
{
    // The setting changes only when this program writes it (the window's two actions) or
    // when the file is edited while nothing runs; a value written into it by hand while the
    // program runs counts from the next connection, or from the program's next write.
    const quint64 writes = settingsWrites();
    if (!m_autoacceptReadAt || *m_autoacceptReadAt != writes) {
        m_autoaccept = getAutoaccept() == 1;
        m_autoacceptReadAt = writes;
    }
    return m_autoaccept;
}

void Messenger::updateReading()
{
    m_socketOwner->holdReading(m_received.bytes() >= kWaitingBytes);
}

bool Messenger::mayTrace()
{
    if (m_traceBudget.take())
        return true;
    // The trace of a burst shows how it began; once it is over, one line says where it ended.
    m_burstTraceTimer->start();
    return false;
}

void Messenger::traceStateAfterBurst()
{
    qDebug() << "control channel: after a burst of received messages: name" << LogBudget::shortened(m_deviceName)
             << "castMode" << LogBudget::shortened(m_castMode) << "mirrorMode" << LogBudget::shortened(m_mirrorMode)
             << "castState" << LogBudget::shortened(m_castState) << "multiScreen"
             << LogBudget::shortened(m_multiScreen) << "rotation" << m_rotation << "safeMode" << m_safeMode;
}

bool Messenger::dealObject(const QVariantMap& object)
{
    auto has = [&](const char* key) { return object.contains(QLatin1String(key)); };
    auto value = [&](const char* key) { return object.value(QLatin1String(key)); };

    if (has("replyClientInfo"))
        m_reportTimer->stop();

    if (has("deviceName")) {
        const QString name = variantText(value("deviceName"));
        if (mayTrace())
            qDebug() << "Server device  Name change" << LogBudget::shortened(name);
        if (name != m_deviceName) {
            m_deviceName = name;
            emit Sendauthchoose(QStringLiteral("name"), name);
        }
    }

    if (has("rotation")) {
        const int rotation = variantInt(value("rotation"));
        if (mayTrace())
            qDebug() << "rotation" << rotation;
        if (rotation != m_rotation) {
            m_rotation = rotation;
            connectionInfo->setHubRotation(rotation);
        }
    }

    // "features" is read and not used.

    if (has("replyHeartbeat")) {
        if (!m_connectedReported) {
            sendreportClientInfo();
            if (!m_reportTimer->isActive())
                m_reportTimer->start(kReportPeriodMs);
            emit Proces_connect_messages(CAST_CONNECT_SUCCESS);
            m_connectedReported = true;
        }
        m_missed = 0;
        m_limit = kHeartbeatLimit;
    }

    if (has("disconnectClient")) {
        qDebug() << " 接收端主动断开 ";
        sendDissocketconnect();
        emit Proces_connect_messages(CAST_DIS_CONNECT);
        return false;
    }

    passOnChange(object, "castMode", &m_castMode);

    if (has("mirrorMode")) {
        const QString mode = variantText(value("mirrorMode"));
        if (mayTrace())
            qDebug() << "mode " + LogBudget::shortened(mode) + " MirrorMode " + LogBudget::shortened(m_mirrorMode);
        if (mode != m_mirrorMode) {
            m_mirrorMode = mode;
            if (mayTrace())
                qDebug() << "Sendauthchoose " + LogBudget::shortened(mode);
            emit Sendauthchoose(QStringLiteral("mirrorMode"), mode);
        }
    }

    passOnChange(object, "castState", &m_castState);
    passOnChange(object, "multiScreen", &m_multiScreen);

    if (has("replyCastRequest"))
        dealCastRequestReply(variantInt(value("replyCastRequest")));

    if (has("inviteCast"))
        dealInvitation(variantText(value("inviteCast")));

    if (has("cancelCastInvite"))
        dealInvitationWithdrawn();

    if (has("stopCast")) {
        if (mayTrace())
            qDebug() << "MIRROR_STOP_CONNECT";
        Send_connect_messages(MIRROR_STOP_CONNECT);
        return false;
    }

    // "updateModeratorList", "addModerator" and "removeModerator" are read and not used.

    if (has("supportMirror"))
        emit signalSupportTVMirror(value("supportMirror").toBool());

    if (has("safeMode")) {
        const bool safeMode = value("safeMode").toBool();
        emit signalIsSafeMode(safeMode);
        m_safeMode = safeMode;
    }

    if (has("castType")) {
        m_castType = variantInt(value("castType"));
        m_hasCastType = true;
    }

    if (has("replySafeModeCastRequest") && m_hasCastType && m_castType == kCastTypeSafeModeMirror) {
        if (!value("replySafeModeCastRequest").toBool() && !m_previewCancelled) {
            emit signalRefuseTVMirror();
            showMessagePrompt(m_castPrompt, tr("TVMirror_Request is denied!"));
        }
        emit signalDisableReconnectTVMirror();
    }
    return true;
}

void Messenger::passOnChange(const QVariantMap& object, const char* key, QString* stored)
{
    const auto found = object.constFind(QLatin1String(key));
    if (found == object.constEnd())
        return;
    const QString text = variantText(found.value());
    if (text != *stored) {
        *stored = text;
        emit Sendauthchoose(QLatin1String(key), text);
    }
}

void Messenger::dealCastRequestReply(int value)
{
    DialogPublic* prompt = promptForKind(m_pendingKind);
    const QString message = value == 0 ? tr("Request is denied!") : value == 2 ? tr("Request timed out!") : QString();
    // Every answer ends the waiting pages; the prompts go off the screen, or show the
    // answer's message, once per turn with the turn's last answer (so a receiver repeating
    // or alternating its answers costs the window a page a turn, not one a line).
    for (DialogPublic* each : {m_castPrompt, m_mirrorPrompt, m_fullscreenPrompt, m_playFilePrompt})
        each->stopAndHideLater();
    if (!prompt)
        return; // no request, or an exclusive one: nothing to show or start
    if (!message.isEmpty()) {
        showMessagePrompt(prompt, message);
        return;
    }
    if (value != 1)
        return;
    switch (m_pendingKind) {
    case kRequestCast:
        // Every approval acts, in order, a repeated one too, whatever step the window's cast
        // is in: each starts the cast or ends it. Dropping one would leave the room casting
        // after it asked for the end, or the count of starts and stops wrong.
        emit Proces_connect_messages(CAST_ASK_CAST);
        break;
    case kRequestMirror:
        emit Proces_connect_messages(CAST_ASK_MIRROR);
        break;
    case kRequestPlayFile:
        emit Proces_connect_messages(CAST_ASK_PLAYFILE);
        break;
    default:
        break;
    }
}

void Messenger::dealInvitation(const QString& inviter)
{
    if (!m_invitePromptOpen && autoAccepts()) {
        m_invitations->taken();
        dealinvitemes(1);
        return;
    }
    // Asked again while the prompt waits: the prompt shows the latest inviter and keeps its
    // ten seconds; it answers once.
    centre(m_invitePrompt);
    m_invitePrompt->showInvitePage(QString(),
                                   m_invitePrompt->fitToInviteLine(inviter) + tr("Invitation for sharing screen"));
    m_invitePrompt->setInviteButtonTexts();
    connect(m_invitePrompt, &DialogPublic::Sendmsg, this, &Messenger::dealinvitemes, Qt::UniqueConnection);
    m_invitePromptOpen = true;
}

// The receiver withdrew its invitation before the answer: the prompt closes without a reply.
void Messenger::dealInvitationWithdrawn()
{
    if (!m_invitePromptOpen)
        return; // no prompt waits: nothing to close (cheap for a receiver that repeats it)
    m_invitePrompt->stopAndClose();
    disconnect(m_invitePrompt, &DialogPublic::Sendmsg, this, &Messenger::dealinvitemes);
    m_invitePromptOpen = false;
}
