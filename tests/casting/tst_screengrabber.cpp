// The still-screenshot grabber: the desktop portal's Screenshot call on Wayland (answered
// here by a fake portal on a private session bus) and Qt's window grab on X11.
#include "screengrabber.h"

#include <QApplication>
#include <QWidget>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the grabber against a private dbus-daemon started from this configuration, so the desktop's
// own portal is not involved. The fixture starts the daemon, points the session bus at it and
// opens a second connection on which the fake portal answers. A Wayland grab goes through the
// daemon to Screenshot(), and its result comes back in a later Response signal. Tests choose the
// route through session variables, then check the pixmap, the ok flag and what the fake recorded.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
    "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>\n"
    "<allow receive_sender=\"*\"/></policy></busconfig>\n";

// Plays org.freedesktop.portal.Desktop: answers Screenshot through the Response signal of
// the request object the caller named, with a picture file it writes first.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    FakePortal(QDBusConnection connection, const QString& folder)
        : m_connection(connection), m_folder(folder) {}

    // Set by a test before it grabs: 0 reports success, and 1 makes the grab fail although a
    // picture exists.
    uint response = 0;
    QSize pictureSize {64, 48};
    // Written by each Screenshot() call and cleared by init(), so an empty path after a grab shows
    // that the portal was not called.
    QString requestPath;
    QVariantMap options;
    QString pictureFile;

public slots:
    // Qt D-Bus fills in message itself, outside the call's D-Bus signature; it supplies the
    // caller's unique bus name. The picture is written whatever response says.
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& opts,
                               const QDBusMessage& message)
    {
        Q_UNUSED(parentWindow);
        options = opts;
        QString sender = message.service();
        // The unique name :1.42 becomes 1_42, because an object path element may hold only
        // letters, digits and underscores.
        sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                          .arg(sender, opts.value(QStringLiteral("handle_token")).toString());
        pictureFile = m_folder + QStringLiteral("/shot.png");
        QImage picture(pictureSize, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(pictureFile);
        const QString path = requestPath;
        // The delay lets the method's reply go out before the signal. path is captured by value,
        // but response and pictureFile are read when the timer fires, so they must still belong to
        // this call.
        QTimer::singleShot(10, this, [this, path] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(pictureFile).toString());
            signal << response << results;
            m_connection.send(signal);
        });
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection m_connection;
    QString m_folder;
};

// Clears the other desktop hints too, so that values inherited from the machine running the tests
// do not mix with the session being simulated.
void setSession(const char* type, const char* desktop)
{
    qputenv("XDG_SESSION_TYPE", type);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("KDE_FULL_SESSION");
    qunsetenv("GNOME_DESKTOP_SESSION_ID");
}

} // namespace

