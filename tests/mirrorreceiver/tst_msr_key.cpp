// The installation's RSA key and its uses: the key file (made once, mode 0600, replaced
// when it is a spoiled key file of this program's, any other file left exactly as it is,
// never logged), the Apple-Challenge answer checked by openssl against the public key,
// and the announced AES key decrypted after openssl encrypted it.
#include "msrtestserver.h"
#include "rsakey.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void writeFile(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Whether the PEM text is a key that answers a challenge (a 2048-bit one: 342 characters).
bool answersChallenges(const QString& pem)
{
    rsakey_t* key = rsakey_init_pem(pem.toLatin1().constData());
    if (!key)
        return false;
    char answer[512];
    const unsigned char ip[4] = {127, 0, 0, 1};
    const bool ok = rsakey_sign(key, answer, sizeof answer, "AAECAwQFBgcICQoLDA0ODw", ip, 4, ip, 4) == 0 &&
                    strlen(answer) == 342;
    rsakey_destroy(key);
    return ok;
}

// A 1 x 1 picture, as an image viewer would save it.
QByteArray pngPicture()
{
    return QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
                               "0000000d49444154789c63f8cfc0f01f0005000201a5dd3e2d0000000049454e44ae426082");
}

// What openssl makes of the test key (its file given with `keyOption`).
QByteArray fromTestKey(const QStringList& args, const QString& keyOption = "-in")
{
    QTemporaryDir dir;
    QFile key(dir.filePath("key.pem"));
    key.open(QIODevice::WriteOnly);
    key.write(testKeyPem());
    key.close();
    return openssl(QStringList(args) << keyOption << key.fileName());
}

