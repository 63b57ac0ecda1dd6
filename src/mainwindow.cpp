#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "QsLog.h"
#include "castsessions.h"
#include "commandportexchange.h"
#include "common.h"
#include "compositingwatch.h"
#include "connectioninfo.h"
#include "connectmessage.h"
#include "desktop_device.h"
#include "desktop_mdns.h"
#include "desktop_preview_control.h"
#include "desktop_rtsp.h"
#include "desktop_saybaybay.h"
#include "devicename.h"
#include "dialogpassword.h"
#include "dialogpublic.h"
#include "dialogpwerror.h"
#include "dialogreconnect.h"
#include "historyslots.h"
#include "ipconnecthistorystore.h"
#include "ipconnecthistorywidget.h"
#include "messenger.h"
#include "mirrorstatemanager.h"
#include "networkobserver.h"
#include "offlinehistorywidget.h"
#include "onlinewidget.h"
#include "pincodecodec.h"
#include "runtimeconfig.h"
#include "servedreceiver.h"
#include "windowactivation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <time.h>

namespace {

// Feature bit 20: the receiver speaks the JSON control channel.
const int kRequestModelMask = 0x100000;
// The header strip of the connected page in stretch units (860 pixels at the form's size):
// the receiver's name column and the empty gap right of it.
const int kHeaderStretch = 850;
const int kNameRoomStretch = 84 + 307;
// How long leaving the program waits for a control channel's orderly close.
const int kGoodbyeWaitMs = 1000;
// How long after the window's end began it waits for the cast sessions' workers to finish
// (TEARDOWN sent, senders stopped); one still blocked then is not waited for.
const int kSessionsExitWaitMs = 1200;

const char kIpPattern[] = "((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)";

} // namespace

// The pictures live in this library's resources; a static library's resources register
// only when something names them.
static void initWindowResources()
{
    Q_INIT_RESOURCE(res);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , activation(new WindowActivation(this, WindowActivation::ActivateOnly))
    , reconnectDialog(new DialogReconnect())
    , serverInfo(new ServerInfo())
{
    initWindowResources();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->mainpage);
    CompositingWatch* compositing = CompositingWatch::instance();
    connect(compositing, &CompositingWatch::compositingChanged, this, &MainWindow::setStripSeeThrough);
    setStripSeeThrough(compositing->isCompositing());

    // Receiver names and addresses come from the network: shown as text, never as markup.
    ui->label_14->setTextFormat(Qt::PlainText);
    ui->label_17->setTextFormat(Qt::PlainText);
    // The receiver's name may fill its own share of the header and the empty gap beside it;
    // a longer one is elided there, and the window keeps its size.
    ui->label_14->setWidestClaim(width() * kNameRoomStretch / kHeaderStretch);

    initWidgets();
    initCastControl();
    initMainPageLineEdit();
    startDiscovery();

    ui->label_3->hide();
    ui->label_6->hide();
    ui->label_signal->hide();
    ui->pushButton_5->hide();
    ui->label_2->hide();
    setWindowIcon(QIcon(QStringLiteral(":/res/ic_logo.png")));
    isWayland = isWaylandSession();
    createPreviewWindows();
    ui->widget_22->show();

}

