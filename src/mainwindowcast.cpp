// The main window's cast control (share, pause, stop, the session's status with its
// reconnect, full-screen and exclusive requests) and its file offer (the built-in HTTP
// server, "auth" and "Openfile" to the receiver's command port). GUI thread throughout;
// nothing on the way of a cast's start, stop or reconnect waits on the event loop (the
// session's end, the restart's spacing and the 303 wait come as events).
// Short trace lines of the buttons and the session status go to Qt's debug stream
// (standard error only), the rest through the logger into the log file.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "QsLog.h"
#include "castsessions.h"
#include "common.h"
#include "connectmessage.h"
#include "desktop_mdns.h"
#include "desktop_preview_control.h"
#include "desktop_rtsp.h"
#include "dialogpublic.h"
#include "dialogreconnect.h"
#include "file_server.h"
#include "messenger.h"
#include "mimeutil.h"
#include "mirrorstatuscode.h"
#include "mirrorstatemanager.h"
#include "mongoose.h"
#include "offered_file.h"
#include "servertextcommand.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace {

const int kMirrorStopWaitMs = 1000;
const int kMirrorStopLookMs = 20;
const int kRestartSpacingMs = 1000;
const int kPauseDelayMs = 1000;
const int kHeartToleranceMs = 5000;
const int kOfferConnectWaitMs = 4000;
const int kOfferGapMs = 200;
const int kOfferWriteWaitMs = 2000;
const quint16 kCommandPort = 8121;

const char kPauseIcon[] =
    "border-image: url(:/res/ic_share_pause_normal.png);width:60px;height:50px;"
    "background:rgba(255,255,255,1);border-radius:8px 0px 0px 8px;";
const char kPlayIcon[] =
    "border-image: url(:/res/ic_share_play_normal.png);width:60px;height:50px;"
    "background:rgba(255,255,255,1);border-radius:8px 0px 0px 8px;";

const char kFileFilter[] =
    "*.txt *.pdf *.c *.htm *.html *.doc *.docx *.xml *.xls *.xlsx *.ppt *.pptx"
    " *.jpg *.gif *.bmp *.png *.jpeg"
    " *.mp3 *.ra *.m4r *.ogg *.flac *.aac *.dts *.amr"
    " *.flv *.f4v *.pmp *.3gp *.mov *.3gpp *.asf *.avi *.m4v *.mov *.mpe *.mpeg *.rmvb *.ts"
    " *.tp *.m2ts *.wmv *.mp4 *.mkv";

} // namespace

void MainWindow::initCastControl()
{
    connect(reconnectDialog, &DialogReconnect::reconnectCancelSignal, this,
            &MainWindow::cancelReconnectEvent);
    heartTimer.setInterval(kHeartToleranceMs);
    connect(&heartTimer, &QTimer::timeout, this, &MainWindow::addHeartTime);
    restartTimer.setSingleShot(true);
    connect(&restartTimer, &QTimer::timeout, this, &MainWindow::restartNow);
    mirrorStopWatch.setInterval(kMirrorStopLookMs);
    connect(&mirrorStopWatch, &QTimer::timeout, this, &MainWindow::watchMirrorStop);
    casts = new CastSessions(
        [this](const QString& ip) {
            const QByteArray address = ip.toLatin1();
            return new desktop_rtsp(address.constData(), 0, 0, isWayland);
        },
        CastStepWatch::kStepLimitMs, CastSessions::kStartSpacingMs, this);
    connect(casts, &CastSessions::status, this, &MainWindow::mirroringStatus);
    connect(casts, &CastSessions::screengrabFailed, this, &MainWindow::screengrabFailedSlot);
    connect(casts, &CastSessions::keptToggleDue, this, &MainWindow::toggleCast);
    // What the window does for any cast that fails: code 5 (restored, "Ready to share"), and
    // a reconnect that counts its attempts counts this one.
    connect(casts, &CastSessions::startOverdue, this, [this] { mirroringStatus(STATUS_ERROR_RTSP_CONNECT); });
}

// ---- the state machine's cast and file codes -------------------------------------------

void MainWindow::castConnectMessage(short messages)
{
    switch (messages) {
    case CAST_ASK_CAST:
        clearInput();
        closePreviewIfVisible();
        askToggleCast();
        break;
    case CAST_ASK_PLAYFILE:
        doPlayFile();
        break;
    case CAST_RESTART_MIRROR:
        restartMirroring();
        break;
    case CAST_MIRROR_SUCCESS:
        mirrorSucceeded();
        break;
    default:
        break;
    }
}

