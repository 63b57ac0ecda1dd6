/*
 * Counts reconnect attempts and shows the number in a dialog that addAttempt() opens and
 * stopReconnect() closes; the button and the passed limit both end in stopReconnect().
 */
#include "connectingdialog.h"
#include "ui_connectingdialog.h"

#include "dialogpictures.h"

namespace {

const int kMaxAttempts = 20;

} // namespace

ConnectingDialog::ConnectingDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ConnectingDialog)
    , reconnectCount(0)
    , reconnecting(false)
{
    initDialogPictures();
    ui->setupUi(this);
    ui->label_title->setText(tr("Reconnecting"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    ui->label_middle->setWordWrap(true);
}

ConnectingDialog::~ConnectingDialog()
{
    delete ui;
}

void ConnectingDialog::addAttempt()
{
    reconnectCount += 1;
    // Attempts 1 to 20 are shown; the 21st closes the dialog, and as the counter then goes back to
    // 0 the next call shows 1 again.
    if (reconnectCount > kMaxAttempts) {
        stopReconnect();
        reconnecting = false;
        return;
    }
    // Set before exec(), which blocks; while the dialog is open, further calls come from inside
    // its event loop and just change the text.
    ui->label_middle->setText(tr("ReconnectingTip01").arg(reconnectCount).arg(kMaxAttempts));
    if (isHidden())
        exec();
}

void ConnectingDialog::stopReconnect()
{
    reject();
    reconnectCount = 0;
    reconnecting = false;
}

void ConnectingDialog::setReconnecting(bool value)
{
    reconnecting = value;
    reconnectCount = 0;
}

bool ConnectingDialog::isReconnecting() const
{
    return reconnecting;
}

void ConnectingDialog::on_btn_ok_clicked()
{
    stopReconnect();
    reconnecting = false;
}