MainWindow::~MainWindow()
{
    QElapsedTimer leaving;
    leaving.start();
    // What the room sees ends first, whatever a session's worker is busy with.
    casts->stop();
    // The goodbye sender is never started, so its stop returns at once.
    saybaybay->stop();
    delete saybaybay;
    saybaybay = nullptr;
    if (busyMovie)
        busyMovie->stop();

    // Leaving says goodbye: through the control channel when the receiver has one (it
    // sends "disconnect" and answers with code 3), otherwise straight to code 3.
    if (serverInfo->requestModel && messenger)
        emit Send_connect_messages(CAST_DIS_CONNECT);
    else
        Proces_connect_messages(CAST_DIS_CONNECT);

    // The event loop has ended: run it here a short while so that the goodbye and the
    // orderly close reach the receiver before the channel objects go.
    QElapsedTimer waited;
    waited.start();
    auto pending = [this] {
        for (const QPointer<Messenger>& m : endingMessengers)
            if (m)
                return true;
        return false;
    };
    while (pending() && waited.elapsed() < kGoodbyeWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (const QPointer<Messenger>& m : endingMessengers)
        delete m.data();
    endingMessengers.clear();
    // The cast sessions, silenced above, have been ending meanwhile. A worker blocked (in the
    // sound server, say) is not waited for beyond the exit's share of time: its session is
    // left to it and the program ends without freeing anything it may still touch.
    restartTimer.stop();
    mirrorStopWatch.stop();
    casts->shutDown(int(qMax<qint64>(0, kSessionsExitWaitMs - leaving.elapsed())));
    stopFileServer();

    // Workers next: each deletion stops and joins its thread, so nothing is left running
    // when the window and the application go.
    delete mdns;
    mdns = nullptr;
    // Batches that discovery queued before it stopped are heap lists: the list page takes
    // and frees them now, while it still exists.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    delete networkObserver;
    networkObserver = nullptr;
    delete deviceNameDialog;
    delete ui;
    delete reconnectDialog;
}

// ---- construction ----------------------------------------------------------------------

void MainWindow::initWidgets()
{
    passwordDialog = new DialogPassword();
    inputErrorDialog = new Dialogpwerror();
    featureDisabledDialog = new DialogPublic();
    stopMirrorFirstDialog = new DialogPublic();

    networkInfo = new NetworkInfo(this);
    networkObserver = new NetworkObserver();
    connect(networkObserver, &NetworkObserver::networkStatusChangedSignal, this,
            &MainWindow::networkStatusChangedSlot);
    networkObserver->start(QThread::InheritPriority);

    connect(ui->lineEdit, SIGNAL(focusChangeSignal(bool)), this,
            SLOT(mainpagelineEditFocusChangeEvent(bool)));
    connect(this, &MainWindow::mainpagehideIPConnectHistorySignal, this,
            &MainWindow::hideIPConnectHistoryWidget);
    connect(this, &MainWindow::mainpageshowIPConnectHistorySignal, this,
            &MainWindow::showIPConnectHistoryWidget);

    const int w = width();
    onlineWidget = new OnlineWidget(ui->alllistpage);
    connect(onlineWidget, SIGNAL(onListhistoryBtn(int)), this, SLOT(listhistoryBtn_clicked(int)));
    connect(onlineWidget, SIGNAL(OnlineWidgetstartMirror(desktop_device*)), this,
            SLOT(OnlineWidgetstartMirror(desktop_device*)));
    connect(onlineWidget, SIGNAL(startMirrorbyip(QString)), this, SLOT(detectionIP(QString)));
    connect(onlineWidget, SIGNAL(hideIPConnectHistorySignal()), this,
            SLOT(hideIPConnectHistoryWidget()));
    connect(onlineWidget, SIGNAL(showIPConnectHistorySignal(QString)), this,
            SLOT(showIPConnectHistoryWidget(QString)));
    connect(inputErrorDialog, SIGNAL(signalIPError()), onlineWidget, SLOT(slotIPError()));
    onlineWidget->resize(w, w * 526 / 860);
    onlineWidget->move(ui->alllistpage->pos());
    onlineWidget->show();

    offlineHistoryWidget = new OfflinehistoryWidget(ui->alllistpage);
    connect(this, SIGNAL(HistorylistChanger()), offlineHistoryWidget, SLOT(HistorylistChanger()));
    offlineHistoryWidget->resize(w, w * 312 / 860);
    offlineHistoryWidget->hide();

    ipHistoryWidget = new IPConnectHistoryWidget(this);
    ipHistoryWidget->hide();
    connect(ipHistoryWidget, SIGNAL(ipClickSignal(QString)), this, SLOT(detectionIP(QString)));

    deviceNameDialog = new devicename(this);
    initSettingsMenu();

    // The error dialog hands the focus back to the entry it complained about; one
    // connection for the whole run.
    connect(inputErrorDialog, SIGNAL(signalIPError()), this, SLOT(slotIPError()),
            Qt::UniqueConnection);

    saybaybay = new Desktop_saybaybay();
}

void MainWindow::initMainPageLineEdit()
{
    busyMovie = new QMovie(QStringLiteral(":/res/gif.gif"), QByteArray(), this);
    ui->balloon_label->setMovie(busyMovie);
    busyMovie->setSpeed(100);
    busyMovie->start();
    ui->comboBox_3->hide();
    ui->label_21->hide();
    ui->lineEdit->setPlaceholderText(tr("Please input pincode or IP"));
    ui->lineEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9.]{0,15}")), ui->lineEdit));
    ui->lineEdit->setMaxLength(15);
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &MainWindow::clear_errorlable);
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &MainWindow::textChangeEvent);
    ui->widget_22->hide();
    ui->widget_19->show();
    ui->widget_25->hide();
    ui->masterBtn->hide();
    ui->fileBtn->hide();
    ui->groupBtn->hide();
    ui->audioBtn->hide();
    ui->fullBtn->hide();
    ui->label_19->hide();
    ui->exclusiveBtn->hide();
    ui->label_22->hide();
}

