// The installation's RSA key and its uses: the key file (made once, mode 0600, replaced
// when unusable, never logged), the Apple-Challenge answer checked by openssl against
// the public key, and the announced AES key decrypted after openssl encrypted it.
#include "msrtestserver.h"
#include "rsakey.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Lines {
    QStringList lines;
    static void sink(void* cls, int, const char* msg) { static_cast<Lines*>(cls)->lines << QString::fromUtf8(msg); }
};

// Runs openssl with `args`, feeding `input`; returns standard output.
QByteArray openssl(const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess tool;
    tool.start("openssl", args);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    if (tool.exitCode() != 0)
        qWarning() << "openssl" << args << tool.readAllStandardError();
    return tool.readAllStandardOutput();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

int modeOf(const QString& path)
{
    struct stat st;
    return stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every entry of a folder as it stands on disk: name, type, mode, inode, size, time, link
// target, contents; and the folder's own inode and time (a file made and removed again
// changes it).
QStringList folderState(const QString& folder)
{
    QStringList state;
    struct stat st;
    lstat(QFile::encodeName(folder).constData(), &st);
    state << QString("folder %1 %2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                      QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = folder + "/" + name;
        lstat(QFile::encodeName(path).constData(), &st);
        state << QString("%1 %2 %3 %4 %5.%6 %7 %8")
                     .arg(name)
                     .arg(st.st_mode, 0, 8)
                     .arg(st.st_ino)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_mtim.tv_nsec)
                     .arg(QFile::symLinkTarget(path))
                     .arg(S_ISREG(st.st_mode) ? QString::fromLatin1(readFile(path).toHex()) : QString());
    }
    return state;
}

QString loadOrCreate(const QString& path, Lines* lines)
{
    logger_t* logger = logger_init();
    logger_set_level(logger, 8);
    logger_set_callback(logger, Lines::sink, lines);
    char* pem = rsakey_load_or_create_file(path.toLocal8Bit().constData(), logger);
    logger_destroy(logger);
    const QString text = pem ? QString::fromLatin1(pem) : QString();
    free(pem);
    return text;
}

} // namespace

