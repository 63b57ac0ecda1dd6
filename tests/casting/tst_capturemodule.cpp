// The capture module loaded on first use: where it is looked for, what a missing or wrong
// file gives, and the capture back-ends failing cleanly without it.
#include "AlsaPcmCapture.h"
#include "capturemodule.h"
#include "x11screencapture.h"

#include <QtTest>

class TestCaptureModule : public QObject
{
    Q_OBJECT

private slots:
    void load_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("origin");
        const QString module = QStringLiteral(TVC_CAPTURE_MODULE_FILE);
        const QString missing = QDir::tempPath() + QStringLiteral("/no-such-folder/libtvc_capture.so");
        QTest::newRow("the module") << QStringList{module} << true << module;
        QTest::newRow("missing file, then the module") << QStringList{missing, module} << true << module;
        QTest::newRow("missing file only") << QStringList{missing} << false << missing + QStringLiteral(": no such file");
        // A library that loads but is not the module.
        QTest::newRow("not the module") << QStringList{QStringLiteral("libz.so.1")} << false
                                        << QStringLiteral("libz.so.1: no capture entry point");
        QTest::newRow("bare name not on the search path") << QStringList{QStringLiteral("libtvc_no_such_module.so")}
                                                          << false << QStringLiteral("libtvc_no_such_module.so");
    }

    void load()
    {
        QFETCH(QStringList, candidates);
        QFETCH(bool, loads);
        QFETCH(QString, origin);
        CaptureModule module(candidates);
        QVERIFY(module.origin().isEmpty());
        const CaptureFormatApi* api = module.formatApi();
        QCOMPARE(api != nullptr, loads);
        QVERIFY2(module.origin().contains(origin), qPrintable(module.origin()));
        // Asked again, the same answer without a second attempt.
        QCOMPARE(module.formatApi(), api);
        if (!api)
            return;
        // The table reaches FFmpeg's own device list: both inputs the back-ends open.
        api->registerDevices();
        QVERIFY(api->findInputFormat("x11grab"));
        QVERIFY(api->findInputFormat("alsa"));
        QVERIFY(!api->findInputFormat("no-such-input"));
    }

    void programLooksBesideItselfFirst()
    {
        const QStringList candidates = CaptureModule::defaultCandidates();
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.first(), QCoreApplication::applicationDirPath() + QStringLiteral("/lib/libtvc_capture.so"));
        QCOMPARE(candidates.last(), QStringLiteral("libtvc_capture.so"));
    }

    // Without the module a cast's screen back-end fails its set-up (the video sender then
    // reports the failed grab) and the ALSA recorder ends at once: no crash, nothing opened.
    void backEndsWithoutTheModule()
    {
        X11ScreenCapture screen(nullptr);
        QCOMPARE(screen.init(), -1);
        QVERIFY(!screen.grab());

        AlsaPcmCapture sound(nullptr);
        QCOMPARE(sound.run(), -1);
    }
};

QTEST_GUILESS_MAIN(TestCaptureModule)
#include "tst_capturemodule.moc"