void MainWindow::startDiscovery()
{
    mdns = new desktop_mdns();
    connect(mdns, SIGNAL(notifyResults(void*)), this, SLOT(notifyResults(void*)));
    mdns->startSearch();
    reCheckTimer = new QTimer(this);
    connect(reCheckTimer, &QTimer::timeout, this, &MainWindow::setReCheck);
    reCheckTimer->start(kReCheckIntervalMs);
}

void MainWindow::pauseDiscovery()
{
    if (!mdns)
        return;
    mdns->setPause(true);
    reCheckTimer->stop();
}

void MainWindow::resumeDiscovery()
{
    if (!mdns)
        return;
    mdns->setPause(false);
    reCheckTimer->start(kReCheckIntervalMs);
}

void MainWindow::setReCheck()
{
    if (casts->isCasting())
        return;
    onlineWidget->removeStaleDevices();
    OncheckDevicesEvent();
}

void MainWindow::OncheckDevicesEvent()
{
    if (onlineWidget->hasDevices())
        return;
    // Only the idle pages follow the list: an attempt or a connection keeps its page.
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page == ui->mainpage || page == ui->alllistpage) {
        ui->stackedWidget->setCurrentWidget(ui->mainpage);
        onlineWidget->clearInput();
    }
}

void MainWindow::notifyResults(void* data)
{
    QList<desktop_device>* devices = static_cast<QList<desktop_device>*>(data);
    if (!devices)
        return;
    // A batch read just before discovery was paused arrives after the attempt started: the
    // list takes it, but only the idle pages switch with it.
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page == ui->mainpage || page == ui->alllistpage) {
        if (!devices->isEmpty()) {
            ui->stackedWidget->setCurrentWidget(ui->alllistpage);
        } else {
            ui->stackedWidget->setCurrentWidget(ui->mainpage);
            onlineWidget->clearInput();
        }
    }
    onlineWidget->addDeviceList(devices);
}

void MainWindow::listhistoryBtn_clicked(int ret)
{
    const QPoint p = ui->alllistpage->pos();
    const int w = width();
    if (ret == 1) {
        const int h = w * 526 / 860;
        onlineWidget->move(p.x(), p.y() + h * 312 / 526);
        onlineWidget->show();
        offlineHistoryWidget->move(p);
        offlineHistoryWidget->show();
    } else {
        offlineHistoryWidget->hide();
        onlineWidget->move(p);
        onlineWidget->show();
    }
}

// ---- small window behaviour ------------------------------------------------------------

void MainWindow::firstRunCheck()
{
    if (!getFirstTimeRun())
        return;
    setIniClientName(getLocalHostName());
    setFirstTimeRun(0);
    deviceNameDialog->refreshName();
    moveshowdialog(deviceNameDialog);
}

void MainWindow::setStripSeeThrough(bool seeThrough)
{
    ui->widget_4->setStyleSheet(seeThrough ? QStringLiteral("QWidget#widget_4{background: transparent;}")
                                           : QStringLiteral("QWidget#widget_4{background: white;}"));
}

QPoint MainWindow::centerOnMainWindow(QWidget* widget) const
{
    const QRect window = geometry();
    return QPoint(window.x() + (width() - widget->width()) / 2,
                  window.y() + (height() - widget->height()) / 2);
}

void MainWindow::moveshowdialog(QWidget* dialog)
{
    const QPoint at = centerOnMainWindow(dialog);
    dialog->move(at);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->move(at);
    QLOG_DEBUG() << "moveshowdialog" << at.x() << at.y();
}

qint64 MainWindow::monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool MainWindow::isMirroring() const
{
    return casts->isCasting();
}

void MainWindow::networkStatusChangedSlot(MP_IP ipMap)
{
    // A Wi-Fi connection is named by whoever set it up (often after the network's SSID):
    // it is shown as it is, never as markup.
    ui->label_network_ssid->setTextFormat(Qt::PlainText);
    if (ipMap.isEmpty()) {
        QLOG_DEBUG() << "There is currently no network connection！";
        ui->label_network_ssid->setText(tr("str_unknow"));
        return;
    }
    QString link;
    switch (ipMap.firstKey()) {
    case 1:
        link = tr("str_ethernet");
        break;
    case 2:
        link = networkInfo->getWifiName();
        break;
    case 3:
        link = tr("str_gsm");
        break;
    default:
        ui->label_network_ssid->setText(tr("str_unknow"));
        return;
    }
    ui->label_network_ssid->setText(tr("str_current_network").arg(link));
}

