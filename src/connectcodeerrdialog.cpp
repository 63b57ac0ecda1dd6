#include "connectcodeerrdialog.h"
#include "ui_connectcodeerrdialog.h"

ConnectcodeerrDialog::ConnectcodeerrDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ConnectcodeerrDialog)
{
    ui->setupUi(this);
}

ConnectcodeerrDialog::~ConnectcodeerrDialog()
{
    delete ui;
}