// Our own key file's first lines with the rest cut off or spoiled.
QByteArray spoiledOwnKey(int keptLines, const QByteArray& rest)
{
    const QList<QByteArray> lines = QByteArray(testKeyPem()).split('\n');
    return lines.mid(0, keptLines).join('\n') + '\n' + rest;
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

    // A key file of this program's that no longer holds a key (its first line as the
    // program writes it, not encrypted) is replaced by a new key, with a log line.
    void spoiledKeyFileOfOursIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("body of one line") << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"
                                                        "-----END RSA PRIVATE KEY-----\n");
        QTest::newRow("cut short") << spoiledOwnKey(6, QByteArray());
        QTest::newRow("garbage after the first line") << spoiledOwnKey(1, "%%% not Base64 \x01\x02\n");
        QTest::newRow("zero bytes after the first lines") << spoiledOwnKey(3, QByteArray(1024, '\0'));
        QTest::newRow("Windows line ends, cut short") << spoiledOwnKey(5, QByteArray()).replace("\n", "\r\n");
    }
    void spoiledKeyFileOfOursIsReplaced()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        writeFile(path, content, 0600);
        Lines lines;
        const QString pem = loadOrCreate(path, &lines);
        QVERIFY(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
        QVERIFY(answersChallenges(pem));
        QCOMPARE(QString::fromLatin1(readFile(path)), pem);
        QCOMPARE(modeOf(path), 0600);
        QVERIFY2(lines.lines.join("\n").contains("The mirror receiver key file " + path +
                                                " holds a spoiled key of this program; making a new one"),
                 qPrintable(lines.lines.join("\n")));
    }

    // A file that holds no key of this program's, named by the setting by mistake, keeps
    // its bytes, mode, inode and times; a log line says why, and a key made for the run
    // answers challenges.
    void fileHoldingNoKeyOfOursIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("logged");
        const QString noKey = "holds no key of this program";
        QTest::newRow("text document") << QByteArray("Meeting notes\nroom 4, 10:00\n") << 0644 << noKey;
        QTest::newRow("picture") << pngPicture() << 0644 << noKey;
        QTest::newRow("empty") << QByteArray() << 0644 << noKey;
        QTest::newRow("public key") << fromTestKey({"rsa", "-pubout"}) << 0644 << noKey;
        QTest::newRow("certificate") << fromTestKey({"req", "-new", "-x509", "-days", "1", "-subj", "/CN=room"}, "-key")
                                     << 0644 << noKey;
        QTest::newRow("EC key") << openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout"}) << 0600 << noKey;
        QTest::newRow("EC key in PKCS#8") << openssl({"genpkey", "-algorithm", "EC", "-pkeyopt",
                                                      "ec_paramgen_curve:P-256"})
                                          << 0600 << noKey;
        QTest::newRow("encrypted RSA key")
            << fromTestKey({"rsa", "-traditional", "-aes128", "-passout", "pass:secret"}) << 0600 << noKey;
        QTest::newRow("RSA key of 1024 bits") << openssl({"genrsa", "-traditional", "1024"}) << 0644
                                              << "holds an RSA key of 1024 bits, which this program does not use";
        QTest::newRow("spoiled PKCS#8 block") << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n"
                                                            "-----END PRIVATE KEY-----\n")
                                              << 0600 << noKey;
        QTest::newRow("spoiled key after a line of text") << "notes\n" + spoiledOwnKey(4, QByteArray()) << 0600 << noKey;
        QTest::newRow("1 MiB starting as our key")
            << spoiledOwnKey(4, QByteArray(1 << 20, 'A')) << 0644 << "is larger than a key file can be";
    }
    void fileHoldingNoKeyOfOursIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, logged);
        QVERIFY(!content.isEmpty() || QByteArray(QTest::currentDataTag()) == "empty"); // openssl made it
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.txt");
        writeFile(path, content, mode);
        const QStringList before = folderState(dir.path());
        Lines lines;
        const QString pem = loadOrCreate(path, &lines);
        QCOMPARE(folderState(dir.path()), before);
        QVERIFY(answersChallenges(pem));
        QVERIFY(pem.toLatin1() != content);
        const QString all = lines.lines.join("\n");
        QVERIFY2(all.contains("The mirror receiver key file " + path + " " + logged +
                              "; it is left as it is and a key made for this run serves"),
                 qPrintable(all));
        QVERIFY2(!all.contains("PRIVATE") && !all.contains(pem.section('\n', 1, 1)), qPrintable(all));
    }

    // A file this user cannot read (another user's, or mode 000 for a user who is not
    // root) is left as it is, even in a folder where it could be replaced.
    void unreadableFileIsLeftAlone()
    {
        QTemporaryDir dir;
        QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString path = dir.filePath("key.pem");
        writeFile(path, spoiledOwnKey(3, QByteArray()), 0);
        const QStringList before = folderState(dir.path());
        int channel[2];
        QCOMPARE(pipe(channel), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // root reads anything: the loader runs as nobody.
            alarm(120);
            close(channel[0]);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            Lines lines;
            const QString pem = loadOrCreate(path, &lines);
            const QByteArray report = (answersChallenges(pem) ? "serves\n" : "none\n") + lines.lines.join("\n").toUtf8();
            if (write(channel[1], report.constData(), size_t(report.size())) != report.size())
                _exit(3);
            _exit(0);
        }
        close(channel[1]);
        QByteArray report;
        char buffer[4096];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, int(n));
        close(channel[0]);
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        QCOMPARE(folderState(dir.path()), before);
        QVERIFY2(report.startsWith("serves\n"), report.constData());
        QVERIFY2(report.contains("The mirror receiver key file " + path.toUtf8() +
                                 " cannot be opened (Permission denied); it is left as it is and a key made for "
                                 "this run serves"),
                 report.constData());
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

    // A key the user keeps in another form than the program writes serves as it is; its
    // mode stays, as another program may read it.
    void keyInAnotherFormKeepsItsMode_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("PKCS#8") << fromTestKey({"pkey"});
        const QByteArray certificate = fromTestKey({"req", "-new", "-x509", "-days", "1", "-subj", "/CN=room"}, "-key");
        QTest::newRow("certificate, then the key") << certificate + testKeyPem();
        QTest::newRow("the key, then a certificate") << testKeyPem() + certificate;
    }
    void keyInAnotherFormKeepsItsMode()
    {
        QFETCH(QByteArray, content);
        QVERIFY(content.contains("PRIVATE KEY-----"));
        QTemporaryDir dir;
        const QString path = dir.filePath("bundle.pem");
        writeFile(path, content, 0644);
        const QStringList before = folderState(dir.path());
        Lines lines;
        QCOMPARE(loadOrCreate(path, &lines).toLatin1(), content);
        QCOMPARE(folderState(dir.path()), before);
        QVERIFY2(lines.lines.join("\n").contains("The mirror receiver key file " + path +
                                                " can be read by other users; it is not in the form this program "
                                                "writes, so its mode is left as it is"),
                 qPrintable(lines.lines.join("\n")));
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

    // An encrypted key is never asked about: OpenSSL would otherwise ask for its pass
    // phrase on the terminal the program was started from and wait for an answer.
    void encryptedKeyAsksForNoPassPhrase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("key.pem");
        writeFile(path, fromTestKey({"rsa", "-traditional", "-aes128", "-passout", "pass:secret"}), 0600);
        int terminal = -1;
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        QVERIFY(child >= 0);
        if (child == 0) {
            Lines lines;
            _exit(answersChallenges(loadOrCreate(path, &lines)) ? 0 : 1);
        }
        // What the loader wrote on its terminal until it ended; one that waits for an
        // answer there is ended after a minute.
        QByteArray shown;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            pollfd ready = {terminal, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(terminal, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                shown.append(buffer, int(n));
            } else if (waited.elapsed() > 60000) {
                kill(child, SIGKILL);
                break;
            }
        }
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        close(terminal);
        QVERIFY2(!shown.contains("pass phrase"), shown.constData());
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    }

    // A key under 2048 bits is refused (a key file holding one is left alone: above).
    void shortKeyIsRefused()
    {
        const QByteArray shortKey = openssl({"genrsa", "-traditional", "1024"});
        QVERIFY(shortKey.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QVERIFY(!rsakey_init_pem(shortKey.constData()));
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
