/*
 * Hosts the stream's picture and keeps one command sender alive from startPreview to stopPreview.
 * Status numbers from the VideoPreview drive the rest: they show or hide the loading label, set
 * isPlaying, which decides whether the side arrow may open the toolbar, and on 4 end the preview.
 * Mouse, key and text events go to controls, which decides what is sent. Stopping hides the window
 * without destroying it, so the same object can serve one preview after another.
 */
#include "desktop_preview_v2.h"

#include "QsLog.h"
#include "VideoPreview.h"
#include "desktop_eventhelper.h"
#include "desktop_preview_controls.h"
#include "desktop_preview_toolbar.h"
#include "mylineedit.h"
#include "windowactivation.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <X11/Xlib.h>
#include <unistd.h>

namespace {

const char* const kNormalIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_normal.png);}";
const char* const kFullIcon = "QPushButton#btn_resize {border-image: url(:/res/preview/menu_fullscreen.png);}";

// Stands in for Xlib's default handler, which ends the process on a protocol error.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The size of the X screen on which the window holding the keyboard focus lies. With no
// focus window (PointerRoot or None, as on a bare X server) the display's default screen
// counts; without an X display, the toolkit's primary screen.
QSize focusScreenSize()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->size() : QSize(1920, 1080);
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Screen* screen = DefaultScreenOfDisplay(display);
    if (focus != None && focus != PointerRoot) {
        // A focus window that vanished meanwhile must not end the program.
        XErrorHandler previous = XSetErrorHandler(ignoreXError);
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, focus, &attributes) && attributes.screen)
            screen = attributes.screen;
        // Errors already on their way have to arrive while ignoreXError is installed, as the
        // handler is shared by the whole process.
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    // Read before the close: screen points into memory that belongs to display.
    const QSize size(WidthOfScreen(screen), HeightOfScreen(screen));
    XCloseDisplay(display);
    return size;
}

} // namespace

desktop_preview_v2::desktop_preview_v2(QWidget* parent, quint16 commandPort)
    : QWidget(parent)
    , reconnectEnabled(true)
    , isPlaying(false)
    , eventHelper(nullptr)
    , owner(nullptr)
    , fullScreen(false)
    , reconnectCount(0)
    , rotation(0)
    , commandPort(commandPort)
    , activation(new WindowActivation(this, WindowActivation::ActivateOnly))
{
    if (objectName().isEmpty())
        setObjectName("desktop_preview_v2");
    // The window is still hidden, so no resizeEvent runs before controls and inputEdit, which it
    // uses, have been created.
    resize(400, 300);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    imageLabel = new VideoPreview(this);
    imageLabel->setObjectName("imageLabel");
    horizontalLayout->addWidget(imageLabel);
    // The VideoPreview has its own layout, so this one is never installed: the label stays
    // at the picture's top-left corner, sized by resizeEvent.
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    mLoadingLabel = new QLabel(imageLabel);
    mLoadingLabel->setObjectName("mLoadingLabel");
    QFont font = mLoadingLabel->font();
    font.setPointSize(16);
    mLoadingLabel->setFont(font);
    mLoadingLabel->setStyleSheet("color: rgb(255, 255, 255);\nbackground:black;");
    mLoadingLabel->setAlignment(Qt::AlignCenter);
    mLoadingLabel->setText("Loading desktop...");
    horizontalLayout_2->addWidget(mLoadingLabel);
    setWindowTitle(tr("Form"));
    QMetaObject::connectSlotsByName(this);

    setWindowTitle("Mirava");
    setWindowIcon(QIcon(":/res/ic_logo.png"));

    // Made after the picture so that the overlaid controls stack above it, and before
    // showNormalWindow, which uses the resize button. The text comes from a function so that it is
    // translated at the moment it is shown.
    controls = new desktop_preview_controls(this, [] { return tr("Server has disabled this feature!"); });
    controls->setResizeButtonStyle(kNormalIcon);

    inputEdit = new MyLineEdit(imageLabel);
    inputEdit->setObjectName("inputEdit");
    // Of no size, so it cannot be seen, yet it can hold the keyboard focus and collect typed text
    // for the receiver.
    inputEdit->resize(0, 0);
    inputEdit->setFocusPolicy(Qt::WheelFocus);
    connect(inputEdit, SIGNAL(textChanged(QString)), this, SLOT(inputStringEvent(QString)));
    connect(inputEdit, SIGNAL(keyPressSignal(int)), this, SLOT(sendkeyEvent(int)));

    showNormalWindow();
    connect(imageLabel, SIGNAL(VideoLoadingStatus(int)), this, SLOT(SLOT_VideoLoadingStatus(int)));
}

