#include "desktop_preview.h"

#include "DrawBoard/previewdrawwidget.h"
#include "ImageLoader.h"
#include "QsLog.h"
#include "connectioninfo.h"
#include "desktop_eventhelper.h"
#include "desktop_preview_toolbar.h"
#include "dialogpublic.h"
#include "qlineeditmy.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const kNormalIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_normal.png);}";
const char* const kFullIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_fullscreen.png);}";

} // namespace

desktop_preview::desktop_preview(QWidget* parent, quint16 commandPort)
    : QWidget(parent)
    , owner(nullptr)
    , imageLoader(nullptr)
    , eventHelper(nullptr)
    , fullScreen(false)
    , touchAllowed(true)
    , messageDialog(nullptr)
    , commandPort(commandPort)
{
    if (objectName().isEmpty())
        setObjectName("desktop_preview");
    resize(400, 300);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    imageLabel = new QLabel(this);
    imageLabel->setObjectName("imageLabel");
    QFont font(QString::fromUtf8("微软雅黑"));
    font.setPointSize(30);
    font.setBold(true);
    font.setWeight(75);
    imageLabel->setFont(font);
    imageLabel->setScaledContents(true);
    // The picture is stretched to the window; its own size must not grow the window.
    imageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    imageLabel->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(imageLabel);
    setWindowTitle(QString());
    imageLabel->setText(tr("Loading..."));
    QMetaObject::connectSlotsByName(this);

    drawWidget = new PreviewDrawWidget(this);
    drawWidget->hideAndClear();

    resizeButton = new QPushButton(this);
    resizeButton->setObjectName("btn_resize");
    resizeButton->setFixedSize(32, 32);
    resizeButton->setStyleSheet(kNormalIcon);
    resizeButton->raise();
    resizeButton->setFocusPolicy(Qt::NoFocus);
    connect(resizeButton, SIGNAL(clicked(bool)), this, SLOT(toggleFullscreen()));

    sideButton = new QPushButton(this);
    sideButton->setObjectName("sideButton");
    sideButton->resize(45, 99);
    sideButton->setStyleSheet("background-color:transparent;border-image: url(:/res/preview/icon_arrow_left.png);");
    sideButton->move(width() - sideButton->width(), height() / 2 - sideButton->height() / 2);
    sideButton->setFocusPolicy(Qt::NoFocus);

    toolBar = new desktop_preview_toolbar(this);
    toolBar->resize(55, 270);
    toolBar->hide();

    hiddenPos = QPoint(width(), (height() - toolBar->height()) / 2);
    shownPos = QPoint(width() - toolBar->width(), (height() - toolBar->height()) / 2);
    showAnimation = new QPropertyAnimation(toolBar, "pos", this);
    showAnimation->setDuration(200);
    showAnimation->setEasingCurve(QEasingCurve::Linear);
    showAnimation->setStartValue(hiddenPos);
    showAnimation->setEndValue(shownPos);
    hideAnimation = new QPropertyAnimation(toolBar, "pos", this);
    hideAnimation->setDuration(200);
    hideAnimation->setEasingCurve(QEasingCurve::Linear);
    hideAnimation->setStartValue(shownPos);
    hideAnimation->setEndValue(hiddenPos);

    connect(sideButton, SIGNAL(clicked(bool)), this, SLOT(showToolBar()));
    connect(toolBar, SIGNAL(onMenuClicked(int)), this, SLOT(onMenuClicked(int)));
    connect(hideAnimation, SIGNAL(finished()), this, SLOT(showRightMenu()));

    inputEdit = new QLineEditmy(imageLabel);
    inputEdit->setObjectName("inputEdit");
    inputEdit->resize(1, 1);
    connect(inputEdit, SIGNAL(textChanged(QString)), this, SLOT(inputStringEvent(QString)));
    connect(inputEdit, SIGNAL(keyEvent(int)), this, SLOT(sendkeyEvent(int)));

    showNormalWindow();
}

desktop_preview::~desktop_preview()
{
    stopPreview();
    delete messageDialog;
}

