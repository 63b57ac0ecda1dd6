/*
 * Shows a text with two buttons and gives the choice back as the dialog's result, Accepted or
 * Rejected.
 */
#include "custommessagebox.h"
#include "ui_custommessagebox.h"

#include "dialogpictures.h"

CustomMessageBox::CustomMessageBox(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CustomMessageBox)
{
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    initDialogPictures();
    ui->setupUi(this);
    ui->btnAllow->setText(tr("Allowed"));
    ui->btnDeny->setText(tr("Denyed"));
}

CustomMessageBox::~CustomMessageBox()
{
    delete ui;
}

void CustomMessageBox::setContent(const QString& text)
{
    // Tags in the text are shown as typed instead of being rendered, which automatic format
    // detection could do.
    ui->labelContent->setTextFormat(Qt::PlainText);
    ui->labelContent->setText(text);
}

void CustomMessageBox::on_btnAllow_clicked()
{
    accept();
}

void CustomMessageBox::on_btnDeny_clicked()
{
    reject();
}
