// The desktop-session detector: Wayland or not, and which desktop.
#include "sessionenvironment.h"

#include <QtTest>

namespace {

// setEnvironment() clears exactly these names, so each variable that a row sets has to be listed
// here. One left out would carry its value from one row, or from the shell that started the test,
// into the next.
const char* const kVariables[] = {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
                                  "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION"};

// "NAME=value;NAME=value"; every other variable of the detector is unset.
void setEnvironment(const QString& assignments)
{
    // Clearing comes first, so that a row sees neither the row before it nor the desktop the test
    // happens to run on.
    for (const char* name : kVariables)
        qunsetenv(name);
    // Skipping empty parts lets an empty string mean "nothing set": it gives no pairs at all.
    for (const QString& pair : assignments.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The first '=' ends the name, so a value may contain '=' but not ';'.
        // "XDG_CURRENT_DESKTOP=KDE" gives eq = 19 and the value "KDE".
        const int eq = pair.indexOf(QLatin1Char('='));
        qputenv(pair.left(eq).toLatin1().constData(), pair.mid(eq + 1).toUtf8());
    }
}

} // namespace

// Qt Test runs each test slot once per row of the "_data" slot with the same name.
class TestSessionEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void desktopKind_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("kind");
        QTest::newRow("ubuntu:GNOME") << "XDG_CURRENT_DESKTOP=ubuntu:GNOME" << int(SessionEnvironment::DESKTOP_GNOME);
        QTest::newRow("gnome lower case") << "XDG_CURRENT_DESKTOP=gnome" << int(SessionEnvironment::DESKTOP_GNOME);
        // The name KDE does not settle the kind: this row and the next two expect OTHER, KDE or
        // GNOME, depending on the second variable.
        QTest::newRow("KDE alone") << "XDG_CURRENT_DESKTOP=KDE" << int(SessionEnvironment::DESKTOP_OTHER);
        QTest::newRow("KDE, full session") << "XDG_CURRENT_DESKTOP=KDE;KDE_FULL_SESSION=true"
                                           << int(SessionEnvironment::DESKTOP_KDE);
        QTest::newRow("KDE, GNOME session id") << "XDG_CURRENT_DESKTOP=KDE;GNOME_DESKTOP_SESSION_ID=this-is-deprecated"
                                               << int(SessionEnvironment::DESKTOP_GNOME);
        // This value must match in its exact case, as the next row shows, while gnome and sway are
        // found in either case.
        QTest::newRow("kde-plasma exact") << "XDG_CURRENT_DESKTOP=kde-plasma" << int(SessionEnvironment::DESKTOP_KDE);
        QTest::newRow("KDE-PLASMA other case") << "XDG_CURRENT_DESKTOP=KDE-PLASMA" << int(SessionEnvironment::DESKTOP_OTHER);
        QTest::newRow("sway") << "XDG_CURRENT_DESKTOP=sway" << int(SessionEnvironment::DESKTOP_SWAY);
        QTest::newRow("SWAY") << "XDG_CURRENT_DESKTOP=SWAY" << int(SessionEnvironment::DESKTOP_SWAY);
        QTest::newRow("X-Cinnamon") << "XDG_CURRENT_DESKTOP=X-Cinnamon" << int(SessionEnvironment::DESKTOP_OTHER);
        QTest::newRow("first part decides") << "XDG_CURRENT_DESKTOP=sway:GNOME" << int(SessionEnvironment::DESKTOP_SWAY);
        // Two empty parts stand before GNOME and must not hide it.
        QTest::newRow("empty parts kept") << "XDG_CURRENT_DESKTOP=::GNOME" << int(SessionEnvironment::DESKTOP_GNOME);
        QTest::newRow("nothing set") << "" << int(SessionEnvironment::DESKTOP_OTHER);
    }

    void desktopKind()
    {
        QFETCH(QString, environment);
        QFETCH(int, kind);
        // This has to come before the detector is built, because it reads the variables in its
        // constructor.
        setEnvironment(environment);
        QCOMPARE(SessionEnvironment().desktopKind(), kind);
    }

    void isWayland_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("wayland session") << "XDG_SESSION_TYPE=wayland" << true;
        // The display name decides here: the next row has the same session type without it and
        // expects false.
        QTest::newRow("Wayland, wayland-0") << "XDG_SESSION_TYPE=Wayland;WAYLAND_DISPLAY=wayland-0" << true;
        QTest::newRow("Wayland alone") << "XDG_SESSION_TYPE=Wayland" << false;
        // The case of the display name does not matter, unlike that of the session type.
        QTest::newRow("display Wayland-1") << "WAYLAND_DISPLAY=Wayland-1" << true;
        QTest::newRow("display without the word") << "WAYLAND_DISPLAY=tvc-0" << false;
        QTest::newRow("x11") << "XDG_SESSION_TYPE=x11" << false;
    }

    void isWayland()
    {
        QFETCH(QString, environment);
        QFETCH(bool, wayland);
        setEnvironment(environment);
        QCOMPARE(SessionEnvironment().isWayland(), wayland);
    }

    // The variables are read once: later changes do not move a detector made before.
    void readOnceAtConstruction()
    {
        setEnvironment(QStringLiteral("XDG_SESSION_TYPE=wayland;XDG_CURRENT_DESKTOP=sway"));
        const SessionEnvironment env;
        // A detector that read the variables again would now report no Wayland and DESKTOP_OTHER.
        setEnvironment(QString());
        QVERIFY(env.isWayland());
        QCOMPARE(env.desktopKind(), int(SessionEnvironment::DESKTOP_SWAY));
    }
};

QTEST_APPLESS_MAIN(TestSessionEnvironment)
#include "tst_sessionenvironment.moc"
