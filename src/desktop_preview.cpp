/*
 * Shows the receiver's screen in a window and passes the user's input back through a set of
 * controls. A start creates the decoder, the loader that feeds it and the event helper that the
 * controls send through; a stop takes them down in that order of dependency, loader before
 * decoder, and hides the window for reuse. Pictures travel from the loader's worker to the decoder
 * and then, by a queued notice, to the label. Non-null loader, decoder and helper pointers mark
 * what is running, so repeated starts and stops are harmless.
 */
#include "desktop_preview.h"

#include "ImageLoader.h"
#include "QsLog.h"
#include "connectioninfo.h"
#include "desktop_eventhelper.h"
#include "desktop_preview_controls.h"
#include "desktop_preview_toolbar.h"
#include "qlineeditmy.h"
#include "screenshotdecoder.h"
#include "windowactivation.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The button shows the state that a click leads to: this icon in full screen, the other one in a
// normal window.
const char* const kNormalIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_normal.png);}";
const char* const kFullIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_fullscreen.png);}";

} // namespace

// The controls must exist before the window is first shown, because resizeEvent uses them without
// a check.
desktop_preview::desktop_preview(QWidget* parent, quint16 commandPort)
    : QWidget(parent)
    , owner(nullptr)
    , imageLoader(nullptr)
    , imageDecoder(nullptr)
    , eventHelper(nullptr)
    , fullScreen(false)
    , commandPort(commandPort)
    , activation(new WindowActivation(this, WindowActivation::RaiseAndActivate))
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

    // The text is passed as a function, so tr() looks it up at each call instead of once here.
    controls = new desktop_preview_controls(this, [] { return tr("Server has disabled this feature!"); });
    controls->setResizeButtonStyle(kNormalIcon);

    // A one-pixel field holds the keyboard focus and collects typed text without covering the
    // picture.
    inputEdit = new QLineEditmy(imageLabel);
    inputEdit->setObjectName("inputEdit");
    inputEdit->resize(1, 1);
    connect(inputEdit, SIGNAL(textChanged(QString)), this, SLOT(inputStringEvent(QString)));
    connect(inputEdit, SIGNAL(keyEvent(int)), this, SLOT(sendkeyEvent(int)));

    showNormalWindow();
}

desktop_preview::~desktop_preview()
{
    // The child widgets that stopPreview touches are still alive here; QWidget deletes them only
    // after this body.
    stopPreview();
}