desktop_preview_v2::~desktop_preview_v2()
{
    QLOG_DEBUG() << "~desktop_preview_v2";
    imageLabel->setReady(false);
    if (eventHelper) {
        eventHelper->stop();
        delete eventHelper;
    }
}

void desktop_preview_v2::showNormalWindow()
{
    const QSize screen = focusScreenSize();
    const int sw = screen.width();
    const int sh = screen.height();
    // Screens up to 1920 wide give 960 by 540; one of 2560 by 1440 gives 1706 by 959 at (427,
    // 240). With a rotation of 90 or 270 the height leads: 1920 by 1080 gives 551 by 980 at (684,
    // 50), and the full screen button is hidden.
    int w = 960;
    int h = 540;
    if (sw > 1920) {
        w = int(sw / 1.5);
        h = int(w * 9.0 / 16.0);
    }
    if (rotation == 90 || rotation == 270) {
        h = sh - 100;
        w = int(h * 9.0 / 16.0);
        controls->resizeButton()->hide();
    } else {
        controls->resizeButton()->setVisible(true);
        controls->resizeButton()->raise();
    }
    setGeometry((sw - w) / 2, (sh - h) / 2, w, h);
}

void desktop_preview_v2::startPreview(QString ip, int port, QString name, bool flag)
{
    Q_UNUSED(port)
    emit cancelTVMirror(false);
    // Changing the flags of a visible window hides it; showNormal below brings it back.
    setWindowFlags(windowFlags() & ~Qt::FramelessWindowHint);
    imageLabel->setReady(true);
    reconnectEnabled = true;
    this->ip = ip;
    if (!eventHelper) {
        eventHelper = new desktop_eventhelper(ip, commandPort);
        eventHelper->start();
        controls->setEventHelper(eventHelper);
    }
    eventHelper->sendStartTvMirror();
    fullScreen = false;
    updateResizeButton();
    // Shown again on an open preview, it costs nothing but the window manager's answer,
    // asked for once per turn.
    showNormal();
    activation->request();
    // A hidden edit cannot take the focus, so with the name equal to the address no typed text is
    // collected.
    if (name == ip) {
        inputEdit->hide();
    } else {
        inputEdit->setVisible(true);
        inputEdit->setFocus();
    }
    controls->toolBar()->hide();
    // Comes after showNormal, because the first show delivers a resize, and layout makes the arrow
    // visible whatever flag says.
    controls->sideButton()->setVisible(!flag);
    if (startTrace.take()) {
        QLOG_DEBUG() << "startPreview" << " ip:" << ip;
    }
}

void desktop_preview_v2::SLOT_VideoLoadingStatus(int status)
{
    if (statusTrace.take()) {
        QLOG_DEBUG() << "Preview loading status: " << status;
    }
    switch (status) {
    case 0:
        if (reconnectEnabled)
            isPlaying = false;
        break;
    case 1:
        showLoadingLabel(true);
        isPlaying = false;
        break;
    case 2:
        showLoadingLabel(false);
        isPlaying = true;
        break;
    case 3:
        showLoadingLabel(false);
        isPlaying = false;
        break;
    case 4:
        // Emitted before the stop, so a directly connected slot still finds the window previewing.
        emit previewStopByServerSignal();
        stopPreview();
        isPlaying = false;
        break;
    default:
        break;
    }
}

// Each start of an open preview restarts the wait for the stream, which reports 2 and then 1
// at once: the label shows once per turn what the last status asked for (hiding and showing
// it costs a look at the pointer each time).
void desktop_preview_v2::showLoadingLabel(bool shown)
{
    loadingLabelShown.post(0, [this, shown] { mLoadingLabel->setVisible(shown); });
}

void desktop_preview_v2::stopPreview()
{
    imageLabel->setReady(false);
    // The closing commands are queued first, while the sender still runs: the stop, then the end
    // of the drawing through closeDraw. Controls lose the pointer right after the delete, before
    // further input can reach them. On a closed preview there is no sender, and just the picture
    // and the window are switched off.
    if (eventHelper) {
        eventHelper->sendStopTvMirror();
        controls->closeDraw();
        usleep(5000);
        // The sender writes the commands just queued before it ends.
        eventHelper->stop();
        delete eventHelper;
        eventHelper = nullptr;
        controls->setEventHelper(nullptr);
    }
    hide();
    QLOG_DEBUG() << "stopPreview" << " over";
}