void MainWindow::refresh_signal(int ms)
{
    static int timeouts = 0;
    if (ms < 3000) {
        timeouts = 0;
    } else {
        QLOG_INFO() << "Ping " + connectionInfo->hubIPAddress() + " timeout. ";
        if (++timeouts > 1) {
            QLOG_INFO() << "Post ping timeout record...";
            timeouts = 0;
        }
    }
    const char* picture = ms <= 50 ? ":/res/ic_signal_green.png"
                          : ms <= 120 ? ":/res/ic_signal_yellow.png"
                                      : ":/res/ic_signal_red.png";
    ui->label_signal->setStyleSheet(QStringLiteral("border-image: url(%1);").arg(picture));
}

void MainWindow::onStreamSuccess()
{
}

void MainWindow::updateTVMirrorUI(bool support)
{
    ui->widget_5->setVisible(support);
    serverInfo->supportTVMirror = support;
}

void MainWindow::clear_errorlable(QString)
{
    ui->label_error->clear();
}

void MainWindow::textChangeEvent(QString name)
{
    const QString upper = name.toUpper();
    if (upper != name)
        ui->lineEdit->setText(upper);
}

void MainWindow::slotIPError()
{
    ui->lineEdit->setFocus();
}

void MainWindow::mainpagelineEditFocusChangeEvent(bool focus)
{
    if (focus)
        emit mainpageshowIPConnectHistorySignal(ui->lineEdit->text());
    else
        emit mainpagehideIPConnectHistorySignal();
}

void MainWindow::showIPConnectHistoryWidget(QString name)
{
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page == ui->alllistpage) {
        ipHistoryWidget->move(298, 530);
        ipHistoryWidget->showFiltered(name);
    } else if (page == ui->mainpage) {
        ipHistoryWidget->move(298, 520);
        ipHistoryWidget->showFiltered(name);
    } else if (ipHistoryWidget->isVisible()) {
        ipHistoryWidget->hide();
    }
}

void MainWindow::hideIPConnectHistoryWidget()
{
    if (ipHistoryWidget->isVisible())
        ipHistoryWidget->hide();
}

void MainWindow::on_btn_min_clicked()
{
    showMinimized();
}

void MainWindow::on_btn_close_clicked()
{
    close();
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        dragPosition = event->globalPos() - pos();
    }
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging && event->buttons() != Qt::NoButton)
        move(event->globalPos() - dragPosition);
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (ui->stackedWidget->currentWidget() == ui->mainpage
        && (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return))
        on_affirmBtn_clicked();
}

// ---- connecting ------------------------------------------------------------------------

void MainWindow::on_affirmBtn_clicked()
{
    const QString text = ui->lineEdit->text();
    if (text.isEmpty()) {
        ui->label_error->setText(tr("Input cannot be empty!"));
        return;
    }
    detectionIP(text);
}

void MainWindow::detectionIP(QString str)
{
    onlineWidget->fillEntryIfEmpty(str);
    if (ui->lineEdit->text().isEmpty())
        ui->lineEdit->setText(str);

    static const QRegularExpression ipAddress(
        QStringLiteral("\\A(?:%1)\\z").arg(QLatin1String(kIpPattern)));
    if (ipAddress.match(str).hasMatch()) {
        qDebug() << "is ip" << str;
        connectToAddress(str, QString());
        return;
    }
    if (str.size() == 8 || str.size() == 6) {
        // A pincode may be the receiver's password: only its length is written.
        qDebug() << "is pin code" << "(" << str.size() << "characters)";
        const QString ip = PincodeCodec().decode(str, RuntimeConfig().ipAddress());
        qDebug() << "ip " << ip;
        if (ip.isEmpty()) {
            // Nothing to connect to: no need to pause discovery or stop a running cast.
            showInputError();
            return;
        }
        connectToAddress(ip, str);
        return;
    }
    showInputError();
}

void MainWindow::showInputError()
{
    moveshowdialog(inputErrorDialog);
}

// Every way to a new receiver starts here: a running cast is stopped first (false: the
// connection waits for that), and nothing of the previous receiver's permissions carries over.
bool MainWindow::beginNewReceiver()
{
    pauseDiscovery();
    if (casts->isCasting()) {
        stopMirroring(true);
        return false;
    }
    serverInfo->resetPermissions();
    hideCastStateButtons();
    return true;
}

void MainWindow::connectToAddress(QString ip, QString code)
{
    if (!beginNewReceiver())
        return;
    serverInfo->ip = ip;
    serverInfo->pincode = code;
    doGetInforWork();
}

