/*
 * Wires the form's list and entry field to slots that pass user actions on as signals, while the
 * device calls go straight through to the list widget. Changed text reaches textChangeEvent(),
 * which brings it to upper case before it asks for the address history; text set by code takes the
 * same path as typing. The confirm button and the Enter keys share one slot, which emits the text
 * or shows an error.
 */
#include "onlinewidget.h"
#include "ui_onlinewidget.h"

#include <QDebug>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

OnlineWidget::OnlineWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::OnlineWidget)
    , historyToggle(true)
{
    ui->setupUi(this);
    ui->lineEdit_2->setPlaceholderText(tr("Please input pincode or IP"));
    // Fifteen characters are the length of the longest dotted IPv4 address, such as
    // 255.255.255.255. The line edit is the validator's parent and frees it.
    ui->lineEdit_2->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9.]{0,15}")), ui->lineEdit_2));
    ui->lineEdit_2->setMaxLength(15);

    connect(ui->listWidget, &Clientlistwidget::DeviceConnect, this, &OnlineWidget::startMirror);
    // textEdited comes only from the user's own editing, so text set by code leaves the error line
    // standing; textChanged below comes for both.
    connect(ui->lineEdit_2, &QLineEdit::textEdited, this, &OnlineWidget::clear_errorlable);
    connect(ui->lineEdit_2, &MyLineEdit::focusChangeSignal, this, &OnlineWidget::lineEditFocusChangeEvent);
    connect(ui->lineEdit_2, &QLineEdit::textChanged, this, &OnlineWidget::textChangeEvent);

    ui->listhistoryBtn->hide();
}

OnlineWidget::~OnlineWidget()
{
    ui->listWidget->clearAll();
    delete ui;
}

void OnlineWidget::addDeviceList(void* list)
{
    ui->listWidget->AddDeviceList(list);
}

void OnlineWidget::removeStaleDevices()
{
    ui->listWidget->removeStaleDevices();
}

bool OnlineWidget::hasDevices()
{
    return ui->listWidget->hasDevices();
}

QString OnlineWidget::findDeviceSn(QString ip)
{
    return ui->listWidget->isfindOnlineDevicebyip(ip);
}

void OnlineWidget::fillEntryIfEmpty(QString text)
{
    if (ui->lineEdit_2->text().isEmpty())
        ui->lineEdit_2->setText(text);
}

void OnlineWidget::clearInput()
{
    // Asked for on every stop of a cast, which a receiver may send thousands of times a
    // second: what is empty already is left alone (a label cleared again is laid out again).
    if (!ui->label_error->text().isEmpty())
        ui->label_error->clear();
    if (!ui->lineEdit_2->text().isEmpty())
        ui->lineEdit_2->clear();
}

void OnlineWidget::clearEntry()
{
    ui->lineEdit_2->clear();
}

void OnlineWidget::slotIPError()
{
    ui->lineEdit_2->setFocus();
}

void OnlineWidget::on_listhistoryBtn_clicked()
{
    // The flag starts true, so the first click emits 1, the second 0, and so on in turn.
    if (historyToggle) {
        ui->listhistoryBtn->setStyleSheet(QStringLiteral(
            "border-image: url(:/res/icons 3x/ic_list_expansion_pressed.png);height:34px;width:180px;"));
        emit onListhistoryBtn(1);
        historyToggle = false;
    } else {
        ui->listhistoryBtn->setStyleSheet(QStringLiteral(
            "height:34px;width:180px;border-image: url(:/res/icons 3x/ic_list_expansion_normal.png);"));
        emit onListhistoryBtn(0);
        historyToggle = true;
    }
}

void OnlineWidget::startMirror(desktop_device* device)
{
    qDebug() << "connectmirror";
    emit OnlineWidgetstartMirror(device);
}

void OnlineWidget::on_updateBtn_clicked()
{
    ui->listWidget->clearDevices();
}

void OnlineWidget::on_affirmBtn_1_clicked()
{
    const QString text = ui->lineEdit_2->text();
    if (!text.isEmpty()) {
        emit startMirrorbyip(text);
        return;
    }
    ui->label_error->setText(tr("Input cannot be empty!"));
}

void OnlineWidget::clear_errorlable(QString text)
{
    Q_UNUSED(text);
    ui->label_error->clear();
}

void OnlineWidget::lineEditFocusChangeEvent(bool focus)
{
    qDebug() << "lineEditFocusChangeEvent " << focus;
    if (focus)
        emit showIPConnectHistorySignal(ui->lineEdit_2->text());
    else
        emit hideIPConnectHistorySignal();
}

void OnlineWidget::textChangeEvent(QString name)
{
    // Typing ab12 gives AB12, which differs, so the field is rewritten and this slot runs again
    // inside setText(); digits and dots have no upper case, so an IPv4 address passes at once.
    const QString upper = name.toUpper();
    if (upper != name) {
        // The new text comes back here once more and is then passed on.
        ui->lineEdit_2->setText(upper);
        // Without this return the outer call would emit as well, after the inner one and with the
        // old lower-case text.
        return;
    }
    emit showIPConnectHistorySignal(name);
}

void OnlineWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return)
        on_affirmBtn_1_clicked();
}
