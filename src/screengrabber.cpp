/*
 * Takes still pictures of the whole desktop or of one screen, choosing the route by session type
 * at each call. On X11 the window system is read directly; on Wayland grabEntireDesktop asks the
 * portal on GNOME, KDE and Sway and fails on other desktops, and grabScreen cuts its rectangle out
 * of that picture. grabWithPortal turns the portal's asynchronous answer into a blocking call by
 * running a nested event loop, so other events of the calling thread are handled meanwhile.
 */
#include "screengrabber.h"

#include "QsLog.h"
#include "orgfreedesktopportalrequestinterface.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopWidget>
#include <QEventLoop>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace {

const char kPortalService[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kScreenshotInterface[] = "org.freedesktop.portal.Screenshot";
const char kRequestPathPrefix[] = "/org/freedesktop/portal/desktop/request/";

} // namespace

ScreenGrabber::ScreenGrabber(QObject* parent) : QObject(parent) {}

QString ScreenGrabber::portalSenderPart(const QString& uniqueName)
{
    QString part = uniqueName;
    part.remove(QLatin1Char(':'));
    part.replace(QLatin1Char('.'), QLatin1Char('_'));
    return part;
}

QString ScreenGrabber::portalToken()
{
    QString token = QUuid::createUuid().toString();
    // The token becomes the last element of a D-Bus object path, where braces and hyphens are not
    // allowed.
    token.remove(QLatin1Char('-')).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    return token;
}

QPixmap ScreenGrabber::grabEntireDesktop(bool* ok)
{
    *ok = true;
    if (m_environment.isWayland()) {
        QPixmap result;
        switch (m_environment.desktopKind()) {
        case SessionEnvironment::DESKTOP_GNOME:
        case SessionEnvironment::DESKTOP_KDE:
        case SessionEnvironment::DESKTOP_SWAY:
            // The flag is already true here; grabWithPortal only ever clears it.
            grabWithPortal(ok, result);
            break;
        default:
            *ok = false;
            break;
        }
        if (!*ok) {
            QLOG_DEBUG() << "Unable to capture screen";
        }
        return result;
    }

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!app || !primary) {
        *ok = false;
        return QPixmap();
    }
    const QRect geometry = desktopGeometry();
    QDesktopWidget* desktop = QApplication::desktop();
    QPixmap pixmap = primary->grabWindow(desktop->winId(), geometry.x(), geometry.y(),
                                         geometry.width(), geometry.height());
    // value() gives null for an index outside the list, and the ratio then falls back to 1.0.
    QScreen* defaultScreen = QGuiApplication::screens().value(desktop->screenNumber());
    pixmap.setDevicePixelRatio(defaultScreen ? defaultScreen->devicePixelRatio() : 1.0);
    return pixmap;
}

QPixmap ScreenGrabber::grabScreen(QScreen* screen, bool* ok)
{
    const QRect rect = screenGeometry(screen);
    if (m_environment.isWayland()) {
        const QPixmap desktop = grabEntireDesktop(ok);
        // A failed grab is passed on as it is. For an empty rectangle, which a null screen gives,
        // QPixmap::copy returns the whole desktop.
        return *ok ? desktop.copy(rect) : desktop;
    }
    *ok = true;
    if (!screen) {
        *ok = false;
        return QPixmap();
    }
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
}

QRect ScreenGrabber::screenGeometry(QScreen* screen)
{
    if (m_environment.isWayland())
        return screen ? screen->geometry() : QRect();
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

QRect ScreenGrabber::desktopGeometry()
{
    QRect result;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        // Only the position is scaled, the size is kept. With two screens of ratio 2, each 1920
        // wide in geometry(), a second one at x 3840 moves to 1920 and adjoins the first, so the
        // union is 3840 wide.
        geometry.moveTo(int(geometry.x() / ratio), int(geometry.y() / ratio));
        result = result.united(geometry);
    }
    return result;
}

void ScreenGrabber::grabWithPortal(bool* ok, QPixmap& result)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = portalToken();
    // The portal derives the request's path from the caller's bus name and handle_token, so the
    // path can be worked out before the call is made: sender :1.42 gives a path ending in 1_42, a
    // slash and the token.
    const QString requestPath = QLatin1String(kRequestPathPrefix)
        + portalSenderPart(bus.baseService()) + QLatin1Char('/') + token;
    auto* request = new OrgFreedesktopPortalRequestInterface(
        QLatin1String(kPortalService), requestPath, bus, this);

    QEventLoop loop;
    // Connected before the call is sent, as an answer that came sooner would be missed and the
    // wait would run to its time bound.
    const QMetaObject::Connection answered = connect(
        request, &OrgFreedesktopPortalRequestInterface::Response, this,
        [&](uint response, const QVariantMap& results) {
            // Response code 0 means success. With any other code result stays null, which becomes
            // the failure at the end, and the loop is still ended.
            if (response == 0) {
                const QString file =
                    QUrl(results.value(QStringLiteral("uri")).toString()).toLocalFile();
                if (!file.isEmpty()) {
                    result.load(file);
                    result.setDevicePixelRatio(qApp ? qApp->devicePixelRatio() : 1.0);
                    // load() has read the pixels into memory, so the file that the portal wrote is
                    // no longer needed.
                    QFile::remove(file);
                }
            }
            loop.quit();
        });

    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kPortalService), QLatin1String(kPortalPath),
        QLatin1String(kScreenshotInterface), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), false);
    call << QString() << options;
    // The answer comes as a signal; a call that fails outright (no portal on the bus)
    // will never be answered, so it ends the wait as well as the time bound does.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [&loop](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            QLOG_DEBUG() << "screenshot portal:" << w->error().message();
            loop.quit();
        }
    });
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(kPortalAnswerTimeoutMs);
    loop.exec();

    // Both handlers capture locals of this call by reference, while deleteLater keeps their
    // senders alive past the return. The connections must therefore be cut before the locals go.
    disconnect(answered);
    watcher->disconnect(this);
    watcher->deleteLater();
    // After a timeout this withdraws the request that is still open. The reply is not checked,
    // since an answered request may already be gone.
    request->Close().waitForFinished();
    request->deleteLater();
    if (result.isNull())
        *ok = false;
}
