/*
 * Derives a scaling width from the primary screen's size, falling back to 860 when there is no
 * screen.
 */
#include "screenreferencewidth.h"

#include <QGuiApplication>
#include <QScreen>

int screenReferenceWidthFor(int screenWidth, int screenHeight)
{
    if (screenHeight < screenWidth) {
        if (screenHeight / 1.6 < 630)
            return 860;
        return int(screenHeight / 1.6 * 440 / 640);
    }
    // Portrait or square: a width of 1720 halves to exactly 860, so the result has no jump there.
    return screenWidth > 1719 ? screenWidth / 2 : 860;
}

int screenReferenceWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 860;
    const QRect geometry = screen->geometry();
    return screenReferenceWidthFor(geometry.width(), geometry.height());
}
