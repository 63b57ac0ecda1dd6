// The settings file: its 38 defaults, the version rule that writes them, and the single-key
// readers and writers. Every case runs on a private XDG_DATA_HOME; the file is checked by
// reading its text, not through QSettings.
#include "common.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The settings functions are called as the program would call them, and the file they leave is
// parsed here into a flat map that is compared with an independent list of the defaults. Before
// the first case XDG_DATA_HOME is pointed at a temporary folder, and the old value returns after
// the last one. The settings file is removed before each case and each data row, so a case that
// needs a full file first calls URL_CLIENT_INIT itself.
typedef QMap<QString, QString> Keys; // "section/key" -> value text

// The INI file as plain text: "[section]" lines and "key=value" lines.
Keys readIniText(const QString& path)
{
    Keys keys;
    QFile file(path);
    // A file that cannot be opened gives an empty map, so a missing file shows up as missing keys
    // in the comparison.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Both brackets are cut off: "[other]" has 7 characters, and the 5 from index 1 are
            // "other".
            section = line.mid(1, line.size() - 2);
        } else if (line.contains(QLatin1Char('='))) {
            // The split is at the first "=", so a value may contain more of them. The value stays
            // as the file spells it; quotes or escapes are not resolved.
            const int eq = line.indexOf(QLatin1Char('='));
            keys.insert(section + QLatin1Char('/') + line.left(eq), line.mid(eq + 1));
        }
    }
    return keys;
}

