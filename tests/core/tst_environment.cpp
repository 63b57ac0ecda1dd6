// What the program asks of its environment: Wayland or not, Ubuntu or not (through a fake
// lsb_release first on PATH), the user's name and the host's name.
#include "common.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Sets or (for a null value) unsets a variable for the life of the object.
class ScopedEnv
{
public:
    // The initialisers save the old state before the body changes the variable. Objects for the
    // same variable may be nested, since each restores what it found.
    ScopedEnv(const char* name, const QByteArray& value)
        : name(name)
        , hadOld(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        // Null and empty differ here: QByteArray() removes the variable, QByteArray("") sets it to
        // an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (hadOld)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name;
    // Kept apart from the value, so that a variable that was set but empty comes back as empty
    // rather than unset.
    bool hadOld;
    QByteArray old;
};

// Asks the system directly, as a second source to compare the tested functions with. A failure
// gives an empty string.
QString systemHostName()
{
    // Zeroed, and one byte is held back from gethostname, so the text ends in a null even if the
    // name is cut.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buffer);
}

} // namespace

// The functions under test read the process's environment, so the slots change it through
// ScopedEnv objects, whose destructors put it back even when a check fails and returns early.
class TestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void waylandSession_data()
    {
        QTest::addColumn<QByteArray>("sessionType"); // null: not set
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<bool>("wayland");

        const QByteArray unset;
        QTest::newRow("session type wayland") << QByteArray("wayland") << unset << true;
        // The session type must be exactly "wayland", while the display rows below accept any
        // case.
        QTest::newRow("session type Wayland, no display") << QByteArray("Wayland") << unset << false;
        QTest::newRow("session type x11") << QByteArray("x11") << unset << false;
        QTest::newRow("session type with a blank") << QByteArray("wayland ") << unset << false;
        QTest::newRow("display Wayland-0 alone") << unset << QByteArray("Wayland-0") << true;
        QTest::newRow("display wayland-1 alone") << unset << QByteArray("wayland-1") << true;
        // Either variable is enough: a Wayland display outweighs a session type that says x11.
        QTest::newRow("x11 session with a wayland display") << QByteArray("x11") << QByteArray("WAYLAND-0") << true;
        QTest::newRow("display of another name") << unset << QByteArray(":0") << false;
        QTest::newRow("nothing set") << unset << unset << false;
        QTest::newRow("both empty") << QByteArray("") << QByteArray("") << false;
    }

    void waylandSession()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(bool, wayland);
        // Both variables are set or removed in each row, so the session the test itself runs in
        // decides nothing.
        ScopedEnv type("XDG_SESSION_TYPE", sessionType);
        ScopedEnv display("WAYLAND_DISPLAY", waylandDisplay);
        QCOMPARE(isWaylandSession(), wayland);
    }

    void userNameFromEnvironment_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");

        QTest::newRow("USER alone") << QStringList{"PATH=/bin", "USER=alice"} << true << "alice";
        // The order of the names decides, not the order of the entries: USERNAME, USER,
        // USERDOMAIN, HOSTNAME, DOMAINNAME.
        QTest::newRow("USERNAME before USER") << QStringList{"USER=alice", "USERNAME=bob"} << true << "bob";
        // An empty value counts as found and ends the search; USER is not tried.
        QTest::newRow("empty USERNAME") << QStringList{"USERNAME=", "USER=alice"} << true << "";
        // A value that itself contains = disqualifies the entry, and the search goes on to the
        // next name.
        QTest::newRow("USERNAME with = passed over") << QStringList{"USERNAME=a=b", "USER=alice"} << true << "alice";
        QTest::newRow("only USERNAME with =") << QStringList{"USERNAME=a=b"} << false << "";
        QTest::newRow("USER_ID is not USER") << QStringList{"USER_ID=1000", "USER=alice"} << true << "alice";
        QTest::newRow("USERDOMAIN is not USER") << QStringList{"USERDOMAIN=corp", "USER=alice"} << true << "alice";
        QTest::newRow("USERDOMAIN after USER") << QStringList{"USERDOMAIN=corp", "HOSTNAME=box"} << true << "corp";
        QTest::newRow("HOSTNAME") << QStringList{"HOSTNAME=box", "DOMAINNAME=lan"} << true << "box";
        QTest::newRow("DOMAINNAME last") << QStringList{"DOMAINNAME=lan"} << true << "lan";
        QTest::newRow("first of two USER entries") << QStringList{"USER=alice", "USER=mallory"} << true << "alice";
        QTest::newRow("names are case-sensitive") << QStringList{"user=alice"} << false << "";
        QTest::newRow("empty environment") << QStringList{} << false << "";
    }

    void userNameFromEnvironment()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, found);
        QFETCH(QString, name);
        // A marker that no row expects: where a row expects an empty name, it shows that the
        // function really wrote one.
        QString result = QStringLiteral("untouched");
        // The :: picks the global function; without it the name would mean this slot.
        QCOMPARE(::userNameFromEnvironment(environment, &result), found);
        if (found)
            QCOMPARE(result, name);
    }

    // The process's own environment, and the host name when it names nobody.
    void userNameFromProcess()
    {
        // All five names are removed, so getUserName has only the host name to fall back on.
        ScopedEnv userName("USERNAME", QByteArray());
        ScopedEnv user("USER", QByteArray());
        ScopedEnv domain("USERDOMAIN", QByteArray());
        ScopedEnv host("HOSTNAME", QByteArray());
        ScopedEnv domainName("DOMAINNAME", QByteArray());
        QCOMPARE(getUserName(), systemHostName());
        {
            // Ends with the inner block, leaving USER unset again; the outer object then restores
            // the original value.
            ScopedEnv alice("USER", QByteArray("alice"));
            QCOMPARE(getUserName(), QStringLiteral("alice"));
        }
    }

    void hostName()
    {
        // Without this check two failed lookups, both empty, would compare equal.
        QVERIFY(!systemHostName().isEmpty());
        QCOMPARE(getLocalHostName(), systemHostName());
    }

    void ubuntuSystem_data()
    {
        QTest::addColumn<bool>("toolPresent");
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<bool>("ubuntu");

        QTest::newRow("Ubuntu") << true
                                << QByteArray("Distributor ID:\tUbuntu\nDescription:\tUbuntu 22.04.4 LTS\n") << true;
        QTest::newRow("Debian") << true << QByteArray("Distributor ID:\tDebian\nDescription:\tDebian GNU/Linux 12\n")
                                << false;
        // The match is case-sensitive: "ubuntu" alone does not count.
        QTest::newRow("lower-case ubuntu") << true << QByteArray("Description:\tubuntu\n") << false;
        QTest::newRow("silent tool") << true << QByteArray() << false;
        // The folder on PATH stays empty, so a real lsb_release on the machine is not found and
        // the answer must be no.
        QTest::newRow("no lsb_release") << false << QByteArray() << false;
    }

    void ubuntuSystem()
    {
        QFETCH(bool, toolPresent);
        QFETCH(QByteArray, release);
        QFETCH(bool, ubuntu);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (toolPresent) {
            // PATH holds only this folder, so the fake uses nothing but the shell's builtins.
            QFile tool(dir.filePath("lsb_release"));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            tool.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/args.txt\"\nprintf '%s' '" + release + "'\n");
            // Closing flushes the script, and Linux refuses to execute a file that is still open
            // for writing.
            tool.close();
            QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        ScopedEnv path("PATH", QFile::encodeName(dir.path()));
        QCOMPARE(isUbuntuSystem(), ubuntu);
        if (toolPresent) {
            QFile args(dir.filePath("args.txt"));
            QVERIFY(args.open(QIODevice::ReadOnly));
            // The tool was called with -a as its one argument.
            QCOMPARE(args.readAll(), QByteArray("-a\n"));
        }
    }
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
