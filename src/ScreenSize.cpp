#include "ScreenSize.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <atomic>

namespace {

// Width in the high half, height in the low half, so that a reader never sees the width
// of one geometry with the height of another.
std::atomic<quint64> firstScreen{0};

void storeFirstScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QSize size = screens.isEmpty() ? QSize(0, 0) : screens.first()->geometry().size();
    const quint64 width = static_cast<quint32>(qMax(0, size.width()));
    const quint64 height = static_cast<quint32>(qMax(0, size.height()));
    firstScreen.store((width << 32) | height);
}

void watchScreen(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, qApp, &storeFirstScreen);
}

// Runs on the GUI thread while the application object is made.
void startWatchingScreens()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen* screen) {
        watchScreen(screen);
        storeFirstScreen();
    });
    // Queued: the screen being removed may still be in the list while the signal runs.
    QObject::connect(app, &QGuiApplication::screenRemoved, app, &storeFirstScreen, Qt::QueuedConnection);
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, &storeFirstScreen);
    storeFirstScreen();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startWatchingScreens)

QSize ScreenSize::first()
{
    const quint64 packed = firstScreen.load();
    return QSize(static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu));
}