class TestScreenGrabber : public QObject
{
    Q_OBJECT

private:
    QProcess m_bus;
    QTemporaryDir m_dir;
    FakePortal* m_portal = nullptr;
    // A name that was never opened gives a disconnected placeholder, which initTestCase() replaces
    // with the real connection.
    QDBusConnection m_portalConnection {QStringLiteral("none")};

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kBusConfig);
        file.close();
        // --nofork keeps the daemon as the child process that kill() ends. --print-address is
        // needed because the daemon picks its own socket name under /tmp.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QVERIFY2(m_bus.waitForStarted(5000), "dbus-daemon is missing (scripts/setup.sh installs it)");
        QVERIFY(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Set before anything in the process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // A second connection gives the portal a unique name of its own, apart from the session
        // bus connection the grabber is identified by.
        m_portalConnection = QDBusConnection::connectToBus(QString::fromLatin1(address),
                                                           QStringLiteral("fake-portal"));
        QVERIFY(m_portalConnection.isConnected());
        m_portal = new FakePortal(m_portalConnection, m_dir.path());
    }

    void cleanupTestCase()
    {
        // The portal goes before the connection it is registered on, and the wait after kill()
        // reaps the daemon before m_bus is destroyed.
        delete m_portal;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    // Portal registration is not reset here: it stays as the previous test left it until
    // registerPortal() is called.
    void init()
    {
        m_portal->response = 0;
        m_portal->requestPath.clear();
        m_portal->pictureSize = QSize(64, 48);
    }

    void portalNames()
    {
        QCOMPARE(ScreenGrabber::portalSenderPart(QStringLiteral(":1.42")), QStringLiteral("1_42"));
        const QString token = ScreenGrabber::portalToken();
        // The token becomes an object path element, where hex digits are valid but the hyphens of
        // a usual UUID string are not.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(token).hasMatch(),
                 qPrintable(token));
        QVERIFY(ScreenGrabber::portalToken() != token);
    }

    void portalAnswers_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::newRow("GNOME") << QByteArray("ubuntu:GNOME");
        QTest::newRow("KDE") << QByteArray("kde-plasma");
        QTest::newRow("sway") << QByteArray("sway");
    }

    void portalAnswers()
    {
        QFETCH(QByteArray, desktop);
        registerPortal(true);
        setSession("wayland", desktop.constData());
        ScreenGrabber grabber;
        // In each grab test ok starts as the opposite of the expected result, so a grab that never
        // writes it fails.
        bool ok = false;
        const QPixmap shot = grabber.grabEntireDesktop(&ok);
        QVERIFY(ok);
        QCOMPARE(shot.size(), QSize(64, 48));
        QCOMPARE(shot.toImage().pixelColor(10, 10), QColor(Qt::red));
        const QString token = m_portal->options.value(QStringLiteral("handle_token")).toString();
        QCOMPARE(token.size(), 32);
        QCOMPARE(m_portal->options.value(QStringLiteral("interactive")), QVariant(false));
        // The fake builds its path from the sender it saw on the bus, and the test builds one from
        // portalSenderPart(). They match only if both turn the unique name into the same text.
        QCOMPARE(m_portal->requestPath,
                 QStringLiteral("/org/freedesktop/portal/desktop/request/")
                     + ScreenGrabber::portalSenderPart(QDBusConnection::sessionBus().baseService())
                     + QLatin1Char('/') + token);
        QVERIFY2(!QFile::exists(m_portal->pictureFile), "the portal's file is deleted once loaded");
    }

    void portalRefuses()
    {
        registerPortal(true);
        m_portal->response = 1;
        setSession("wayland", "GNOME");
        ScreenGrabber grabber;
        bool ok = true;
        const QPixmap shot = grabber.grabEntireDesktop(&ok);
        QVERIFY(!ok);
        QVERIFY(shot.isNull());
        // The fake did write a picture, but after a refusal it must stay on disk, unlike after a
        // successful grab.
        QVERIFY(QFile::exists(m_portal->pictureFile));
    }

    void noPortalOnTheBus()
    {
        registerPortal(false);
        setSession("wayland", "GNOME");
        ScreenGrabber grabber;
        bool ok = true;
        QElapsedTimer timer;
        timer.start();
        const QPixmap shot = grabber.grabEntireDesktop(&ok);
        QVERIFY(!ok);
        QVERIFY(shot.isNull());
        // Nobody owns the service name and kBusConfig lists no service directories to start one
        // from, so the daemon returns an error. Half the timeout leaves room for a slow machine
        // and still tells an error from an expired wait.
        QVERIFY2(timer.elapsed() < ScreenGrabber::kPortalAnswerTimeoutMs / 2,
                 "a failed call ends the wait at once");
    }

    void unknownWaylandDesktop()
    {
        // With the portal available, the failure has to come from the desktop name, and the empty
        // requestPath confirms that no call was made.
        registerPortal(true);
        setSession("wayland", "X-Cinnamon");
        ScreenGrabber grabber;
        bool ok = true;
        QVERIFY(grabber.grabEntireDesktop(&ok).isNull());
        QVERIFY(!ok);
        QVERIFY(m_portal->requestPath.isEmpty());
    }

    // On Wayland a screen is cut out of the whole desktop's picture.
    void waylandScreenIsCutOut()
    {
        registerPortal(true);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect geometry = screen->geometry();
        // The picture is made larger than the screen so that an uncut one fails: for an 800x800
        // screen it is 1000x900, and the grab must return 800x800.
        m_portal->pictureSize = geometry.size() + QSize(200, 100);
        setSession("wayland", "GNOME");
        ScreenGrabber grabber;
        bool ok = false;
        const QPixmap shot = grabber.grabScreen(screen, &ok);
        QVERIFY(ok);
        QCOMPARE(shot.size(), geometry.size());
    }

    void x11GrabsTheDesktop()
    {
        setSession("x11", "GNOME");
        // The offscreen platform grabs what its windows show: cover the screen with one.
        QWidget cover;
        cover.setWindowFlag(Qt::FramelessWindowHint);
        cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
        cover.setStyleSheet(QStringLiteral("background: #00ff00"));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        ScreenGrabber grabber;
        const QRect desktop = grabber.desktopGeometry();
        QCOMPARE(desktop, QGuiApplication::primaryScreen()->geometry());
        // A null screen stands for the primary one.
        QCOMPARE(grabber.screenGeometry(nullptr), QGuiApplication::primaryScreen()->geometry());
        bool ok = false;
        const QPixmap shot = grabber.grabEntireDesktop(&ok);
        QVERIFY(ok);
        QCOMPARE(shot.size(), desktop.size());
        // Green comes from the cover window, while a picture from the portal would be red.
        QCOMPARE(shot.toImage().pixelColor(5, 5), QColor(0, 255, 0));
        QVERIFY(m_portal->requestPath.isEmpty());
    }

private:
    void registerPortal(bool on)
    {
        const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
        // Unregistering first makes repeated calls work, since registerObject() fails on a path
        // that is already taken. The name is claimed after the object is in place, so a caller
        // that finds the service also finds Screenshot().
        m_portalConnection.unregisterObject(path);
        m_portalConnection.unregisterService(service);
        if (on) {
            QVERIFY(m_portalConnection.registerObject(path, m_portal, QDBusConnection::ExportAllSlots));
            QVERIFY(m_portalConnection.registerService(service));
        }
    }
};

// The widget and pixmaps need the QApplication that this macro creates.
QTEST_MAIN(TestScreenGrabber)
#include "tst_screengrabber.moc"
