/*
 * User input that becomes a command passes one gate here: a helper must be set and the toolbar
 * must not be watch-only. Toolbar hints arrive through the window's slots and move the local
 * widgets, queue a command, or both. Opening a drawing also needs touchAllowed, which
 * setTouchAllowed stores and checkDrawPermission enforces on an overlay already open. The helper
 * pointer is kept between calls, so the window has to replace it through setEventHelper once it
 * deletes the sender.
 */
#include "desktop_preview_controls.h"

#include "DrawBoard/previewdrawwidget.h"
#include "QsLog.h"
#include "common.h"
#include "desktop_eventhelper.h"
#include "desktop_preview_toolbar.h"
#include "dialogpublic.h"

#include <QPropertyAnimation>
#include <QPushButton>
#include <QWidget>

desktop_preview_controls::desktop_preview_controls(QWidget* window, std::function<QString()> disabledText)
    : QObject(window)
    , window(window)
    , disabledText(std::move(disabledText))
{
    drawWidget = new PreviewDrawWidget(window);
    drawWidget->hideAndClear();

    resize = new QPushButton(window);
    resize->setObjectName("btn_resize");
    resize->setFixedSize(32, 32);
    resize->raise();
    resize->setFocusPolicy(Qt::NoFocus);
    // The window is known here as a plain QWidget, so its slots are looked up by name when the
    // connection is made. Renaming one there still compiles, but the control then does nothing.
    connect(resize, SIGNAL(clicked(bool)), window, SLOT(toggleFullscreen()));

    side = new QPushButton(window);
    side->setObjectName("sideButton");
    side->resize(45, 99);
    side->setStyleSheet("background-color:transparent;border-image: url(:/res/preview/icon_arrow_left.png);");
    side->move(window->width() - side->width(), window->height() / 2 - side->height() / 2);
    side->setFocusPolicy(Qt::NoFocus);

    bar = new desktop_preview_toolbar(window);
    bar->resize(55, 270);
    bar->hide();

    hiddenPos = QPoint(window->width(), (window->height() - bar->height()) / 2);
    shownPos = QPoint(window->width() - bar->width(), (window->height() - bar->height()) / 2);
    showAnimation = new QPropertyAnimation(bar, "pos", this);
    showAnimation->setDuration(200);
    showAnimation->setEasingCurve(QEasingCurve::Linear);
    showAnimation->setStartValue(hiddenPos);
    showAnimation->setEndValue(shownPos);
    hideAnimation = new QPropertyAnimation(bar, "pos", this);
    hideAnimation->setDuration(200);
    hideAnimation->setEasingCurve(QEasingCurve::Linear);
    hideAnimation->setStartValue(shownPos);
    hideAnimation->setEndValue(hiddenPos);

    connect(side, SIGNAL(clicked(bool)), window, SLOT(showToolBar()));
    connect(bar, SIGNAL(onMenuClicked(int)), window, SLOT(onMenuClicked(int)));
    connect(hideAnimation, SIGNAL(finished()), window, SLOT(showRightMenu()));
}

desktop_preview_controls::~desktop_preview_controls()
{
    delete messageDialog;
}

void desktop_preview_controls::setEventHelper(desktop_eventhelper* sender)
{
    helper = sender;
    // Watch only: the overlay keeps no way to the receiver, whatever reaches it.
    drawWidget->setEventHelper(userInputAllowed() ? helper : nullptr);
}

// For 960 by 540 the resize button goes to (918, 10), its 32 pixels plus a margin of 10 from the
// right edge. The bar, 55 by 270, gets hiddenPos (960, 135) and shownPos (905, 135), and the arrow
// lands at (915, 221). A new size also wipes the drawing and closes an open toolbar.
void desktop_preview_controls::layout(int w, int h)
{
    resize->move(w - 42, 10);
    resize->raise();
    drawWidget->resize(w, h);
    drawWidget->clearCanvas();
    hiddenPos = QPoint(w, (h - bar->height()) / 2);
    shownPos = QPoint(w - bar->width(), (h - bar->height()) / 2);
    bar->move(shownPos);
    bar->hide();
    side->move(w - side->width(), h / 2 - side->height() / 2);
    side->show();
}

void desktop_preview_controls::setResizeButtonStyle(const char* styleSheet)
{
    // Set again at every start of the preview: the same style is not polished again.
    setStyleSheetOnChange(resize, QLatin1String(styleSheet));
    resize->raise();
}

void desktop_preview_controls::showToolBar()
{
    // Set again for each slide, since layout may have changed both positions after the animations
    // were built.
    showAnimation->setStartValue(hiddenPos);
    showAnimation->setEndValue(shownPos);
    showAnimation->start();
    bar->show();
    hideRightMenu();
}

