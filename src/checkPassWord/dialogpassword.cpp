/*
 * Asks for a receiver's password in a modal dialog and checks the code over the command port. The
 * showDialog functions choose the target, either an address or a device record, and block in
 * exec() until the dialog closes. Confirming a code shows the loading page and queues doWork(),
 * whose verdict comes back through SignalNotifyStatus to changeLayoutStatus(), which either
 * accepts the dialog or shows the lock page. checkPassWordByIp() runs the same check with no
 * dialog. Both ways share the stored code and the useTypedIp switch, so these must be set before
 * runCheck() runs.
 */
#include "dialogpassword.h"
#include "ui_dialogpassword.h"

#include "commandportexchange.h"
#include "common.h"
#include "desktop_device.h"
#include "elidedlabel.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QScreen>

namespace {

// These are indices into stackedWidget, so they have to match the order of the pages in the form.
enum Page { PageInput = 0, PageLoading = 1, PageError = 2, PageLock = 3 };

const int kConnectMs = 4000;
const int kReplyMs = 4000;
const int kBaseWidth = 300;
const int kBaseHeight = 200;
const qreal kScreenShare = 0.156;
const int kTextPixels = 18;
const int kButtonPixels = 16;
const int kMaxCodeLength = 8;

void setPixelSize(QWidget* widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    widget->setFont(font);
}

// Handed to exchange.run() and applied again to the final reply in runCheck(), so both use one
// test.
bool isAccepted(const QByteArray& reply)
{
    return ServerTextCommand::isPasswordAccepted(reply);
}

} // namespace

DialogPassword::DialogPassword(QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogPassword)
{
    // Registers the resources before setupUi(), so that whatever the form loads from them can be
    // found.
    Q_INIT_RESOURCE(checkpassword);
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    fitToScreen();
    setupInput();
    connect(this, &DialogPassword::SignalNotifyStatus, this, &DialogPassword::changeLayoutStatus);
    // textEdited fires only for the user's typing, so clearing the field in code leaves the error
    // text standing; textChanged fires for both.
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &DialogPassword::clear_errorlable);
    connect(ui->lineEdit, &QLineEdit::textChanged, this, &DialogPassword::textChangeEvent);
    hide();
}

DialogPassword::~DialogPassword()
{
    delete ui;
}

// Scales the dialog with the primary screen, never below the base width. A screen 1920 wide gives
// 299, so 300 stays; one 2560 wide gives 399 by 266, and factor 1.33 turns 18 pixel text into 23.
void DialogPassword::fitToScreen()
{
    int width = kBaseWidth;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int share = int(screen->geometry().width() * kScreenShare);
        if (share > width)
            width = share;
    }
    setFixedSize(width, width * kBaseHeight / kBaseWidth);
    const qreal factor = qreal(width) / kBaseWidth;
    for (QWidget* text : {static_cast<QWidget*>(ui->label_title), static_cast<QWidget*>(ui->lineEdit),
                          static_cast<QWidget*>(ui->label_loading), static_cast<QWidget*>(ui->label_error),
                          static_cast<QWidget*>(ui->label_error_tip)})
        setPixelSize(text, int(kTextPixels * factor));
    for (QWidget* button : {ui->btn_cancel, ui->btn_ok, ui->btn_cancel_2, ui->btn_retry})
        setPixelSize(button, int(kButtonPixels * factor));
}

void DialogPassword::setupInput()
{
    // An empty field counts as unfinished rather than invalid, so the user can clear it;
    // on_btn_ok_clicked() therefore tests for empty itself.
    validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[A-Za-z0-9]+$")), this);
    ui->lineEdit->setValidator(validator);
    ui->lineEdit->setMaxLength(kMaxCodeLength);
}

void DialogPassword::resetInputPage()
{
    ui->stackedWidget->setCurrentIndex(PageInput);
    ui->lineEdit->setValidator(validator);
}

bool DialogPassword::hasPasswordBit(const QString& sn) const
{
    return isPasswordVersion(sn);
}

// Empty when no address was typed and no device record is set, as after showDialogByDevice() has
// returned.
QString DialogPassword::receiverIp() const
{
    if (useTypedIp)
        return ip;
    return device ? device->ip : QString();
}

QString DialogPassword::titleNaming(const QString& name)
{
    // The receiver's name is cut so that the title stays on its one line: a long name
    // would otherwise wrap over the entry and the buttons of this fixed-size dialog.
    const QString title = tr("input %1 password");
    const int room = ElidedLabel::room(ui->label_title);
    const QFont font = ui->label_title->font();
    // Filling the title with an empty name measures its fixed part; the name gets the rest. With
    // 260 pixels of room and 180 of fixed text, it is cut to 80.
    return title.arg(ElidedLabel::elided(name, font, room - QFontMetrics(font).horizontalAdvance(title.arg(QString()))));
}

bool DialogPassword::showDialogByIpAndName(QString ip, QString name)
{
    ui->lineEdit->setFocus();
    useTypedIp = true;
    if (isVisible())
        return false;
    resetInputPage();
    this->ip = ip;
    ui->label_title->setText(name.isEmpty() ? tr("input password") : titleNaming(name));
    return exec() == QDialog::Accepted;
}

// Returns 1 when the code was accepted or the serial number says none is needed, and 0 on cancel
// or when the dialog is already open. The device must not be null.
int DialogPassword::showDialogByDevice(desktop_device* device)
{
    ui->lineEdit->setFocus();
    useTypedIp = false;
    if (isVisible())
        return 0;
    this->device = device;
    ui->label_title->setText(titleNaming(device->name));
    resetInputPage();
    int result = 1;
    if (hasPasswordBit(device->sn))
        result = exec() == QDialog::Accepted ? 1 : 0;
    // The record belongs to the caller and is valid only during this call.
    this->device = nullptr;
    return result;
}

