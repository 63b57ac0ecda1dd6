#include "clientname.h"
#include "ui_clientname.h"

#include "common.h"

#include <QDebug>
#include <QLayout>

#include <time.h>

qint64 monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

clientname::clientname(QWidget* parent, Clock clock)
    : QWidget(parent)
    , ui(new Ui::clientname)
    , clock(std::move(clock))
{
    ui->setupUi(this);
    // Names and addresses come from the network: shown as they are, never as markup.
    ui->client_name->setTextFormat(Qt::PlainText);
    ui->client_ip->setTextFormat(Qt::PlainText);
    ui->client_time->setTextFormat(Qt::PlainText);
}

clientname::~clientname()
{
    delete ui;
}

void clientname::setOnlineDevice(const desktop_device& d)
{
    setStyleSheetOnChange(this, QStringLiteral("background:rgba(255,255,255,1);"));
    device = d;
    ui->client_name->setText(d.name);
    ui->client_ip->setText(d.ip);
    ui->client_time->setText(QString());
    ui->client_connect->setText(tr("Connect"));
    ui->client_connect->setVisible(true);
    ui->off_line->setVisible(false);
    fitNameRoom();
}

void clientname::setOfflineDevice(const desktop_device& d)
{
    setStyleSheetOnChange(this, QStringLiteral("background:rgba(244,246,246,1);"));
    ui->client_name->setText(d.name);
    ui->client_ip->setText(d.ip);
    ui->client_time->setText(d.time);
    ui->off_line->setText(tr("offline"));
    ui->off_line->setVisible(true);
    ui->client_connect->setVisible(false);
    fitNameRoom();
}

void clientname::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitNameRoom();
}

void clientname::fitNameRoom()
{
    // What the row needs with the name down to an ellipsis, against what it has.
    ui->client_name->setWidestClaim(0);
    const int spare = qMax(width() - layout()->minimumSize().width(), 0);
    ui->client_name->setWidestClaim(ui->client_name->fontMetrics().horizontalAdvance(QChar(0x2026)) + spare);
}

void clientname::on_client_connect_clicked()
{
    qDebug() << "on_client_connect_clicked88";
    const qint64 now = clock();
    if (quint64(now - lastClickTime) <= 1000)
        return;
    emit ClickSingals(&device);
    // Clicks queued while the receivers ran are measured against the end of their work.
    lastClickTime = clock();
}