class TestMsrKey : public QObject
{
    Q_OBJECT

private slots:
    void twoInstallationsTwoKeysEach0600()
    {
        QTemporaryDir first, second;
        Lines lines;
        const QString a = loadOrCreate(first.filePath("key.pem"), &lines);
        const QString b = loadOrCreate(second.filePath("key.pem"), &lines);
        QVERIFY(a.startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
        QVERIFY(a.trimmed().endsWith("-----END RSA PRIVATE KEY-----"));
        QVERIFY(a != b);
        for (const QString& path : {first.filePath("key.pem"), second.filePath("key.pem")}) {
            QCOMPARE(modeOf(path), 0600);
            QVERIFY(openssl({"rsa", "-in", path, "-noout", "-text"}).contains("Private-Key: (2048 bit"));
        }
        // Reading again gives the stored key.
        QCOMPARE(loadOrCreate(first.filePath("key.pem"), &lines), a);
        QCOMPARE(QString::fromLatin1(readFile(first.filePath("key.pem"))), a);
        for (const QString& line : lines.lines)
            QVERIFY2(!line.contains("PRIVATE") && !line.contains(a.section('\n', 1, 1)), qPrintable(line));
    }

    void unusableKeyFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("logged");
        QTest::newRow("corrupt") << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n")
                                 << 0600 << "holds no usable key";
        QTest::newRow("empty") << QByteArray() << 0600 << "cannot be read";
        QTest::newRow("not a key") << QByteArray("hello\n") << 0644 << "holds no usable key";
    }
    void unusableKeyFileIsReplaced()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, logged);
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        chmod(path.toLocal8Bit().constData(), mode_t(mode));
        Lines lines;
        const QString pem = loadOrCreate(path, &lines);
        QVERIFY(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QCOMPARE(QString::fromLatin1(readFile(path)), pem);
        QCOMPARE(modeOf(path), 0600);
        QVERIFY2(lines.lines.join("\n").contains(logged), qPrintable(lines.lines.join("\n")));
    }

    void keyReadableByOthersIsTightened()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        Lines lines;
        const QString pem = loadOrCreate(path, &lines);
        chmod(path.toLocal8Bit().constData(), 0644);
        QCOMPARE(loadOrCreate(path, &lines), pem);
        QCOMPARE(modeOf(path), 0600);
    }

    void keyThatCannotBeStoredStillServes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        QVERIFY(QDir(dir.path()).mkdir("key.pem"));
        Lines lines;
        QVERIFY(loadOrCreate(path, &lines).startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QVERIFY(lines.lines.join("\n").contains("Could not store"));
    }

    // A key under 2048 bits is refused, and a key file holding one is replaced like a
    // corrupt one, with a log line that says why.
    void shortKeyIsRefusedAndReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        const QByteArray shortKey = openssl({"genrsa", "-traditional", "1024"});
        QVERIFY(shortKey.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QVERIFY(!rsakey_init_pem(shortKey.constData()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(shortKey);
        file.close();
        chmod(path.toLocal8Bit().constData(), 0600);
        Lines lines;
        const QString pem = loadOrCreate(path, &lines);
        QVERIFY(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QCOMPARE(QString::fromLatin1(readFile(path)), pem);
        QVERIFY(openssl({"rsa", "-in", path, "-noout", "-text"}).contains("Private-Key: (2048 bit"));
        QVERIFY2(lines.lines.join("\n").contains("holds a key of 1024 bits, under 2048; making a new one"),
                 qPrintable(lines.lines.join("\n")));
    }

    // Only a regular file is read, made or replaced: when the setting names anything else
    // (the program may run as root), it stays exactly as it is, a log line says so, and a
    // key made for the run answers challenges.
    void keyPathThatIsNoRegularFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a key") << "link";
        QTest::newRow("link to nothing") << "dangling";
        QTest::newRow("folder") << "folder";
    }
    void keyPathThatIsNoRegularFileIsLeftAlone()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        QCOMPARE(mkfifo(folder + "/pipe", 0600), 0);
        QFile key(dir.filePath("key.pem"));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(testKeyPem());
        key.close();
        QCOMPARE(symlink("key.pem", folder + "/link"), 0);
        QCOMPARE(symlink("missing.pem", folder + "/dangling"), 0);
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QStringList before = folderState(dir.path());

        Lines lines;
        const QString path = dir.filePath(name);
        const QString pem = loadOrCreate(path, &lines);

        QCOMPARE(folderState(dir.path()), before);
        QVERIFY(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QVERIFY(pem != QString::fromLatin1(testKeyPem())); // not read through the link
        QVERIFY2(lines.lines.join("\n").contains("Could not store the mirror receiver key in " + path +
                                                ": not a regular file; a key made for this run serves"),
                 qPrintable(lines.lines.join("\n")));
        rsakey_t* serving = rsakey_init_pem(pem.toLatin1().constData());
        QVERIFY(serving);
        char answer[512];
        const unsigned char ip[4] = {127, 0, 0, 1};
        QCOMPARE(rsakey_sign(serving, answer, sizeof answer, "AAECAwQFBgcICQoLDA0ODw", ip, 4, ip, 4), 0);
        QCOMPARE(strlen(answer), size_t(342));
        rsakey_destroy(serving);
    }

    void pemAfterLeadingLinesIsRead()
    {
        const QByteArray pem = QByteArray("comment line\nanother\n") + testKeyPem();
        rsakey_t* key = rsakey_init_pem(pem.constData());
        QVERIFY(key);
        QCOMPARE(rsakey_get_length(key), 256);
        rsakey_destroy(key);
        QVERIFY(!rsakey_init_pem("-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n"));
    }

    // The whole path: OPTIONS with a 16-byte challenge over IPv4; openssl recovers the
    // signed block with the public key.
    void challengeAnswerVerifiesWithOpenssl()
    {
        TestServer server;
        QVERIFY(server.msr);
        const QByteArray challenge = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        RtspClient client(server.port);
        client.send("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nApple-Challenge: " +
                    challenge.toBase64(QByteArray::OmitTrailingEquals) + "\r\n\r\n");
        const QByteArray reply = client.reply();
        const QRegularExpressionMatch m =
            QRegularExpression("^RTSP/1.0 200 OK\r\nCSeq: 4\r\nApple-Jack-Status: connected; type=analog\r\n"
                               "Apple-Response: ([A-Za-z0-9+/]{342})\r\n\r\n$")
                .match(QString::fromLatin1(reply));
        QVERIFY2(m.hasMatch(), reply.constData());

        QTemporaryDir dir;
        QFile key(dir.filePath("key.pem"));
        key.open(QIODevice::WriteOnly);
        key.write(testKeyPem());
        key.close();
        openssl({"rsa", "-in", key.fileName(), "-pubout", "-out", dir.filePath("pub.pem")});
        QFile signature(dir.filePath("sig.bin"));
        signature.open(QIODevice::WriteOnly);
        signature.write(QByteArray::fromBase64(m.captured(1).toLatin1()));
        signature.close();
        const QByteArray recovered = openssl(
            {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir.filePath("pub.pem"), "-in", signature.fileName()});
        // challenge, local address 127.0.0.1, six zero hardware bytes, zeros up to 32 bytes
        QCOMPARE(recovered.toHex(), (challenge + QByteArray::fromHex("7f000001") + QByteArray(12, '\0')).toHex());
    }

    void challengeThatCannotBeAnsweredGivesEmptyResponse_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::newRow("not Base64") << QByteArray("***");
        QTest::newRow("longer than the key") << QByteArray(400, 'A');
    }
    void challengeThatCannotBeAnsweredGivesEmptyResponse()
    {
        QFETCH(QByteArray, challenge);
        TestServer server;
        RtspClient client(server.port);
        client.send("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\nApple-Challenge: " + challenge + "\r\n\r\n");
        QCOMPARE(client.reply(), QByteArray("RTSP/1.0 200 OK\r\nCSeq: 5\r\nApple-Jack-Status: connected; type=analog\r\n"
                                            "Apple-Response: \r\n\r\n"));
    }

    void signErrors()
    {
        rsakey_t* key = rsakey_init_pem(testKeyPem());
        char out[512];
        const unsigned char ip[4] = {127, 0, 0, 1};
        QCOMPARE(rsakey_sign(key, out, 100, "AAAA", ip, 4, ip, 4), -1);
        QCOMPARE(rsakey_sign(key, out, sizeof out, "A", ip, 4, ip, 4), -2);
        QCOMPARE(rsakey_sign(key, out, sizeof out, QByteArray(400, 'A').constData(), ip, 4, ip, 4), -3);
        QCOMPARE(rsakey_sign(key, out, sizeof out, "AAAA", ip, 4, ip, 4), 0);
        QCOMPARE(strlen(out), size_t(342));
        rsakey_destroy(key);
    }

    void announcedKeyDecryptsAfterOpensslEncrypts()
    {
        QTemporaryDir dir;
        QFile keyFile(dir.filePath("key.pem"));
        keyFile.open(QIODevice::WriteOnly);
        keyFile.write(testKeyPem());
        keyFile.close();
        const QByteArray aesKey = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
        const QByteArray encrypted = openssl({"pkeyutl", "-encrypt", "-inkey", keyFile.fileName(), "-pkeyopt",
                                              "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1"},
                                             aesKey);
        QCOMPARE(encrypted.size(), 256);
        rsakey_t* key = rsakey_init_pem(testKeyPem());
        unsigned char out[16];
        QCOMPARE(rsakey_decrypt(key, out, sizeof out, encrypted.toBase64(QByteArray::OmitTrailingEquals).constData()), 16);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 16), aesKey);
        unsigned char small[8];
        QCOMPARE(rsakey_decrypt(key, small, sizeof small, encrypted.toBase64().constData()), -5);
        QCOMPARE(rsakey_decrypt(key, out, sizeof out, "!!!!"), -2);
        QCOMPARE(rsakey_decrypt(key, out, sizeof out, QByteArray(257, 'A').toBase64().constData()), -2);
        QCOMPARE(rsakey_decrypt(key, out, sizeof out, QByteArray(100, 'A').toBase64().constData()), -3);
        unsigned char iv[16];
        QCOMPARE(rsakey_parseiv(key, iv, sizeof iv, aesKey.toBase64().constData()), 16);
        QCOMPARE(rsakey_parseiv(key, iv, 8, aesKey.toBase64().constData()), -2);
        QCOMPARE(rsakey_parseiv(key, iv, sizeof iv, "*"), -1);
        rsakey_destroy(key);
    }
};

QTEST_GUILESS_MAIN(TestMsrKey)
#include "tst_msr_key.moc"