// One version key, ten history slots of three keys and seven keys under "other" make 1 + 30 + 7 =
// 38.
Keys defaults()
{
    Keys keys;
    keys.insert("version/version", "v7.6.0312");
    for (int slot = 1; slot <= 10; ++slot) {
        const QString section = QStringLiteral("history_device%1/").arg(slot);
        keys.insert(section + "name", "");
        keys.insert(section + "ip", "");
        keys.insert(section + "time", "");
    }
    keys.insert("other/room_screen_mouse_style", "1");
    keys.insert("other/isTouchable", "1");
    keys.insert("other/first_time_run", "1");
    // The spelling is part of the file format: setIniClientName writes this very key.
    keys.insert("other/clienname", "");
    keys.insert("other/ipConnectData", "");
    keys.insert("other/rotation", "0");
    keys.insert("other/Autoaccept", "1");
    return keys;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QByteArray oldDataHome;

    // Every default except one key of each kind, plus a key of our own.
    void changeSomeKeys(const QString& version)
    {
        // The version passed in decides whether the next unforced URL_CLIENT_INIT rewrites the
        // file.
        setIniValue("/version/version", version);
        setIniClientName("Meeting PC");
        setHistoryDeviceName("1", "Room-1");
        setHistoryDeviceIp("1", "198.18.0.2");
        // Slot 10 is the last one, so a reset that stopped early would leave this time behind.
        setHistoryDeviceTime("10", "2024.03.12 09:15:00");
        setFirstTimeRun(0);
        setAutoaccept(0);
        setIniValue("/other/ipConnectData", "198.18.0.2&Room-1&1710234900");
        setIniValue("/other/extra", "kept");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        // If this fails, Qt Test runs no case, so init() never removes a settings file outside the
        // temporary folder. The added slash keeps a sibling folder whose name merely starts the
        // same from passing.
        QVERIFY(settingsFilePath().startsWith(home.path() + "/"));
        QVERIFY(QDir().mkpath(dataFolderPath()));
    }

    void cleanupTestCase() { qputenv("XDG_DATA_HOME", oldDataHome); }

    // This clears a file but not a folder, so a case that puts a folder at the path has to remove
    // it itself.
    void init() { QFile::remove(settingsFilePath()); }

    void freshFileGetsEveryDefault()
    {
        // With no file the version reads as this fallback. It differs from the current version, so
        // the unforced call below writes the defaults.
        QCOMPARE(GET_INI_VERSION(), QStringLiteral("1.0.0.0"));
        URL_CLIENT_INIT(false);
        const Keys written = readIniText(settingsFilePath());
        // The count comes first because a wrong number is easier to read than a failed comparison
        // of two maps.
        QCOMPARE(written.size(), 38);
        QCOMPARE(written, defaults());
        QCOMPARE(GET_INI_VERSION(), QStringLiteral("v7.6.0312"));
        QVERIFY(getFirstTimeRun());
        QCOMPARE(getAutoaccept(), 1);
        QCOMPARE(getClientName(), QString());
    }

    void versionRule_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("rewritten");

        QTest::newRow("current version") << "v7.6.0312" << false << false;
        QTest::newRow("current version, forced") << "v7.6.0312" << true << true;
        QTest::newRow("older version") << "v7.5.0101" << false << true;
        // The number is the same and only the letter differs, so the rule is an exact text
        // comparison, not an ordering of versions.
        QTest::newRow("version differs in case") << "V7.6.0312" << false << true;
    }

    void versionRule()
    {
        QFETCH(QString, storedVersion);
        QFETCH(bool, force);
        QFETCH(bool, rewritten);

        // The first call creates the full file, the changes follow, and the bytes are taken last;
        // in any other order the snapshot would not show what the second call did.
        URL_CLIENT_INIT(false);
        changeSomeKeys(storedVersion);
        const QByteArray before = fileBytes(settingsFilePath());

        URL_CLIENT_INIT(force);

        if (!rewritten) {
            // Comparing bytes also catches a rewrite that stores the same values in another order
            // or form.
            QCOMPARE(fileBytes(settingsFilePath()), before);
            QCOMPARE(getClientName(), QStringLiteral("Meeting PC"));
            return;
        }
        // The stored version is back at the current one too, so the next unforced call would leave
        // the file alone.
        Keys expected = defaults();
        expected.insert("other/extra", "kept"); // keys of others stay
        QCOMPARE(readIniText(settingsFilePath()), expected);
    }

    void autoacceptRoundTrip_data()
    {
        QTest::addColumn<int>("value");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
    }

    void autoacceptRoundTrip()
    {
        QFETCH(int, value);
        URL_CLIENT_INIT(false);
        setAutoaccept(value);
        QCOMPARE(readIniText(settingsFilePath()).value("other/Autoaccept"), QString::number(value));
        QCOMPARE(getAutoaccept(), value);
    }

    // The stored text is read as a number, and only 1 means a first run: "01" gives 1, while "yes"
    // gives 0.
    void firstTimeRun_data()
    {
        QTest::addColumn<QString>("stored"); // null: key absent
        QTest::addColumn<bool>("firstRun");

        QTest::newRow("01 reads as 1") << "01" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("not a number") << "yes" << false;
        // There is no file at all in this row. The default of 1 applies only once URL_CLIENT_INIT
        // has written it.
        QTest::newRow("absent") << QString() << false;
    }

    void firstTimeRun()
    {
        QFETCH(QString, stored);
        QFETCH(bool, firstRun);
        if (!stored.isNull())
            setIniValue("/other/first_time_run", stored);
        QCOMPARE(getFirstTimeRun(), firstRun);
    }

    // URL_CLIENT_INIT is not called here: the setters have to create the file themselves, and each
    // must keep the keys written before it.
    void singleKeysReachTheFile()
    {
        setFirstTimeRun(0);
        setIniClientName("Desk 7");
        setHistoryDeviceName("3", "Room-3");
        setHistoryDeviceIp("3", "198.18.0.3");
        setHistoryDeviceTime("3", "2024.03.12 09:15:00");
        const Keys keys = readIniText(settingsFilePath());
        QCOMPARE(keys.value("other/first_time_run"), QStringLiteral("0"));
        QCOMPARE(keys.value("other/clienname"), QStringLiteral("Desk 7"));
        QCOMPARE(keys.value("history_device3/name"), QStringLiteral("Room-3"));
        QCOMPARE(keys.value("history_device3/ip"), QStringLiteral("198.18.0.3"));
        QCOMPARE(keys.value("history_device3/time"), QStringLiteral("2024.03.12 09:15:00"));
        QCOMPARE(getClientName(), QStringLiteral("Desk 7"));
        QVERIFY(!getFirstTimeRun());
    }

    // A data folder that cannot be made: writes are lost, readers give their defaults,
    // and nothing fails loudly.
    void unwritableDataFolder()
    {
        // A plain file stands where the data folder's parent should be, so creating the folder
        // fails whatever the user's rights, even for root.
        QFile blocker(home.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        URL_CLIENT_INIT(false);
        setIniClientName("lost");
        QCOMPARE(GET_INI_VERSION(), QStringLiteral("1.0.0.0"));
        QCOMPARE(getClientName(), QString());
        QVERIFY(!getFirstTimeRun());
        // This is the reader's value for a missing key; the default of 1 never reached a file.
        QCOMPARE(getAutoaccept(), 0);
        // The temporary folder has to be back before the next init(), which removes the settings
        // file under the current data home.
        qputenv("XDG_DATA_HOME", saved);
    }

    // Something other than a file at the settings path (a FIFO would block every access
    // for good): it is left as it is, reads give what a fresh file holds, writes go nowhere.
    void notAFileGivesTheDefaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    void notAFileGivesTheDefaults()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(settingsFilePath());
        // init() has just cleared the path, and initTestCase() made its parent folder, so either
        // kind can be created here.
        QVERIFY(kind == "fifo" ? mkfifo(path.constData(), 0600) == 0 : QDir().mkdir(settingsFilePath()));
        URL_CLIENT_INIT(false);
        setIniClientName("lost");
        setAutoaccept(0);
        // Unlike in the case above, the readers answer with the full defaults, so the current
        // version and an autoaccept of 1 come back although 0 was just set.
        QCOMPARE(GET_INI_VERSION(), QStringLiteral("v7.6.0312"));
        QVERIFY(getFirstTimeRun());
        QCOMPARE(getAutoaccept(), 1);
        QCOMPARE(getClientName(), QString());
        QCOMPARE(readIniValue("/other/isTouchable").toInt(), 1);
        // This key has no default, so the fallback passed by the caller is returned.
        QCOMPARE(readIniValue("/other/mirrorKeyFile", "key.pem").toString(), QStringLiteral("key.pem"));
        QFileInfo left(settingsFilePath());
        // A FIFO exists without being a regular file; had a write replaced it with a real file,
        // isFile() would be true.
        QVERIFY(kind == "fifo" ? !left.isFile() && left.exists() : left.isDir());
        if (kind == "fifo")
            QFile::remove(settingsFilePath());
        else
            QDir().rmdir(settingsFilePath());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
