/*
 * Shows the stored name in an edit field; OK or Enter stores the text, emits the change signal and
 * closes. Cancel and the close button leave the stored name alone. The window is frameless, so the
 * mouse handlers do the dragging.
 */
#include "devicename.h"
#include "ui_devicename.h"

#include "common.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

const int kMaxNameLength = 13;

} // namespace

// Kept outside the namespace above because Q_INIT_RESOURCE cannot be used inside one.
static void initDialogResources()
{
    Q_INIT_RESOURCE(res);
}

devicename::devicename(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::devicename)
    , dragging(false)
{
    initDialogResources();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->setupUi(this);
    setFixedSize(size());
    ui->lineEdit->setText(getClientName());
    // Also cuts text already set: a stored name of 20 characters shows its first 13, and OK would
    // store those.
    ui->lineEdit->setMaxLength(kMaxNameLength);
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &devicename::clear_errorlable);
}

devicename::~devicename()
{
    delete ui;
}

void devicename::refreshName()
{
    ui->lineEdit->setText(getClientName());
    ui->lineEdit->setFocus();
}

void devicename::on_butok_clicked()
{
    const QString name = ui->lineEdit->text();
    if (name.length() < 1) {
        ui->label_error->setText(tr("Input cannot be empty!"));
        ui->lineEdit->setFocus();
        return;
    }
    setIniClientName(name);
    // Emitted after storing, so a directly connected slot that reads the name gets the new one.
    emit Devicenamechange();
    close();
}

void devicename::on_butcancel_clicked()
{
    ui->lineEdit->setFocus();
    ui->label_error->clear();
    close();
}

void devicename::on_btn_dev_close_clicked()
{
    ui->label_error->clear();
    close();
}

void devicename::clear_errorlable(const QString&)
{
    ui->label_error->clear();
}

void devicename::keyPressEvent(QKeyEvent* event)
{
    // Escape and every other key stay with the dialog: only a confirmed name closes it.
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return)
        on_butok_clicked();
}

void devicename::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        // Press at (500, 400) with the window at (450, 380) keeps (50, 20); a move to (510, 400)
        // puts the window at (460, 380).
        dragPosition = event->globalPos() - pos();
        event->accept();
    }
}

void devicename::mouseMoveEvent(QMouseEvent* event)
{
    // dragging stays set after the release, so the button test is what ends the drag.
    if (dragging && event->buttons() != Qt::NoButton) {
        move(event->globalPos() - dragPosition);
        event->accept();
    }
}
