/*
 * Shows a frameless dialog built from its generated form and passes mouse events to shared drag
 * helpers, together with the dialog's own drag state.
 */
#include "groupdialog.h"
#include "ui_groupdialog.h"

#include "dialogpictures.h"
#include "dialogdrag.h"

GroupDialog::GroupDialog(QWidget* parent)
    : QDialog(parent)
    , dragging(false)
    , ui(new Ui::GroupDialog)
{
    initDialogPictures();
    ui->setupUi(this);
    // A frameless window has no title bar to move it by, hence the mouse handlers.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

GroupDialog::~GroupDialog()
{
    delete ui;
}

void GroupDialog::on_closeBtn_clicked()
{
    close();
}

void GroupDialog::mousePressEvent(QMouseEvent* event)
{
    dialogDragPress(this, event, dragging, dragOffset);
}

void GroupDialog::mouseMoveEvent(QMouseEvent* event)
{
    dialogDragMove(this, event, dragging, dragOffset);
}
