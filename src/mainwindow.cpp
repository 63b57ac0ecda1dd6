#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "QsLog.h"
#include "common.h"
#include "desktop_device.h"
#include "desktop_mdns.h"
#include "desktop_saybaybay.h"
#include "devicename.h"
#include "networkobserver.h"

#include <QIcon>
#include <QMovie>
#include <QMouseEvent>

// The pictures live in this library's resources; a static library's resources register
// only when something names them.
static void initWindowResources()
{
    Q_INIT_RESOURCE(res);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , isWayland(false)
    , dragging(false)
    , networkInfo(nullptr)
    , networkObserver(nullptr)
    , mdns(nullptr)
    , deviceNameDialog(nullptr)
    , saybaybay(nullptr)
{
    initWindowResources();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->mainpage);

    initWidgets();
    startDiscovery();

    setWindowIcon(QIcon(QStringLiteral(":/res/ic_logo.png")));
    isWayland = isWaylandSession();
    ui->widget_22->show();
}

MainWindow::~MainWindow()
{
    // The goodbye sender is never started, so its stop returns at once.
    saybaybay->stop();
    delete saybaybay;
    // Workers next: each deletion stops and joins its thread, so nothing is left running
    // when the window and the application go.
    delete mdns;
    delete networkObserver;
    delete deviceNameDialog;
    delete ui;
}

void MainWindow::initWidgets()
{
    networkInfo = new NetworkInfo(this);
    networkObserver = new NetworkObserver();
    connect(networkObserver, &NetworkObserver::networkStatusChangedSignal, this,
            &MainWindow::networkStatusChangedSlot);
    networkObserver->start(QThread::InheritPriority);

    deviceNameDialog = new devicename(this);
    initSettingsMenu();
    saybaybay = new Desktop_saybaybay();

    // The entry page's busy animation runs for the life of the window.
    auto* balloon = new QMovie(QStringLiteral(":/res/gif.gif"), QByteArray(), ui->balloon_label);
    ui->balloon_label->setMovie(balloon);
    balloon->setSpeed(100);
    balloon->start();

    // The form holds widgets for features this client does not offer (network name line,
    // guide, latency, cast source, master control, groups, volume) and the ones the
    // connection state shows later: all start hidden.
    const QList<QWidget*> hidden = {ui->label_6, ui->label_3, ui->pushButton_5, ui->label_2,
                                    ui->label_signal, ui->label_21, ui->comboBox_3, ui->widget_25,
                                    ui->fullBtn, ui->label_19, ui->exclusiveBtn, ui->label_22,
                                    ui->fileBtn, ui->masterBtn, ui->groupBtn, ui->audioBtn};
    for (QWidget* widget : hidden)
        widget->hide();
    ui->widget_19->show();
}

void MainWindow::startDiscovery()
{
    mdns = new desktop_mdns();
    connect(mdns, SIGNAL(notifyResults(void*)), this, SLOT(notifyResults(void*)));
    mdns->startSearch();
}

void MainWindow::firstRunCheck()
{
    if (!getFirstTimeRun())
        return;
    setIniClientName(getLocalHostName());
    setFirstTimeRun(0);
    deviceNameDialog->refreshName();
    moveshowdialog(deviceNameDialog);
}

void MainWindow::moveshowdialog(QWidget* dialog)
{
    const QRect window = geometry();
    const int x = window.x() + (width() - dialog->width()) / 2;
    const int y = window.y() + (height() - dialog->height()) / 2;
    dialog->move(x, y);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->move(x, y);
    QLOG_DEBUG() << "moveshowdialog" << x << y;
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

void MainWindow::notifyResults(void* data)
{
    QList<desktop_device>* devices = static_cast<QList<desktop_device>*>(data);
    if (!devices)
        return;
    ui->stackedWidget->setCurrentWidget(devices->isEmpty() ? ui->mainpage : ui->alllistpage);
    QLOG_DEBUG() << "notifyResults" << devices->size() << "receivers";
    delete devices;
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
