/*
 * Counts the restarts of a cast in a small window and paints that window's panel and shadow by
 * hand. Each addAttempt() raises the count and shows it, until the call past the limit ends the
 * countdown as the cancel button does: the window is hidden and the state cleared first, and the
 * signal goes out last, so its receivers find the countdown over. Size, layout margins and
 * painting all depend on shadowShown and change together in setShadowShown().
 */
#include "dialogreconnect.h"
#include "ui_dialogreconnect.h"

#include "common.h"
#include "compositingwatch.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace {

const int kMaxReconnectCount = 10;
// The panel the form is drawn for, the screen share it takes on wide screens, and the
// shadow around it.
const int kBasePanelWidth = 350;
const int kBasePanelHeight = 200;
const double kScreenWidthShare = 0.182;
const int kShadow = 10;
const int kBaseFontPixels = 16;
// The edge of the panel where no shadow can be drawn.
const QColor kBorder(204, 204, 204);

} // namespace

DialogReconnect::Geometry DialogReconnect::geometryForScreenWidth(int screenWidth)
{
    // On a 1920-pixel screen the share is 349.44, so the panel stays 350 and the window is 370 x
    // 220 with 16-pixel text. On 2560 the panel is 465, the window 485 x 285 and the text 21
    // pixels.
    const double scaled = screenWidth * kScreenWidthShare;
    const int panel = scaled > kBasePanelWidth ? int(scaled) : kBasePanelWidth;
    Geometry geometry;
    geometry.size = QSize(panel + 2 * kShadow, panel * kBasePanelHeight / kBasePanelWidth + 2 * kShadow);
    geometry.fontPixels = int(float(panel / double(kBasePanelWidth)) * kBaseFontPixels);
    return geometry;
}

DialogReconnect::DialogReconnect(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DialogReconnect)
    , reconnectCount(0)
    , reconnecting(false)
    , maxReconnectCount(kMaxReconnectCount)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint);
    // The panel and its shadow are painted here; the corners stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, the width 0 gives the base size.
    const Geometry geometry = geometryForScreenWidth(screen ? screen->geometry().width() : 0);
    resize(geometry.size);
    setFontPixelSize(ui->label_request_msg, geometry.fontPixels, QFont::Normal);
    setFontPixelSize(ui->btn_cancel_request, geometry.fontPixels, QFont::Normal);

    CompositingWatch* compositing = CompositingWatch::instance();
    connect(compositing, &CompositingWatch::compositingChanged, this, &DialogReconnect::setShadowShown);
    // Has to follow the resize: shadowShown starts true, which matches the size just set, so this
    // call takes 20 pixels off each dimension only where nothing composites.
    setShadowShown(compositing->isCompositing());
}

DialogReconnect::~DialogReconnect()
{
    delete ui;
}

void DialogReconnect::addAttempt()
{
    ++reconnectCount;
    // Attempts 1 to 10 are shown; the eleventh ends the countdown.
    if (reconnectCount > maxReconnectCount) {
        stopReconnect();
        reconnecting = false;
        emit reconnectCancelSignal();
        return;
    }
    ui->label_request_msg->setText(
        tr("ReconnectingTip01").arg(reconnectCount).arg(maxReconnectCount));
    if (isHidden()) {
        // Modality has to be set while the dialog is hidden; on a visible one it takes no effect
        // until the next show.
        setModal(true);
        show();
    }
}

void DialogReconnect::stopReconnect()
{
    reject();
    reconnectCount = 0;
    reconnecting = false;
}

void DialogReconnect::setReconnecting(bool value)
{
    reconnecting = value;
    reconnectCount = 0;
}

bool DialogReconnect::isReconnecting() const
{
    return reconnecting;
}

void DialogReconnect::on_btn_cancel_request_clicked()
{
    stopReconnect();
    reconnecting = false;
    emit reconnectCancelSignal();
}

void DialogReconnect::setShadowShown(bool shown)
{
    // The size below changes by a difference, so a repeated value would shrink or grow the window
    // once more.
    if (shown == shadowShown)
        return;
    shadowShown = shown;
    const int margin = shown ? kShadow : 0;
    ui->horizontalLayout->setContentsMargins(margin, 0, margin, 0);
    ui->verticalLayout->setContentsMargins(0, margin, 0, margin);
    const int change = shown ? 2 * kShadow : -2 * kShadow;
    resizeAroundCentre(this, size() + QSize(change, change));
    update();
}

bool DialogReconnect::isShadowShown() const
{
    return shadowShown;
}

void DialogReconnect::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    if (!shadowShown) {
        painter.fillRect(rect(), Qt::white);
        painter.setPen(kBorder);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the
        // -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(kShadow, kShadow, width() - 2 * kShadow, height() - 2 * kShadow), Qt::white);
    // A soft shadow: ten outlines, fading outwards.
    for (int i = 0; i < kShadow; ++i) {
        QColor color(0, 0, 0);
        // Alpha falls from 15 at the panel's edge (inset 10) to 1 at inset 1.
        color.setAlpha(int(15 - 1.5 * i));
        painter.setPen(color);
        const int inset = kShadow - i;
        painter.drawRect(inset, inset, width() - 2 * inset, height() - 2 * inset);
    }
}
