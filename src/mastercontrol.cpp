/*
 * Builds the frameless dialog from its generated form, gives its list one sample record, and turns
 * mouse presses and moves into window dragging through two helpers that share dragging and
 * dragOffset.
 */
#include "mastercontrol.h"
#include "ui_mastercontrol.h"

#include "dialogpictures.h"
#include "clientdata.h"
#include "dialogdrag.h"

Mastercontrol::Mastercontrol(QWidget* parent)
    : QDialog(parent)
    , dragging(false)
    , ui(new Ui::Mastercontrol)
{
    initDialogPictures();
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // A local object is enough, since AddDeviceList copies the record before it returns.
    ClientData sample;
    sample.name = QStringLiteral(" ddddddd");
    sample.ip = QStringLiteral("192.168.0.11");
    sample.osType = 2;
    sample.master = 3;
    ui->masterlistWidget->AddDeviceList(&sample);
}

Mastercontrol::~Mastercontrol()
{
    delete ui;
}

void Mastercontrol::on_closeBtn_clicked()
{
    close();
}

void Mastercontrol::mousePressEvent(QMouseEvent* event)
{
    dialogDragPress(this, event, dragging, dragOffset);
}

void Mastercontrol::mouseMoveEvent(QMouseEvent* event)
{
    dialogDragMove(this, event, dragging, dragOffset);
}