void desktop_preview::showNormalWindow()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    const QSize screen = screens.isEmpty() ? QSize(1920, 1080) : screens.first()->size();
    // On a 1920 x 1080 screen, rotation 0 gives 960 x 540 at (480, 270); any other rotation gives
    // 540 x 960 at (690, 60).
    const bool upright = connectionInfo->hubRotation() == 0;
    const int w = upright ? 960 : 540;
    const int h = upright ? 540 : 960;
    setGeometry((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
    qDebug() << "w " << w << "h " << h;
}

void desktop_preview::startPreview(QString ip, int port, QString name, bool flag)
{
    Q_UNUSED(flag)
    const bool trace = startTrace.take();
    if (trace)
        qDebug() << "startpreviewwwwwwwww";
    // While a loader exists, a further start keeps it, so a new ip or port takes effect only after
    // stopPreview.
    if (!imageLoader) {
        imageDecoder = new ScreenshotDecoder();
        // Resizes before this point found no decoder, so it is given the current size before it
        // starts.
        updatePictureSize(size());
        connect(imageDecoder, &ScreenshotDecoder::pictureReady, this, &desktop_preview::updateImage,
            Qt::QueuedConnection);
        imageDecoder->start();
        imageLoader = new ImageLoader(ip, port);
        // Direct: the hand-over only swaps the newest image in, on the loader's worker.
        connect(imageLoader, &ImageLoader::imageLoadSuccess, imageDecoder, &ScreenshotDecoder::offer,
            Qt::DirectConnection);
        imageLoader->start();
    }
    if (!eventHelper) {
        eventHelper = new desktop_eventhelper(ip, commandPort);
        eventHelper->start();
        controls->setEventHelper(eventHelper);
    }
    // Shown normal and raised; a full-screen round trip here left the window full screen
    // under a window manager, which applies the two states asynchronously. Shown again on an
    // open preview, it costs nothing but the window manager's answer, asked for once per turn.
    showNormal();
    activation->request();
    // A name equal to the address means no text entry; any other name shows the field and gives it
    // the focus.
    if (name == ip) {
        inputEdit->hide();
    } else {
        inputEdit->setVisible(true);
        inputEdit->setFocus();
    }
    if (trace) {
        QLOG_DEBUG() << "desktop_preview startPreview";
    }
}

void desktop_preview::updateImage()
{
    // A notice queued just before the preview stopped finds no decoder.
    if (!imageDecoder)
        return;
    const QImage picture = imageDecoder->takePicture();
    if (picture.isNull())
        return;
    QPixmap pixmap = QPixmap::fromImage(picture);
    // Marks the pixels as device pixels: at ratio 2, a 960 x 540 window gets a 1920 x 1080 picture
    // that still measures 960 x 540 in window units.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    imageLabel->setPixmap(pixmap);
}

void desktop_preview::updatePictureSize(QSize windowSize)
{
    // The label fills the window; pictures come at its size in device pixels.
    if (imageDecoder)
        imageDecoder->setTargetSize(windowSize * devicePixelRatioF());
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
    controls->toolBar()->setDrawing(false);
    if (imageLoader) {
        imageLoader->stop();
        delete imageLoader;
        imageLoader = nullptr;
    }
    // After the loader: nothing offers images any more.
    if (imageDecoder) {
        imageDecoder->stop();
        delete imageDecoder;
        imageDecoder = nullptr;
    }
    if (eventHelper) {
        // Runs while the controls still hold a live helper; their pointer is cleared once it is
        // deleted.
        controls->closeDraw();
        // The sender writes "CLEAR" and "DRAW" 0 before it ends.
        eventHelper->stop();
        delete eventHelper;
        eventHelper = nullptr;
        controls->setEventHelper(nullptr);
    }
    controls->toolBar()->setMenuChecked(16);
    hide();
    // Setting text drops the last picture, so the next start does not open with a stale one.
    imageLabel->setText(tr("Loading..."));
    QLOG_DEBUG() << "desktop_preview stopPreview";
}

void desktop_preview::closeEvent(QCloseEvent* event)
{
    controls->toolBar()->setDrawing(false);
    stopPreview();
    // stopPreview has already hidden the window; refusing the event keeps Qt from closing it, so
    // the object can be started again.
    event->ignore();
}

void desktop_preview::updateResizeButton()
{
    controls->setResizeButtonStyle(fullScreen ? kNormalIcon : kFullIcon);
}

void desktop_preview::toggleFullscreen()
{
    if (fullScreen) {
        fullScreen = false;
        showNormal();
        // The window manager leaves full screen asynchronously, so the centred default geometry is
        // set 100 ms later. A size the user chose earlier is not restored.
        QTimer::singleShot(100, this, SLOT(showNormalWindow()));
    } else {
        fullScreen = true;
        showFullScreen();
    }
    updateResizeButton();
}

void desktop_preview::resizeEvent(QResizeEvent* event)
{
    controls->layout(event->size().width(), event->size().height());
    updatePictureSize(event->size());
    updateResizeButton();
    QLOG_DEBUG() << "Resize event..." << event->size();
}

void desktop_preview::showToolBar()
{
    controls->showToolBar();
}

void desktop_preview::hideToolBar()
{
    controls->hideToolBar();
}

void desktop_preview::showRightMenu()
{
    controls->showRightMenu();
}

void desktop_preview::hideRightMenu()
{
    controls->hideRightMenu();
}

void desktop_preview::onMenuClicked(int hint)
{
    controls->onMenuClicked(hint);
}

// The label covers the window but ignores mouse events, so Qt hands them on to this widget in its
// own coordinates.
void desktop_preview::mousePressEvent(QMouseEvent* event)
{
    controls->touchPress(event);
}

void desktop_preview::mouseReleaseEvent(QMouseEvent* event)
{
    controls->touchRelease(event);
}

void desktop_preview::mouseMoveEvent(QMouseEvent* event)
{
    controls->touchMove(event);
}

void desktop_preview::sendkeyEvent(int keycode)
{
    controls->sendKey(keycode);
}

void desktop_preview::inputStringEvent(QString string)
{
    // Only the length: typed text may be a password on the receiver.
    qDebug() << "inputStringEvent" << string.size();
    controls->sendText(string);
    // Clearing makes each call carry only new text: without it, typing "a" then "b" would send "a"
    // then "ab". clear() emits textChanged again, and that nested call, with an empty string, ends
    // here.
    if (!string.isEmpty())
        inputEdit->clear();
}

void desktop_preview::setTouchAllowed(int allowed)
{
    controls->setTouchAllowed(allowed);
}

// The angle has no effect; showNormalWindow reads the orientation from connectionInfo.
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

// True from the start until stopPreview, even before a first picture has arrived.
bool desktop_preview::isPreviewing()
{
    return imageLoader != nullptr;
}

void desktop_preview::checkDrawPermission()
{
    controls->checkDrawPermission();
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
    // Draws on the same log budget as startPreview; the mode is applied whether or not it is
    // logged.
    if (startTrace.take())
        qDebug() << "setDrawMode is " << mode;
    controls->setDrawMode(mode);
}
