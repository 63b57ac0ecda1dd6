/*
 * Builds the dialog from its form, calling initDialogPictures before setupUi, and deletes the form
 * afterwards.
 */
#include "connectcodeerrdialog.h"
#include "ui_connectcodeerrdialog.h"

#include "dialogpictures.h"

ConnectcodeerrDialog::ConnectcodeerrDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ConnectcodeerrDialog)
{
    initDialogPictures();
    ui->setupUi(this);
}

ConnectcodeerrDialog::~ConnectcodeerrDialog()
{
    delete ui;
}