// Run for every approval and accepted invitation, which a receiver may send thousands of
// times a second: what already shows stays as it is (a style sheet set again restyles the
// button even when it is the same).
void MainWindow::applySharingSetting()
{
    ui->stackedWidget->setCurrentWidget(ui->connectedpage);
    ui->label_project_2->setText(tr("Sharing screen"));
    ui->widget_19->hide();
    ui->widget_25->show();
    ui->widget_22->hide();
    ui->fileBtn->show();
    setStyleSheetOnChange(ui->stoprepyBtn, QLatin1String(kPauseIcon));
}

// ---- starting, watching and stopping a cast --------------------------------------------

// The control channel has answered the invitation or approval behind this already; only a
// start of the cast waits for a step that runs (CastSessions): one that ends it acts at once.
void MainWindow::askToggleCast()
{
    if (casts->mayToggleNow()) {
        toggleCast();
        return;
    }
    if (receiverCommandTrace.take()) {
        QLOG_DEBUG() << "a cast starts or stops: the next start waits for it (" << casts->keptToggles() << "kept)";
    }
    // Each kept start turns what the page should show; a receiver approving again and again
    // turns it with every line. The page follows once per turn, as the screen shows it,
    // instead of being laid out again for every line; by then a disconnect may have left the
    // connected page, which then stays left.
    receiverStateShown.post(kShownCastPage, [this] {
        if (ui->stackedWidget->currentWidget() == ui->connectedpage)
            showCastPage();
    });
}

// Also the end of a step at which what was kept acts (CastSessions::keptToggleDue).
void MainWindow::toggleCast()
{
    if (casts->isCasting()) {
        qDebug() << "stopmirrornnmm,,,";
        stopMirroring(false);
    } else {
        startMirroring(serverInfo->ip);
    }
    showCastPage();
}

void MainWindow::showCastPage()
{
    if (casts->castShown())
        applySharingSetting();
    else
        applyReadySetting();
}

void MainWindow::on_akeyscreenBtn_clicked()
{
    if (currentPreview && currentPreview->isPreviewing()) {
        moveshowdialog(stopMirrorFirstDialog);
        stopMirrorFirstDialog->showMessagePage(tr("Please stop TV Mirror first!"), QString());
        return;
    }
    clickStartMirrorPack();
}

void MainWindow::clickStartMirrorPack()
{
    if (!serverInfo->requestModel) {
        Proces_connect_messages(CAST_ASK_CAST);
        return;
    }
    switch (serverInfo->castMode) {
    case 2:
        qDebug() << "castMode 2: asking the receiver to cast";
        emit Send_connect_messages(CAST_ASK_CAST);
        break;
    case 0:
        qDebug() << "castMode 0: casting forbidden";
        moveshowdialog(featureDisabledDialog);
        featureDisabledDialog->showMessagePage(tr("Server has disabled this feature!"), QString());
        break;
    case 1:
        qDebug() << "castMode 1: casting allowed";
        Proces_connect_messages(CAST_ASK_CAST);
        break;
    default:
        break;
    }
}

void MainWindow::startMirroring(QString ip)
{
    if (mdns) {
        mdns->setPause(true);
        if (reCheckTimer)
            reCheckTimer->stop();
    }
    if (ip.isEmpty())
        return;
    if (m_stateManager) {
        delete m_stateManager;
        m_stateManager = nullptr;
        QLOG_DEBUG() << " delete  m_stateManager over";
    }
    m_stateManager = new MirrorStateManager(ip);
    connect(m_stateManager, &MirrorStateManager::signal_stop_mirror, this,
            &MainWindow::command_stop_mirror);

    // A cast still running is ended first; the new one's worker starts once the ending
    // one's has finished (TEARDOWN sent, senders stopped), which the window hears as an
    // event instead of waiting for it.
    casts->start(ip, safeMode, reconnectMark);
    if (!isReconnecting)
        showMinimized();
}

void MainWindow::mirroringStatus(int status)
{
    qDebug() << "/////////mmmmmmmmmm" << status;
    if (status == 0) {
        QLOG_DEBUG() << "the mirror success";
        if (isReconnecting)
            applySharingSetting();
        isReconnecting = false;
        reconnectMark = false;
        Proces_connect_messages(CAST_MIRROR_SUCCESS);
        return;
    }

    // The failed session's own stop: a reconnect under way goes on (it counts this failure).
    stopCastShowReady();

    if (status == 303) {
        QLOG_DEBUG() << "STATUS_ERROR_STREAM_H264";
        isReconnecting = true;
        if (reconnectDialog->isVisible())
            reconnectDialog->reject();
        // The receiver's "STOP_MIRROR" may be on its way: the user ended the mirror there.
        // The window looks for it every few milliseconds for a second, answering meanwhile.
        mirrorStopWaited.start();
        mirrorStopWatch.start();
        return;
    }

    if (!reconnectDialog->isReconnecting())
        return;
    QLOG_ERROR() << "reconnect +++++++++++";
    reconnectDialog->addAttempt();
    if (reconnectDialog->isReconnecting())
        Proces_connect_messages(CAST_RESTART_MIRROR);
}

