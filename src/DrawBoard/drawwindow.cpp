/*
 * Builds the full-screen annotation window with its palette and re-open button, and routes their
 * signals. Clear goes straight to the drawing area, colour and width pass through checks here, and
 * close_click and open_click swap the window with the re-open button.
 */
#include "drawwindow.h"

#include "drawcontroldialog.h"
#include "openwindow.h"
#include "scribblearea.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

DrawWindow::DrawWindow()
    : QMainWindow(nullptr)
{
    // The area comes first because the palette's signals are connected to it below.
    area = new ScribbleArea(this);
    setCentralWidget(area);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? screen->size() : QSize(1920, 1080));
    control = new DrawControlDialog(this);
    connect(control, &DrawControlDialog::SignalClear, area, &ScribbleArea::clearImage);
    connect(control, &DrawControlDialog::SignalColor, this, &DrawWindow::penColor);
    connect(control, &DrawControlDialog::SignalValue, this, &DrawWindow::penWidth);
    connect(control, &DrawControlDialog::SignalClose, this, &DrawWindow::close_click);
    reopen = new OpenWindow(this);
    connect(reopen, &OpenWindow::SignalClick, this, &DrawWindow::open_click);
    setCursor(QCursor(QPixmap(":/res/pencil2.png"), 0, 17));
}

void DrawWindow::penColor(QColor newColor)
{
    // An invalid colour leaves the current pen as it is.
    if (newColor.isValid())
        area->setPenColor(newColor);
}

void DrawWindow::penWidth(int width)
{
    if (width > 0)
        area->setPenWidth(width);
}

void DrawWindow::open_click()
{
    if (!isVisible())
        show();
    if (!control->isVisible())
        control->show();
}

void DrawWindow::close_click()
{
    area->clearImage();
    if (!reopen->isVisible())
        reopen->show();
    if (isVisible())
        hide();
}

void DrawWindow::placeTools()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // right() is the last column inside the area: with columns 0 to 1919 and a palette 300 wide, x
    // is 1919 - 300 - 11 = 1608.
    control->move(available.right() - control->width() - 11, 70);
    reopen->move(available.right() - reopen->width() - 11, 70);
    reopen->show();
}

void DrawWindow::putAway()
{
    area->clearImage();
    // The click runs before the hides because the palette can show this window when a tool is
    // chosen.
    control->buttonNamed("btn_pen")->click();
    hide();
    control->hide();
    reopen->hide();
}

void DrawWindow::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open.
    event->ignore();
}

void DrawWindow::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}