void desktop_preview_controls::hideToolBar()
{
    hideAnimation->setStartValue(shownPos);
    hideAnimation->setEndValue(hiddenPos);
    hideAnimation->start();
}

void desktop_preview_controls::showRightMenu()
{
    side->show();
}

void desktop_preview_controls::hideRightMenu()
{
    side->hide();
}

void desktop_preview_controls::showMessage(const QString& text)
{
    if (!messageDialog)
        messageDialog = new DialogPublic(nullptr);
    if (messageDialog->isVisible())
        messageDialog->reject();
    const QRect g = window->geometry();
    messageDialog->move(g.x() + (g.width() - messageDialog->width()) / 2,
        g.y() + (g.height() - messageDialog->height()) / 2);
    messageDialog->showRequestPage("Mirava", text);
}

void desktop_preview_controls::onMenuClicked(int hint)
{
    QLOG_DEBUG() << "Menu clicked " << hint;
    switch (hint) {
    case 1:
        if (helper && userInputAllowed())
            helper->sendKeycodeEvent(4);
        break;
    case 2:
        if (helper && userInputAllowed())
            helper->sendKeycodeEvent(3);
        break;
    case 4:
        hideToolBar();
        break;
    case 8:
        // A refusal leaves the overlay closed, sends nothing, and takes back the check mark that
        // the click has already set on the button.
        if (!touchAllowed || !userInputAllowed()) {
            QLOG_DEBUG() << "touch is not able";
            showMessage(disabledText());
            bar->setMenuChecked(16);
        } else {
            drawWidget->show();
            drawWidget->raise();
            // The overlay covers the whole window, so the resize button is lifted above it to stay
            // clickable.
            resize->raise();
            if (helper)
                helper->sendDrawEvent(1);
        }
        break;
    case 16:
        // No watch-only test here: the receiver must hear of the end of a drawing even when the
        // mode has just changed to 1.
        drawWidget->hideAndClear();
        if (helper)
            helper->sendDrawEvent(0);
        break;
    case 20:
        drawWidget->clearCanvas();
        if (helper && userInputAllowed())
            helper->clearDraw();
        break;
    default:
        break;
    }
}

bool desktop_preview_controls::userInputAllowed() const
{
    // The toolbar holds the mode. It starts at -1, so input is allowed until setDrawMode brings a
    // 1.
    return !bar->isWatchOnly();
}

void desktop_preview_controls::touchPress(QMouseEvent* event)
{
    if (helper && userInputAllowed())
        helper->sendTouchPressEvent(window, event);
}

void desktop_preview_controls::touchRelease(QMouseEvent* event)
{
    if (helper && userInputAllowed())
        helper->sendTouchReleaseEvent(window, event);
}

void desktop_preview_controls::touchMove(QMouseEvent* event)
{
    if (helper && userInputAllowed())
        helper->sendTouchMoveEvent(window, event);
}

void desktop_preview_controls::sendKey(int keycode)
{
    if (helper && userInputAllowed())
        helper->sendKeycodeEvent(keycode);
}

void desktop_preview_controls::sendText(const QString& text)
{
    if (!text.isEmpty() && helper && userInputAllowed())
        helper->sendInputContentEvent(text);
}

void desktop_preview_controls::setTouchAllowed(int allowed)
{
    touchAllowed = allowed != 0;
}

void desktop_preview_controls::checkDrawPermission()
{
    if (!touchAllowed && drawWidget->isVisible()) {
        showMessage(disabledText());
        // setMenuChecked does not emit clicked, so the hint that closes the overlay has to be
        // carried out by hand.
        bar->setMenuChecked(16);
        onMenuClicked(16);
    }
}

void desktop_preview_controls::setDrawMode(int mode)
{
    // The bar must take the mode first, because setEventHelper asks it whether the overlay may
    // have the sender. If drawing was on, the bar also emits 16 here, which hides the overlay, so
    // the test below then finds nothing left to close.
    bar->setDrawMode(mode);
    setEventHelper(helper);
    // Watch only: an overlay still open from before must not keep drawing.
    if (mode == 1 && drawWidget->isVisible()) {
        bar->setMenuChecked(16);
        onMenuClicked(16);
    }
}

void desktop_preview_controls::closeDraw()
{
    // In watch-only mode the overlay holds nullptr; it gets the sender back for its closing
    // commands. Call this before the sender is stopped and deleted.
    drawWidget->setEventHelper(helper);
    drawWidget->closeDraw();
}
