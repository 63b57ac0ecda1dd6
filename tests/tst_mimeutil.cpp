// The MIME text announced to the receiver for an offered file's suffix.
#include "mimeutil.h"

#include <QtTest>

// Checks the suffix lookup against a table of literal pairs. Qt Test calls the _data slot first,
// then runs the slot of the same base name once for each row, so a failure is reported under its
// row's name and the remaining rows still run.
class TestMimeUtil : public QObject
{
    Q_OBJECT

private slots:
    void getMIME_data()
    {
        // Names and types here must match the QFETCH calls in getMIME(); a mismatch shows only at
        // run time. Each row streams its values in this order.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("mime");
        // One or two rows of each kind, and every place where the order of the rows decides.
        QTest::newRow("pdf") << "pdf" << "application/pdf";
        QTest::newRow("upper case matches nothing") << "PDF" << "";
        QTest::newRow("aac: first of two rows") << "aac" << "audio/aac";
        QTest::newRow("mp2: first of two rows") << "mp2" << "audio/cedara";
        QTest::newRow("m3u: first of three rows") << "m3u" << "audio/x-mpegurl";
        QTest::newRow("m3u8: first of three rows") << "m3u8" << "application/vnd.apple.mpegurl";
        QTest::newRow("asf: twice the same") << "asf" << "video/x-ms-asf";
        QTest::newRow("mkv") << "mkv" << "video/*";
        QTest::newRow("docx") << "docx" << "application/msword";
        QTest::newRow("xlsx") << "xlsx" << "application/msexcel";
        QTest::newRow("pptx") << "pptx" << "application/vnd.ms-powerpoint";
        QTest::newRow("xml") << "xml" << "text/plain";
        QTest::newRow("mp4") << "mp4" << "video/mp4";
        QTest::newRow("mpg4") << "mpg4" << "video/mp4";
        QTest::newRow("ogg") << "ogg" << "audio/x-mpeg";
        QTest::newRow("mp3") << "mp3" << "audio/x-mpeg";
        // Guards against prefix matching: "fl" and "flv" must give different types.
        QTest::newRow("fl, not flv") << "fl" << "application/x-android-drm-fl";
        QTest::newRow("flv") << "flv" << "video/cedarx";
        QTest::newRow("ts") << "ts" << "video/mp2ts";
        QTest::newRow("z") << "z" << "application/x-compress";
        QTest::newRow("zip") << "zip" << "application/zip";
        QTest::newRow("rm, not rmvb") << "rm" << "audio/x-pn-realaudio";
        QTest::newRow("part of an extension") << "pd" << "";
        QTest::newRow("empty suffix") << "" << "";
        QTest::newRow("dotted suffix") << ".pdf" << "";
        QTest::newRow("unknown") << "exe" << "";
    }

    void getMIME()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, mime);
        // The leading :: is needed because this slot hides the free function of the same name.
        QCOMPARE(::getMIME(suffix), mime);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMimeUtil)
#include "tst_mimeutil.moc"