void MainWindow::showConnectingPage()
{
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page != ui->connectingpage && page != ui->connectedpage)
        attemptPage = page;
    ui->stackedWidget->setCurrentWidget(ui->connectingpage);
    // The waits that follow block the event loop: the page is painted and on screen first.
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::attemptFailed(bool showError)
{
    if (ui->stackedWidget->currentWidget() == ui->connectingpage)
        ui->stackedWidget->setCurrentWidget(attemptPage ? attemptPage : ui->mainpage);
    resumeDiscovery();
    if (showError)
        showInputError();
}

void MainWindow::doGetInforWork()
{
    const QString code = serverInfo->pincode;
    serverInfo->pincode.clear();

    showConnectingPage();
    // The connection stays open through the password step and the start of the
    // connection, as the receiver expects.
    CommandPortExchange exchange(serverInfo->ip);
    QString name;
    QString feature;
    const bool known = exchange.serverInfo(&name, &feature);
    if (exchange.lastResult() != CommandPortExchange::NotConnected) {
        qDebug() << "start get server info...";
    }
    if (!exchange.reply().isEmpty())
        qDebug() << exchange.reply();
    if (!known) {
        QLOG_DEBUG() << "no server information from" << serverInfo->ip;
        attemptFailed(true);
        return;
    }
    const bool needsPassword = isPasswordVersion(feature);
    qDebug() << "pincode " << "(" << code.size() << "characters)";
    // The history entry of this connection carries the name the receiver gave now, not
    // that of an earlier receiver.
    serverInfo->name = name;
    checkPasswordThenConnect(serverInfo->ip, !code.isEmpty(), name, needsPassword, code, feature);
    exchange.close();
}

void MainWindow::checkPasswordThenConnect(QString ip, bool hasCode, QString name,
                                          bool needsPassword, QString code, QString feature)
{
    if (!needsPassword) {
        startConnectDevices(ip, hasCode, name, needsPassword, feature);
        return;
    }
    passwordDialog->move(centerOnMainWindow(passwordDialog));
    const bool accepted = hasCode ? passwordDialog->checkPassWordByIp(ip, code)
                                  : passwordDialog->showDialogByIpAndName(ip, name);
    if (accepted) {
        startConnectDevices(ip, hasCode, name, needsPassword, feature);
        return;
    }
    QLOG_DEBUG() << "the receiver refused the password";
    attemptFailed(false);
}

void MainWindow::fillConnectionRecord(const QString& hubIp)
{
    RuntimeConfig config;
    ConnectionInfo& record = *connectionInfo;
    record.setClientAccount(getUserName());
    record.setClientIPAddress(config.ipAddress());
    record.setClientName(getLocalHostName());
    record.setClientMac(config.macAddress().remove(QLatin1Char(':')));
    record.setHubIPAddress(hubIp);
}

void MainWindow::startConnectDevices(QString ip, bool hasCode, QString name, bool,
                                     QString feature)
{
    if (!hasCode)
        IPConnectHistoryStore::instance()->addRecord(ip, name);
    ui->label_17->setText(ip);
    showReceiverName(name);
    fillConnectionRecord(ip);
    Proces_connect_messages(isRequestModelVersion(feature) ? CAST_CONNECT_REQUEST
                                                           : CAST_CONNECT_SUCCESS);
    useSecondPreview = isPreviewV2Version(feature);
    isWindowed = isWindowedVersion(feature);
    qDebug() << "iswindowed999" << isWindowed;
}

bool MainWindow::isRequestModelVersion(QString feature)
{
    bool ok = false;
    const int word = feature.toInt(&ok, 16);
    serverInfo->requestModel = ok && (word & kRequestModelMask);
    return serverInfo->requestModel;
}

void MainWindow::OnlineWidgetstartMirror(desktop_device* device)
{
    qDebug() << "OnlineWidgetstartMirror";
    if (!beginNewReceiver())
        return;
    ui->label_17->setText(device->ip);
    showReceiverName(device->name);
    isWindowed = isWindowedVersion(device->sn);
    qDebug() << "isWindowedbb" << isWindowed;
    // The listed receiver decides the preview window as a typed one does.
    useSecondPreview = isPreviewV2Version(device->sn);
    if (RecordCurrentDeviceData(device) == -1)
        return;
    Proces_connect_messages(isRequestModelVersion(device->sn) ? CAST_CONNECT_REQUEST
                                                              : CAST_CONNECT_SUCCESS);
}

int MainWindow::RecordCurrentDeviceData(desktop_device* device)
{
    fillConnectionRecord(device->ip);
    connectionInfo->setHubName(device->name);
    serverInfo->name = device->name;
    serverInfo->ip = device->ip;
    passwordDialog->move(centerOnMainWindow(passwordDialog));
    if (passwordDialog->showDialogByDevice(device) == 1)
        return 0;
    resumeDiscovery();
    return -1;
}

