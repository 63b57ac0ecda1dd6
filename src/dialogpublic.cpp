#include "dialogpublic.h"
#include "ui_dialogpublic.h"

#include "common.h"
#include "elidedlabel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

const int kPageInvite = 0;
const int kPageRequest = 1;
const int kPageMessage = 2;
const int kPageTimeoutMs = 10000;

// The form is drawn for 350 x 200; on wide screens it grows with the screen width.
const int kBaseWidth = 350;
const int kBaseHeight = 200;
const double kScreenWidthShare = 0.182;
const int kTitlePixels = 18;
const int kTextPixels = 16;

} // namespace

DialogPublic::DialogPublic(QWidget* parent)
    : QDialog(parent)
    , inviteTimer(new QTimer)
    , requestTimer(new QTimer)
    , ui(new Ui::DialogPublic)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    // A page gives the user its full ten seconds: a coarse timer may end up to 5 % early.
    inviteTimer->setTimerType(Qt::PreciseTimer);
    requestTimer->setTimerType(Qt::PreciseTimer);
    // Queued, so that a time-out firing while a button click is handled comes after it and
    // finds the page already answered.
    connect(inviteTimer, &QTimer::timeout, this, &DialogPublic::sendtitletimeout, Qt::QueuedConnection);
    connect(requestTimer, &QTimer::timeout, this, &DialogPublic::sendRequesttimeout, Qt::QueuedConnection);
    fitToScreen();
}

DialogPublic::~DialogPublic()
{
    delete inviteTimer;
    delete requestTimer;
    delete ui;
}

void DialogPublic::fitToScreen()
{
    int width = kBaseWidth;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const int scaled = int(screen->geometry().width() * kScreenWidthShare);
        if (scaled > width)
            width = scaled;
    }
    const int height = width * kBaseHeight / kBaseWidth;
    resize(width, height);

    const double factor = double(width) / kBaseWidth;
    for (QWidget* title : std::initializer_list<QWidget*>{ui->label_title, ui->label_request_title})
        setFontPixelSize(title, int(kTitlePixels * factor), QFont::Normal);
    for (QWidget* text : std::initializer_list<QWidget*>{ui->label_msg, ui->label_request_msg, ui->label_msg_msg,
                                                         ui->btn_cancel, ui->btn_ok, ui->btn_cancel_request,
                                                         ui->btn_OK_msg})
        setFontPixelSize(text, int(kTextPixels * factor), QFont::Normal);
}

// A receiver may send what shows a page many times a second. The page that is already on
// screen with the same texts stays as it is: no text set again, no hide and show (each a
// round with the window manager), so a repeat costs a few comparisons. What differs is
// changed in place.
bool DialogPublic::setPage(int index, QLabel* message, const QString& messageText, QLabel* title,
                           const QString& titleText)
{
    if (isModal() && ui->stackedWidget->currentIndex() == index && message->text() == messageText
        && title->text() == titleText)
        return false;
    ui->stackedWidget->setCurrentIndex(index);
    message->setText(messageText);
    title->setText(titleText);
    setModal(true);
    return true;
}

void DialogPublic::showPage(int index, QLabel* message, const QString& messageText, QLabel* title,
                            const QString& titleText)
{
    if (setPage(index, message, messageText, title, titleText) || !isShown())
        show();
}

bool DialogPublic::isShown() const
{
    switch (m_later) {
    case Later::Show:
        return true;
    case Later::Hide:
        return false;
    case Later::Nothing:
        break;
    }
    return isVisible();
}

void DialogPublic::setVisible(bool visible)
{
    // Shown or hidden now: what was asked for the end of the turn came before.
    m_later = Later::Nothing;
    QDialog::setVisible(visible);
}

// Each show and hide is a round with the window manager; a turn of the event loop that
// asks for many shows only the last of them.
void DialogPublic::askLater(Later what)
{
    m_later = what;
    if (m_laterPosted)
        return;
    m_laterPosted = true;
    QMetaObject::invokeMethod(this, &DialogPublic::doLater, Qt::QueuedConnection);
}

void DialogPublic::doLater()
{
    m_laterPosted = false;
    const bool shown = m_later == Later::Show;
    if (m_later == Later::Nothing || shown == isVisible()) {
        m_later = Later::Nothing;
        return;
    }
    setVisible(shown);
}

void DialogPublic::showInvitePage(QString title, QString message)
{
    ui->widget_dialog_title->hide();
    if (!inviteTimer->isActive())
        inviteTimer->start(kPageTimeoutMs);
    showPage(kPageInvite, ui->label_msg, message, ui->label_title, title);
}

QString DialogPublic::fitToInviteLine(const QString& text)
{
    const int room = ElidedLabel::room(ui->label_msg);
    return ElidedLabel::elided(text, ui->label_msg->font(), room);
}

void DialogPublic::setInviteButtonTexts()
{
    ui->btn_cancel->setText(tr("str_deny"));
    ui->btn_ok->setText(tr("str_accept"));
}

void DialogPublic::showRequestPage(QString title, QString message)
{
    if (!requestTimer->isActive())
        requestTimer->start(kPageTimeoutMs);
    showPage(kPageRequest, ui->label_request_msg, message, ui->label_request_title, title);
}

void DialogPublic::showMessagePage(QString message, QString title)
{
    showPage(kPageMessage, ui->label_msg_msg, message, ui->label_request_title_2, title);
}

void DialogPublic::showMessagePageLater(QString message, QString title)
{
    setPage(kPageMessage, ui->label_msg_msg, message, ui->label_request_title_2, title);
    askLater(Later::Show);
}

void DialogPublic::stopAndHide()
{
    requestTimer->stop();
    hide();
}

void DialogPublic::stopAndHideLater()
{
    // The wait is over at once: its time-out must not answer it.
    requestTimer->stop();
    askLater(Later::Hide);
}

void DialogPublic::stopAndClose()
{
    inviteTimer->stop();
    close();
}

void DialogPublic::on_btn_cancel_clicked()
{
    inviteTimer->stop();
    emit Sendmsg(0);
    hide();
}

void DialogPublic::on_btn_ok_clicked()
{
    inviteTimer->stop();
    emit Sendmsg(1);
    hide();
}

void DialogPublic::on_btn_cancel_request_clicked()
{
    requestTimer->stop();
    emit Sendmsg(0);
    hide();
}

void DialogPublic::sendRequesttimeout()
{
    // A time-out queued before the user answered (or before the reply arrived) must not
    // answer the page a second time.
    if (!requestTimer->isActive())
        return;
    requestTimer->stop();
    emit Sendmsg(2);
    hide();
}

void DialogPublic::sendtitletimeout()
{
    if (!inviteTimer->isActive())
        return;
    inviteTimer->stop();
    emit Sendmsg(2);
    hide();
}

void DialogPublic::on_btn_OK_msg_clicked()
{
    hide();
}
