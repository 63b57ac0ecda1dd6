/*
 * Drives a frameless dialog whose side cell changes with setState, while the mouse handlers share
 * one drag flag and offset through the dialogdrag helpers. The constructor picks no state, so
 * until the first setState call the cell looks as the form left it.
 */
#include "addonlinedevdialog.h"
#include "ui_addonlinedevdialog.h"

#include "dialogpictures.h"
#include "dialogdrag.h"

#include <QMovie>

AddOnlineDevDialog::AddOnlineDevDialog(QWidget* parent)
    : QDialog(parent)
    , dragging(false)
    , ui(new Ui::AddOnlineDevDialog)
    , seekMovie(nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    initDialogPictures();
    ui->setupUi(this);
}

AddOnlineDevDialog::~AddOnlineDevDialog()
{
    // Null until state 2 is first set. Stopping is enough here: the movie is the dialog's child,
    // so QObject's destructor deletes it after this body.
    if (seekMovie)
        seekMovie->stop();
    delete ui;
}

void AddOnlineDevDialog::setState(int state)
{
    switch (state) {
    case 1:
        ui->widget_3->hide();
        ui->widget_4->hide();
        break;
    case 2: {
        ui->widget_3->show();
        ui->widget_4->hide();
        // A second busy state replaces the animation; the old one goes with the dialog's
        // children rather than piling up.
        if (seekMovie) {
            seekMovie->stop();
            seekMovie->deleteLater();
        }
        seekMovie = new QMovie(QStringLiteral(":/res/seek.gif"), QByteArray(), this);
        // Takes the clear button's size at this moment; a later resize of the button does not
        // reach a running movie.
        seekMovie->setScaledSize(ui->pushButton_3->size());
        ui->label_2->setMovie(seekMovie);
        // A percentage: 100 plays at the file's own pace.
        seekMovie->setSpeed(100);
        seekMovie->start();
        break;
    }
    case 3:
        ui->widget_3->hide();
        ui->widget_4->show();
        break;
    default:
        break;
    }
}

void AddOnlineDevDialog::on_pushButton_3_clicked()
{
    ui->lineEdit->clear();
}

void AddOnlineDevDialog::on_pushButton_clicked()
{
    close();
}

void AddOnlineDevDialog::mousePressEvent(QMouseEvent* event)
{
    dialogDragPress(this, event, dragging, dragOffset);
}

void AddOnlineDevDialog::mouseMoveEvent(QMouseEvent* event)
{
    dialogDragMove(this, event, dragging, dragOffset);
}