void MainWindow::setupMessenger()
{
    // A channel left from an earlier connection is ended before the next one starts.
    leaveReceiver();
    releaseMessenger();
    messenger = new Messenger(serverInfo->ip, this);
    connect(messenger, SIGNAL(Proces_connect_messages(short)), this,
            SLOT(Proces_connect_messages(short)));
    connect(this, SIGNAL(Send_connect_messages(short)), messenger,
            SLOT(Send_connect_messages(short)));
    connect(messenger, SIGNAL(Sendauthchoose(QString, QString)), this,
            SLOT(Dealauthchoose(QString, QString)));
    connect(deviceNameDialog, SIGNAL(Devicenamechange()), messenger, SLOT(Devicenamechange()));
    connect(messenger, &Messenger::confirmInvitateCastSignal, this,
            &MainWindow::confirmInvitateCastSlot);
    connect(messenger, &Messenger::signalIsSafeMode, this, &MainWindow::slotIsSafeMode);
    connect(messenger, &Messenger::signalRefuseTVMirror, this, &MainWindow::slotRefuseTVMirror);
    connectPreviewToMessenger();
    messenger->requestConnect();
}

void MainWindow::recordHistory()
{
    // The slot is chosen from what the settings file holds, not counted from 1 in each
    // run: a new run goes on after the entries of earlier runs instead of overwriting them.
    HistorySlots::write(HistorySlots::nextSlot(), serverInfo->ip, serverInfo->name,
                        QDateTime::currentDateTime());
    offlineHistoryWidget->reloadHistory();
    emit HistorylistChanger();
}

// ---- the connection state machine ------------------------------------------------------

void MainWindow::clearInput()
{
    onlineWidget->clearInput();
}

void MainWindow::applyReadySetting()
{
    ui->stackedWidget->setCurrentWidget(ui->connectedpage);
    ui->label_project_2->setText(tr("Ready to share"));
    ui->widget_19->show();
    ui->widget_25->hide();
    ui->widget_22->hide();
    ui->fileBtn->show();
}

void MainWindow::hideCastStateButtons()
{
    receiverStateShown.drop(kShownFullButton);
    receiverStateShown.drop(kShownExclusiveButton);
    hideFullButton();
    hideExclusiveButton();
}

void MainWindow::Proces_connect_messages(short messages)
{
    switch (messages) {
    case CAST_CONNECT_REQUEST:
        ui->stackedWidget->setCurrentWidget(ui->connectingpage);
        clearInput();
        // The channel's connect blocks for up to 4000 ms: the page is on screen first.
        repaint();
        setupMessenger();
        break;
    case CAST_CONNECT_SUCCESS:
        // Connected: from now on the receiver may cast its screen and sound back.
        ServedReceiver::serve(serverInfo->ip);
        if (casts->isCasting()) {
            QLOG_DEBUG() << "mirror is running,cancel update ui.";
            break;
        }
        applyReadySetting();
        clearInput();
        startNetworkMonitor();
        recordHistory();
        break;
    case CAST_CONNECT_FAIL:
        QLOG_DEBUG() << "case CAST_CONNECT_FAIL";
        if (reconnectUnderWay()) {
            // A restart that got in would cast to a receiver this window can no longer hear
            // or stop: the reconnect ends now, as when it is given up (the cast silenced, the
            // main page), rather than when its attempts run out, which one that succeeds
            // never does.
            QLOG_INFO() << "the control channel was lost during a reconnect: the reconnect ends";
            failedDuringReconnect = true;
            cancelReconnectEvent();
            break;
        }
        ui->stackedWidget->setCurrentWidget(ui->mainpage);
        clearInput();
        closePreviewIfVisible();
        stopMirroring(true);
        ui->fileBtn->hide();
        break;
    case CAST_DIS_CONNECT:
        QLOG_DEBUG() << "case CAST_DIS_CONNECT";
        ui->stackedWidget->setCurrentWidget(ui->mainpage);
        clearInput();
        ui->widget_22->show();
        ui->fileBtn->hide();
        closePreviewIfVisible();
        // The connection is gone: no reconnect of it may go on (stopMirroring ends it).
        stopMirroring(true);
        failedDuringReconnect = false;
        break;
    case CAST_ASK_DISCAST:
        if (receiverCommandTrace.take()) {
            QLOG_DEBUG() << "case CAST_ASK_DISCAST";
        }
        // Each stop is acted on at once, in order, the cast silenced first; what it shows (the
        // ready page, an empty entry) costs nothing when it shows already, and the activation
        // is asked for once per turn. A start kept for the end of a cast step came before it
        // and is void, and a reconnect under way (its wait, its countdown, a restarted
        // session) ends with it: the user or the room said stop.
        endReconnect();
        stopCastShowReady();
        break;
    case CAST_ASK_MIRROR:
        if (receiverCommandTrace.take()) {
            QLOG_DEBUG() << "case CAST_ASK_MIRROR";
        }
        openPreview();
        break;
    default:
        // Casting (4, 13, 14) and the file offer (12); the other codes do nothing.
        castConnectMessage(messages);
        break;
    }
}