void desktop_preview_v2::closeEvent(QCloseEvent* event)
{
    // Marks an end by closing the window; a stop by the receiver, status 4, does not emit this.
    emit cancelTVMirror(true);
    controls->toolBar()->setDrawing(false);
    stopPreview();
    // stopPreview has hidden the window already; ignoring the event keeps Qt from closing it as
    // well, so it can be started again.
    event->ignore();
}

void desktop_preview_v2::updateResizeButton()
{
    controls->setResizeButtonStyle(fullScreen ? kFullIcon : kNormalIcon);
}

void desktop_preview_v2::toggleFullscreen()
{
    if (fullScreen) {
        fullScreen = false;
        showNormal();
        // The window manager leaves full screen in its own time, so the size is set 100 ms later;
        // set at once it could be overridden.
        QTimer::singleShot(100, this, SLOT(showNormalWindow()));
    } else {
        fullScreen = true;
        showFullScreen();
    }
    updateResizeButton();
}

void desktop_preview_v2::resizeEvent(QResizeEvent* event)
{
    QLOG_DEBUG() << "resizeEvent";
    const int w = event->size().width();
    const int h = event->size().height();
    controls->layout(w, h);
    updateResizeButton();
    mLoadingLabel->resize(w, h);
    QLOG_DEBUG() << "Resize event..." << event->size();
    inputEdit->move(0, h / 2);
}

void desktop_preview_v2::showToolBar()
{
    if (isPlaying)
        controls->showToolBar();
}

void desktop_preview_v2::hideToolBar()
{
    controls->hideToolBar();
}

void desktop_preview_v2::showRightMenu()
{
    controls->showRightMenu();
}

void desktop_preview_v2::hideRightMenu()
{
    controls->hideRightMenu();
}

void desktop_preview_v2::onMenuClicked(int hint)
{
    controls->onMenuClicked(hint);
}

void desktop_preview_v2::mousePressEvent(QMouseEvent* event)
{
    controls->touchPress(event);
}

void desktop_preview_v2::mouseReleaseEvent(QMouseEvent* event)
{
    controls->touchRelease(event);
    if (inputEdit->isVisible())
        inputEdit->setFocus();
}

void desktop_preview_v2::mouseMoveEvent(QMouseEvent* event)
{
    controls->touchMove(event);
}

void desktop_preview_v2::sendkeyEvent(int keycode)
{
    controls->sendKey(keycode);
}

void desktop_preview_v2::inputStringEvent(QString string)
{
    // Only the length: typed text may be a password on the receiver.
    qDebug() << "inputStringEvent" << string.size();
    // Text is passed on as it is typed, then the edit is emptied for the next input. clear emits
    // textChanged again with an empty string; sendText drops that and the test below ends the
    // recursion. In watch-only mode the text is cleared but not sent.
    controls->sendText(string);
    if (!string.isEmpty())
        inputEdit->clear();
}

void desktop_preview_v2::setTouchAllowed(int allowed)
{
    controls->setTouchAllowed(allowed);
}

void desktop_preview_v2::setRotation(int degrees)
{
    // Stored for the next showNormalWindow, which works out the size. New flags hide a window that
    // is open until it is shown again.
    rotation = degrees;
    if (rotation == 90 || rotation == 270)
        setWindowFlags((windowFlags() & ~Qt::WindowMaximizeButtonHint) | Qt::WindowMinimizeButtonHint);
    else
        setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
}

void desktop_preview_v2::setOptionValue(int value)
{
    Q_UNUSED(value)
}

void desktop_preview_v2::setOwner(QWidget* owner)
{
    this->owner = owner;
}

bool desktop_preview_v2::isPreviewing()
{
    // Qt counts a minimized window as visible, so a minimized preview is still previewing.
    return isVisible();
}

void desktop_preview_v2::checkDrawPermission()
{
    controls->checkDrawPermission();
}

void desktop_preview_v2::showPreviewNormal()
{
    showNormal();
}

WId desktop_preview_v2::previewWinId()
{
    return winId();
}

void desktop_preview_v2::setDrawMode(int mode)
{
    // Draws on the same log budget as startPreview.
    if (startTrace.take())
        qDebug() << "setDrawMode is " << mode;
    controls->setDrawMode(mode);
}
