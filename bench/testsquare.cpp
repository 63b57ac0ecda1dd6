/*
 * Draws a square straight onto the root window over its own X connection, and classifies the same
 * region of a decoded frame. The constructor leaves display_ null when no display opens, so ok()
 * must be checked before the size and paint methods, which use display_ unchecked.
 */
#include "testsquare.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <X11/Xlib.h>

TestSquare::TestSquare()
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        return;
    window_ = DefaultRootWindow(display_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
}

TestSquare::~TestSquare()
{
    if (display_ == nullptr)
        return;
    XFreeGC(display_, static_cast<GC>(gc_));
    XCloseDisplay(display_);
}

int TestSquare::screenWidth() const
{
    return DisplayWidth(display_, DefaultScreen(display_));
}

int TestSquare::screenHeight() const
{
    return DisplayHeight(display_, DefaultScreen(display_));
}

std::chrono::steady_clock::time_point TestSquare::paint(int shade)
{
    const int screen = DefaultScreen(display_);
    const GC gc = static_cast<GC>(gc_);
    XSetForeground(display_, gc, shade ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
    XFillRectangle(display_, window_, gc, x, y, size, size);
    XSync(display_, False);
    return std::chrono::steady_clock::now();
}

int TestSquare::shadeOf(const AVFrame* frame)
{
    // The square covers 100 to 299 both ways, so the picture must be at least 300x300, unscaled.
    if (frame->width < x + size || frame->height < y + size)
        return -1;
    // Luma of the square's middle, averaged over 16 x 16 samples.
    const int cx = x + size / 2;
    const int cy = y + size / 2;
    long sum = 0;
    for (int row = cy - 8; row < cy + 8; ++row)
        for (int column = cx - 8; column < cx + 8; ++column)
            sum += frame->data[0][row * frame->linesize[0] + column];
    const long mean = sum / 256;
    // Means from 50 to 200 count as neither shade, as in a half-changed picture.
    if (mean > 200)
        return 1;
    if (mean < 50)
        return 0;
    return -1;
}