// What a receiver line changes is stored at once, so that every decision reads the latest
// state. What the window shows of it is kept apart: of the requests in one turn of the event
// loop (a read of the channel may hold thousands of lines) only the last one per widget is
// shown, once, at the end of the turn (receiverStateShown). Nothing is painted within a turn,
// so the screen shows the same as when each line was shown. Per key:
// - "name": stored; the name label shows the last name of the turn.
// - "castState": stored; the full-screen button (with its caption) and the exclusive button
//   (with its caption and tool tip) each show the last request that concerned it: 1 offers
//   both, 2 changes only the full-screen one (Restore), 3 only the exclusive one (Allow
//   Others), any other value hides both. Drawn as they already are, they are left alone.
// - "castMode", "multiScreen": stored; the buttons read them when pressed.
// - "mirrorMode": stored; 0 while a preview runs stops it and shows the message at once, in
//   order with the other events (once stopped, the next 0 finds nothing to do); 2 makes the
//   next preview watch-only.
// A new receiver (beginNewReceiver, showReceiverName) drops what is pending of the last one.
void MainWindow::Dealauthchoose(QString str, QString mode)
{
    if (receiverStateTrace.take())
        qDebug() << "Dealauthchoose " << str << LogBudget::shortened(mode);
    if (str == QLatin1String("name")) {
        serverInfo->name = mode;
        receiverStateShown.post(kShownName, [this, mode] { showReceiverName(mode); });
    } else if (str == QLatin1String("castMode")) {
        serverInfo->castMode = mode.toInt();
    } else if (str == QLatin1String("multiScreen")) {
        serverInfo->multiScreen = mode.toInt();
    } else if (str == QLatin1String("mirrorMode")) {
        serverInfo->mirrorMode = mode.toInt();
        if (serverInfo->mirrorMode == 0) {
            if (currentPreview && currentPreview->isPreviewing()) {
                featureDisabledDialog->showMessagePage(tr("Server has disabled this feature!"),
                                                       QString());
                currentPreview->stopPreview();
            }
        } else if (serverInfo->mirrorMode == 2) {
            qDebug("MIRROR_AUTH_MODE WATCH is %d ", 2);
        }
    } else if (str == QLatin1String("castState")) {
        serverInfo->castState = mode.toInt();
        showCastState(serverInfo->castState);
    }
}

void MainWindow::showReceiverName(const QString& name)
{
    receiverStateShown.drop(kShownName);
    // Measuring a long name to elide it is the costly part: only a new name is shown.
    if (ui->label_14->fullText() != name)
        ui->label_14->setText(name);
}

void MainWindow::showCastState(int castState)
{
    switch (castState) {
    case 1:
        receiverStateShown.post(kShownFullButton, [this] {
            showFullButton(tr("fullscreen"), QStringLiteral(":/res/full_normal.png"),
                           QStringLiteral(":/res/full_normal_pressed.png"));
        });
        receiverStateShown.post(kShownExclusiveButton, [this] {
            showExclusiveButton(tr("exclusive"), QStringLiteral(":/res/Screenlock_narmal.png"),
                                QStringLiteral(":/res/Screenlock_pressed.png"), tr("str_lock_cast"));
        });
        break;
    case 2:
        receiverStateShown.post(kShownFullButton, [this] {
            showFullButton(tr("Restore"), QStringLiteral(":/res/full_pressed.png"),
                           QStringLiteral(":/res/full_btn_pressed.png"));
        });
        break;
    case 3:
        receiverStateShown.post(kShownExclusiveButton, [this] {
            showExclusiveButton(tr("str_unexclusive"), QStringLiteral(":/res/Screenunlock_narmal.png"),
                                QStringLiteral(":/res/Screenunlock_pressed.png"), tr("str_unlock_cast"));
        });
        break;
    default:
        receiverStateShown.post(kShownFullButton, [this] { hideFullButton(); });
        receiverStateShown.post(kShownExclusiveButton, [this] { hideExclusiveButton(); });
        break;
    }
}