void MainWindow::watchMirrorStop()
{
    if (!m_stateManager || m_stateManager->mirrorRunning == 0 || !isReconnecting) {
        QLOG_ERROR() << " is disconnected by user cutoff";
        endReconnect();
        return;
    }
    if (mirrorStopWaited.elapsed() < kMirrorStopWaitMs)
        return;
    mirrorStopWatch.stop();
    QLOG_ERROR() << "isReconnect is true,reset connect count";
    reconnectMark = true;
    reconnectDialog->setReconnecting(true);
    reconnectDialog->move(centerOnMainWindow(reconnectDialog));
    reconnectDialog->addAttempt();
    Proces_connect_messages(CAST_RESTART_MIRROR);
}

// Restarts are a second apart, so that a receiver that keeps failing a cast is not asked
// again and again; the wait is a timer, which every end of the reconnect stops (the user's
// cancel or stop, the room's stop, the connection's end or loss: endReconnect).
void MainWindow::restartMirroring()
{
    const qint64 wait = lastRestartMs + kRestartSpacingMs - monotonicMs();
    if (wait >= 0) {
        restartTimer.start(int(wait) + 1);
        return;
    }
    restartNow();
}

void MainWindow::restartNow()
{
    if (!reconnectDialog->isReconnecting())
        return;
    if (ui->stackedWidget->currentWidget() == ui->connectedpage) {
        if (!casts->isCasting()) {
            showNormal();
            startMirroring(serverInfo->ip);
        }
    } else {
        endReconnect();
    }
    lastRestartMs = monotonicMs();
}

void MainWindow::mirrorSucceeded()
{
    if (ui->stackedWidget->currentWidget() == ui->connectedpage) {
        showMinimized();
        reconnectDialog->stopReconnect();
    } else {
        QLOG_DEBUG() << "mirror success on Device list page!!!!!";
        stopMirroring(false);
    }
}

// Every road of the reconnect ends here: the 303 wait, the countdown and its restart timer.
// A restarted session already running is the caller's to stop.
void MainWindow::endReconnect()
{
    mirrorStopWatch.stop();
    restartTimer.stop();
    reconnectDialog->stopReconnect();
    isReconnecting = false;
    reconnectMark = false;
}

bool MainWindow::reconnectUnderWay() const
{
    return isReconnecting || reconnectDialog->isReconnecting();
}

void MainWindow::cancelReconnectEvent()
{
    QLOG_DEBUG() << "cancelReconnectEvent";
    // The reconnect is over (stopMirroring ends it): the next cast starts afresh and
    // minimises.
    stopMirroring(false);
    if (failedDuringReconnect) {
        failedDuringReconnect = false;
        Proces_connect_messages(CAST_DIS_CONNECT);
    }
}

void MainWindow::on_stopmirrorBtn_clicked()
{
    qDebug() << "on_stopmirrorBtn_clicked";
    // The user ends the cast: a reconnect under way ends with it.
    endReconnect();
    if (!serverInfo->requestModel) {
        Proces_connect_messages(CAST_ASK_DISCAST);
        return;
    }
    emit Send_connect_messages(CAST_ASK_DISCAST);
}

void MainWindow::screengrabFailedSlot()
{
    on_stopmirrorBtn_clicked();
}

void MainWindow::on_stoprepyBtn_clicked()
{
    desktop_rtsp* session = casts->current();
    if (!session)
        return;
    if (session->isMirrorPaused()) {
        session->resumeMirror();
        ui->label_project_2->setText(tr("Sharing screen"));
        ui->stoprepyBtn->setStyleSheet(QLatin1String(kPauseIcon));
        return;
    }
    showMinimized();
    QThread::msleep(kPauseDelayMs);
    // The session cannot have changed during the sleep: nothing else ran meanwhile.
    session->pauseMirror();
    ui->label_project_2->setText(tr("Paused"));
    ui->stoprepyBtn->setStyleSheet(QLatin1String(kPlayIcon));
}

void MainWindow::on_fullBtn_clicked()
{
    if (serverInfo->castState == 1 && serverInfo->multiScreen != 0) {
        qDebug() << "qssssssssssss";
        emit Send_connect_messages(CAST_ASK_FULLSCREEN);
    } else if (serverInfo->castState == 2) {
        emit Send_connect_messages(CAST_EXIT_FULLSCREEN);
    }
}