// Blocks until the exchange is over. An empty code reuses the one stored last, whether by an
// earlier call or by the dialog.
bool DialogPassword::checkPassWordByIp(QString ip, QString code)
{
    useTypedIp = true;
    this->ip = ip;
    if (!code.isEmpty())
        this->code = code.trimmed();
    return doPincodeWork();
}

bool DialogPassword::showDialogByIp(QString ip)
{
    // Zero means no password is set, a negative value that no answer came, and a positive one that
    // the user has to be asked.
    const int answer = checkHavePSWord(ip);
    qDebug() << "5555" << answer;
    if (answer == 0)
        return true;
    // Not reachable: nothing was checked, so this is no permission to go on.
    if (answer < 0)
        return false;
    useTypedIp = true;
    if (isVisible())
        return false;
    resetInputPage();
    this->ip = ip;
    ui->label_title->setText(tr("input password"));
    return exec() == QDialog::Accepted;
}

int DialogPassword::checkHavePSWord(QString ip)
{
    CommandPortExchange exchange(ip);
    qDebug() << "start send password...";
    const int answer = exchange.passwordConfig();
    if (answer >= 0)
        qDebug() << "content" << QString::fromUtf8(exchange.reply());
    return answer;
}

void DialogPassword::showLockPage()
{
    ui->stackedWidget->setCurrentIndex(PageLock);
}

bool DialogPassword::runCheck()
{
    CommandPortExchange exchange(receiverIp());
    qDebug() << "start send password...";
    // Only a failed connection or an empty request ends the check here; after any other result, a
    // timeout included, the bytes received so far decide.
    const CommandPortExchange::Result result =
        exchange.run(ServerTextCommand::checkPassword(code), kConnectMs, kReplyMs, &isAccepted);
    if (result == CommandPortExchange::NotConnected || result == CommandPortExchange::NothingToSend)
        return false;
    qDebug() << QStringLiteral("ret: %1").arg(result == CommandPortExchange::Replied ? 1 : 0);
    // The reply may echo the code: only its size goes to the debug output.
    qDebug() << "reply bytes:" << exchange.reply().size();
    return isAccepted(exchange.reply());
}

void DialogPassword::doWork()
{
    if (runCheck()) {
        qDebug() << "emit  SignalNotifyStatus(PS_STATUS_OK);";
        emit SignalNotifyStatus(PS_STATUS_OK);
    } else {
        // A wrong code and a failed connection both end here, since runCheck() returns false for
        // either.
        emit SignalNotifyStatus(PS_STATUS_ERROR);
    }
}

bool DialogPassword::doPincodeWork()
{
    return runCheck();
}

void DialogPassword::changeLayoutStatus(int status)
{
    switch (status) {
    case PS_STATUS_CHECKING:
        ui->stackedWidget->setCurrentIndex(PageLoading);
        break;
    case PS_STATUS_OK:
        qDebug() << "PS_STATUS_OK";
        // Goes back to the input page before accept() ends exec(), so the dialog doesn't stay on
        // the loading page.
        ui->stackedWidget->setCurrentIndex(PageInput);
        accept();
        break;
    case PS_STATUS_ERROR:
        ui->stackedWidget->setCurrentIndex(PageLock);
        show();
        break;
    default:
        break;
    }
}

void DialogPassword::on_btn_ok_clicked()
{
    if (ui->lineEdit->text().isEmpty()) {
        ui->label_error_2->setText(tr("Input cannot be empty!"));
        return;
    }
    // The slot runs directly within this emit, so the loading page is current before the check is
    // queued, and keyPressEvent() then ignores a second Enter.
    emit SignalNotifyStatus(PS_STATUS_CHECKING);
    // Must be read before the field is cleared; doWork() runs later and sees only this copy.
    code = ui->lineEdit->text().trimmed();
    ui->lineEdit->clear();
    // Queued behind the loading page's repaint; runs inside this dialog's modal loop.
    QMetaObject::invokeMethod(this, &DialogPassword::doWork, Qt::QueuedConnection);
}

void DialogPassword::on_btn_cancel_clicked()
{
    ui->lineEdit->clear();
    ui->label_error_2->clear();
    reject();
}

void DialogPassword::on_btn_cancel_2_clicked()
{
    reject();
}

void DialogPassword::on_btn_retry_clicked()
{
    // The dialog stays open: exec() is still running and the caller keeps waiting for the next
    // attempt.
    resetInputPage();
}

void DialogPassword::on_pushButton_clicked()
{
    ui->stackedWidget->setCurrentIndex(PageInput);
    ui->lineEdit->setFocus();
}

void DialogPassword::clear_errorlable(const QString& /*text*/)
{
    ui->label_error_2->clear();
}

void DialogPassword::textChangeEvent(QString name)
{
    const QString upper = name.toUpper();
    // setText() triggers this slot again, and the comparison ends that: "ab1" becomes "AB1", which
    // the second call leaves alone.
    if (upper != name)
        ui->lineEdit->setText(upper);
}

void DialogPassword::keyPressEvent(QKeyEvent* event)
{
    // Key_Return is the main key and Key_Enter the one on the keypad. QDialog's own handler is not
    // called, so Enter presses no default button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && ui->stackedWidget->currentIndex() == PageInput)
        on_btn_ok_clicked();
    // Every other key, Escape included, is taken here and does nothing.
    event->accept();
}