// The receiver's cast state shows in the full-screen and exclusive buttons: a caption and
// the pictures (resource paths, normal and under the pointer) of the state it leads to.
void MainWindow::showFullButton(const QString& caption, const QString& image, const QString& hoverImage)
{
    ui->fullBtn->show();
    ui->label_19->show();
    ui->label_19->setText(caption);
    setStyleSheetOnChange(ui->fullBtn, buttonImages(QStringLiteral("fullBtn"), image, hoverImage));
}

void MainWindow::showExclusiveButton(const QString& caption, const QString& image, const QString& hoverImage,
                                     const QString& toolTip)
{
    ui->exclusiveBtn->show();
    ui->label_22->show();
    ui->label_22->setText(caption);
    setStyleSheetOnChange(ui->exclusiveBtn, buttonImages(QStringLiteral("exclusiveBtn"), image, hoverImage));
    if (ui->exclusiveBtn->toolTip() != toolTip)
        ui->exclusiveBtn->setToolTip(toolTip);
}

void MainWindow::hideFullButton()
{
    ui->fullBtn->hide();
    ui->label_19->hide();
}

void MainWindow::hideExclusiveButton()
{
    ui->exclusiveBtn->hide();
    ui->label_22->hide();
}

QString MainWindow::buttonImages(const QString& button, const QString& image, const QString& hoverImage)
{
    return QStringLiteral("QPushButton#%1{border-image: url(%2);}"
                          "QPushButton#%1:hover{border-image: url(%3);}")
        .arg(button, image, hoverImage);
}

void MainWindow::confirmInvitateCastSlot()
{
    Proces_connect_messages(CAST_ASK_CAST);
}

void MainWindow::slotIsSafeMode(bool isSafeMode)
{
    safeMode = isSafeMode;
    if (receiverStateTrace.take())
        qDebug() << "issafemode" << isSafeMode;
}

void MainWindow::slotRefuseTVMirror()
{
    closePreviewIfVisible();
}

void MainWindow::on_DisconnectBtn_clicked()
{
    if (serverInfo->requestModel && messenger) {
        emit Send_connect_messages(CAST_DIS_CONNECT);
        return;
    }
    Proces_connect_messages(CAST_DIS_CONNECT);
    if (!serverInfo->ip.isEmpty())
        saybaybay->setIp(serverInfo->ip);
}

// A stop of the cast brings the window back: the restore at once, in order with what may
// minimise it again; the activation once per turn, and not while the window is active
// (WindowActivation).
void MainWindow::bringToFront()
{
    if (isMinimized())
        setWindowState(Qt::WindowNoState);
    activation->request();
}

void MainWindow::closePreviewIfVisible()
{
    if (currentPreview && currentPreview->isPreviewing())
        currentPreview->stopPreview();
}

void MainWindow::leaveReceiver()
{
    // The connection ends (or the next one starts): the mirror receiver drops what the
    // receiver still sends it within about a second, and the offered file is withdrawn.
    ServedReceiver::serveNone();
    withdrawFileOffer();
}

void MainWindow::releaseMessenger()
{
    if (!messenger)
        return;
    Messenger* ending = messenger;
    messenger = nullptr;
    // Nothing the ending channel still reports may move this window.
    disconnect(ending, nullptr, this, nullptr);
    disconnect(this, nullptr, ending, nullptr);
    disconnect(deviceNameDialog, nullptr, ending, nullptr);
    // Heartbeat off and an orderly close; the object goes once the loop runs again, not
    // while one of its own signals is still being handled.
    ending->sendDissocketconnect();
    endingMessengers.removeAll(QPointer<Messenger>());
    endingMessengers.append(ending);
    ending->deleteLater();
}

void MainWindow::stopCastShowReady()
{
    casts->stop();
    bringToFront();
    applyReadySetting();
    clearInput();
}

void MainWindow::stopMirroring(bool dropMessenger)
{
    // The cast is silenced first; a start kept for the end of a cast step came before this
    // stop and is void, and so is a reconnect under way.
    casts->stop();
    endReconnect();
    bringToFront();
    QMutexLocker locker(&windowMutex);
    stopNetWorkMonitor();
    if (isWayland)
        emit changeRequestShareStatusSignal(false, 0);
    if (dropMessenger) {
        leaveReceiver();
        releaseMessenger();
    }
    if (m_stateManager) {
        delete m_stateManager;
        m_stateManager = nullptr;
        QLOG_DEBUG() << " delete  m_stateManager over";
    }
    resumeDiscovery();
}

void MainWindow::startNetworkMonitor()
{
    QLOG_INFO() << "startNetworkMonitor";
}

void MainWindow::stopNetWorkMonitor()
{
    QLOG_INFO() << "stopNetWorkMonitor";
}