void desktop_preview::showNormalWindow()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    const QSize screen = screens.isEmpty() ? QSize(1920, 1080) : screens.first()->size();
    const bool upright = connectionInfo->hubRotation() == 0;
    const int w = upright ? 960 : 540;
    const int h = upright ? 540 : 960;
    setGeometry((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
    qDebug() << "w " << w << "h " << h;
}

void desktop_preview::startPreview(QString ip, int port, QString name, bool flag)
{
    Q_UNUSED(flag)
    qDebug() << "startpreviewwwwwwwww";
    if (!imageLoader) {
        imageLoader = new ImageLoader(ip, port);
        connect(imageLoader, SIGNAL(imageLoadSuccess(QByteArray)), this, SLOT(updateImage(QByteArray)));
        imageLoader->start();
    }
    if (!eventHelper) {
        eventHelper = new desktop_eventhelper(ip, commandPort);
        eventHelper->start();
        if (!toolBar->isWatchOnly())
            drawWidget->setEventHelper(eventHelper);
    }
    // Shown normal and raised; a full-screen round trip here left the window full screen
    // under a window manager, which applies the two states asynchronously.
    showNormal();
    raise();
    activateWindow();
    if (name == ip) {
        inputEdit->hide();
    } else {
        inputEdit->setVisible(true);
        inputEdit->setFocus();
    }
    QLOG_DEBUG() << "desktop_preview startPreview";
}

void desktop_preview::updateImage(QByteArray data)
{
    if (!imageLoader)
        return;
    // Decoded with a size limit: the bytes come from the network.
    const QImage image = ImageLoader::decodeImage(data);
    if (image.isNull())
        return;
    imageLabel->setPixmap(QPixmap::fromImage(image));
}

void desktop_preview::imageLoadFailed()
{
    QLOG_DEBUG() << "LoadImage failed....";
}

void desktop_preview::closeButtonEvent(bool checked)
{
    Q_UNUSED(checked)
    close();
}

void desktop_preview::stopPreview()
{
    toolBar->setDrawing(false);
    if (imageLoader) {
        imageLoader->stop();
        delete imageLoader;
        imageLoader = nullptr;
    }
    if (eventHelper) {
        // The closing "CLEAR" and "DRAW" 0 go out in watch-only mode too.
        drawWidget->setEventHelper(eventHelper);
        drawWidget->closeDraw();
        // The sender writes "CLEAR" and "DRAW" 0 before it ends.
        eventHelper->stop();
        delete eventHelper;
        eventHelper = nullptr;
    }
    toolBar->setMenuChecked(16);
    hide();
    imageLabel->setText(tr("Loading..."));
    QLOG_DEBUG() << "desktop_preview stopPreview";
}

void desktop_preview::closeEvent(QCloseEvent* event)
{
    toolBar->setDrawing(false);
    stopPreview();
    event->ignore();
}

void desktop_preview::updateResizeButton()
{
    resizeButton->setStyleSheet(fullScreen ? kNormalIcon : kFullIcon);
    resizeButton->raise();
}

void desktop_preview::toggleFullscreen()
{
    if (fullScreen) {
        fullScreen = false;
        showNormal();
        QTimer::singleShot(100, this, SLOT(showNormalWindow()));
    } else {
        fullScreen = true;
        showFullScreen();
    }
    updateResizeButton();
}

void desktop_preview::resizeEvent(QResizeEvent* event)
{
    const int w = event->size().width();
    const int h = event->size().height();
    resizeButton->move(w - 42, 10);
    updateResizeButton();
    drawWidget->resize(w, h);
    drawWidget->clearCanvas();
    QLOG_DEBUG() << "Resize event..." << event->size();
    hiddenPos = QPoint(width(), (height() - toolBar->height()) / 2);
    shownPos = QPoint(width() - toolBar->width(), (height() - toolBar->height()) / 2);
    toolBar->move(shownPos);
    toolBar->hide();
    sideButton->move(width() - sideButton->width(), height() / 2 - sideButton->height() / 2);
    sideButton->show();
}

void desktop_preview::showToolBar()
{
    showAnimation->setStartValue(hiddenPos);
    showAnimation->setEndValue(shownPos);
    showAnimation->start();
    toolBar->show();
    hideRightMenu();
}

void desktop_preview::hideToolBar()
{
    hideAnimation->setStartValue(shownPos);
    hideAnimation->setEndValue(hiddenPos);
    hideAnimation->start();
}

void desktop_preview::showRightMenu()
{
    sideButton->show();
}

void desktop_preview::hideRightMenu()
{
    sideButton->hide();
}

void desktop_preview::showMessage(const QString& text)
{
    if (!messageDialog)
        messageDialog = new DialogPublic(nullptr);
    if (messageDialog->isVisible())
        messageDialog->reject();
    const QRect g = geometry();
    messageDialog->move(g.x() + (g.width() - messageDialog->width()) / 2,
        g.y() + (g.height() - messageDialog->height()) / 2);
    messageDialog->showRequestPage("Mirava", text);
}

void desktop_preview::onMenuClicked(int hint)
{
    QLOG_DEBUG() << "Menu clicked " << hint;
    switch (hint) {
    case 1:
        if (eventHelper && userInputAllowed())
            eventHelper->sendKeycodeEvent(4);
        break;
    case 2:
        if (eventHelper && userInputAllowed())
            eventHelper->sendKeycodeEvent(3);
        break;
    case 4:
        hideToolBar();
        break;
    case 8:
        if (!touchAllowed || !userInputAllowed()) {
            QLOG_DEBUG() << "touch is not able";
            showMessage(tr("Server has disabled this feature!"));
            toolBar->setMenuChecked(16);
        } else {
            drawWidget->show();
            drawWidget->raise();
            resizeButton->raise();
            if (eventHelper)
                eventHelper->sendDrawEvent(1);
        }
        break;
    case 16:
        drawWidget->hideAndClear();
        if (eventHelper)
            eventHelper->sendDrawEvent(0);
        break;
    case 20:
        drawWidget->clearCanvas();
        if (eventHelper && userInputAllowed())
            eventHelper->clearDraw();
        break;
    default:
        break;
    }
}

bool desktop_preview::userInputAllowed() const
{
    return !toolBar->isWatchOnly();
}

void desktop_preview::mousePressEvent(QMouseEvent* event)
{
    if (eventHelper && userInputAllowed())
        eventHelper->sendTouchPressEvent(this, event);
}

void desktop_preview::mouseReleaseEvent(QMouseEvent* event)
{
    if (eventHelper && userInputAllowed())
        eventHelper->sendTouchReleaseEvent(this, event);
}

void desktop_preview::mouseMoveEvent(QMouseEvent* event)
{
    if (eventHelper && userInputAllowed())
        eventHelper->sendTouchMoveEvent(this, event);
}

void desktop_preview::sendkeyEvent(int keycode)
{
    if (eventHelper && userInputAllowed())
        eventHelper->sendKeycodeEvent(keycode);
}

void desktop_preview::inputStringEvent(QString string)
{
    // Only the length: typed text may be a password on the receiver.
    qDebug() << "inputStringEvent" << string.size();
    if (!string.isEmpty() && eventHelper && userInputAllowed())
        eventHelper->sendInputContentEvent(string);
    if (!string.isEmpty())
        inputEdit->clear();
}

void desktop_preview::setTouchAllowed(int allowed)
{
    touchAllowed = allowed != 0;
}

void desktop_preview::setRotation(int degrees)
{
    Q_UNUSED(degrees)
}

void desktop_preview::setOptionValue(int value)
{
    Q_UNUSED(value)
}

void desktop_preview::setOwner(QWidget* owner)
{
    this->owner = owner;
}

bool desktop_preview::isPreviewing()
{
    return imageLoader != nullptr;
}

void desktop_preview::checkDrawPermission()
{
    if (!touchAllowed && drawWidget->isVisible()) {
        showMessage(tr("Server has disabled this feature!"));
        toolBar->setMenuChecked(16);
        onMenuClicked(16);
    }
}

void desktop_preview::showPreviewNormal()
{
    showNormal();
}

WId desktop_preview::previewWinId()
{
    return winId();
}

void desktop_preview::setDrawMode(int mode)
{
    qDebug() << "setDrawMode is " << mode;
    toolBar->setDrawMode(mode);
    // Watch only: the overlay keeps no way to the receiver, whatever reaches it.
    drawWidget->setEventHelper(toolBar->isWatchOnly() ? nullptr : eventHelper);
    if (mode == 1 && drawWidget->isVisible()) {
        toolBar->setMenuChecked(16);
        onMenuClicked(16);
    }
}