void MainWindow::on_exclusiveBtn_clicked()
{
    if (serverInfo->castState == 1 && serverInfo->multiScreen != 0)
        emit Send_connect_messages(CAST_ASK_EXCLUSIVE);
    else if (serverInfo->castState == 3)
        emit Send_connect_messages(CAST_EXIT_EXCLUSIVE);
}

void MainWindow::command_stop_mirror()
{
    if (ui->stackedWidget->currentWidget() != ui->connectedpage)
        return;
    QLOG_DEBUG() << "hup stop mirror...";
    if (casts->isCasting())
        Proces_connect_messages(CAST_ASK_DISCAST);
}

// ---- the file offer --------------------------------------------------------------------

void MainWindow::on_fileBtn_clicked()
{
    if (!serverInfo->requestModel) {
        doPlayFile();
        return;
    }
    switch (serverInfo->castMode) {
    case 1:
        doPlayFile();
        break;
    case 2:
        if (safeMode)
            doPlayFile();
        else
            emit Send_connect_messages(CAST_ASK_PLAYFILE);
        break;
    case 0:
        moveshowdialog(featureDisabledDialog);
        featureDisabledDialog->showMessagePage(tr("Server has disabled this feature!"), QString());
        break;
    default:
        break;
    }
}

bool MainWindow::startFileServer()
{
    if (fileServer)
        return true;
    if (!fileServerStart(&fileServer, &httpPort)) {
        QLOG_ERROR() << "the file server could not start: no free port from" << httpPort;
        return false;
    }
    QLOG_INFO() << "file server on port" << httpPort;
    return true;
}

void MainWindow::addHeartTime()
{
    if (messenger)
        messenger->addTimeOutCount();
}

void MainWindow::doPlayFile()
{
    // The receiver's approval reaches here while the dialog's own event loop runs when the
    // receiver repeats it: each would open one more dialog inside the last, without end.
    if (choosingFile) {
        if (receiverCommandTrace.take()) {
            QLOG_DEBUG() << "file dialog already open: the approval to open a file does nothing more";
        }
        return;
    }
    const bool serving = startFileServer();
    heartTimer.start(kHeartToleranceMs);
    // The dialog runs its own event loop: the receiver may go meanwhile (codes 2 and 3
    // withdraw the offer), or another may come. Only the connection it was opened for gets
    // the file.
    const int offerFor = offerWithdrawals;
    const QString receiver = serverInfo->ip;
    choosingFile = true;
    const QUrl url = QFileDialog::getOpenFileUrl(
        this, tr("openfile"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)),
        QLatin1String(kFileFilter));
    choosingFile = false;
    QLOG_DEBUG() << "doPlayFile" << " path " << url.toString();
    heartTimer.stop();
    if (url.isEmpty() || !serving)
        return;
    if (offerWithdrawals != offerFor || serverInfo->ip != receiver) {
        QLOG_INFO() << "file not offered: the receiver" << receiver
                    << "is no longer connected";
        return;
    }

    const QString path = url.toLocalFile();
    const QByteArray utf8 = path.toUtf8();
    // The receiver we are connected to is the only peer the server lets fetch it.
    if (!offer_file(utf8.constData(), serverInfo->ip.toLatin1().constData())) {
        QLOG_ERROR() << "file not offered: its path is too long or the receiver address"
                     << "is not IPv4";
        return;
    }
    const QString suffix = QFileInfo(path).suffix();
    const QString type = suffix.isEmpty() ? QString() : getMIME(suffix.toLower());

    delete offerSocket;
    offerSocket = new QTcpSocket(this);
    offerSocket->connectToHost(serverInfo->ip, kCommandPort);
    QLOG_DEBUG() << "CONNECT 8121";
    if (!offerSocket->waitForConnected(kOfferConnectWaitMs))
        return;
    offerSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    offerSocket->write(ServerTextCommand::auth(httpPort, QStringLiteral("Mirava")));
    offerSocket->flush();
    offerSocket->waitForBytesWritten(kOfferWriteWaitMs);
    QThread::msleep(kOfferGapMs);
    const QByteArray openfile = ServerTextCommand::openFile(path, type);
    offerSocket->write(openfile);
    offerSocket->flush();
    offerSocket->waitForBytesWritten(kOfferWriteWaitMs);
    QLOG_DEBUG() << "send openfile " << openfile;
}

void MainWindow::withdrawFileOffer()
{
    // A connection ends here (or the next one starts): an offer still being chosen in the
    // file dialog belongs to the old one.
    ++offerWithdrawals;
    clear_offered_file();
    if (offerSocket) {
        offerSocket->abort();
        offerSocket->deleteLater();
        offerSocket = nullptr;
    }
}

void MainWindow::stopFileServer()
{
    withdrawFileOffer();
    if (fileServer) {
        mg_stop(fileServer);
        fileServer = nullptr;
    }
}
