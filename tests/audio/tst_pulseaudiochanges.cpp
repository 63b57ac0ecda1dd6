// The record of what the program changed in the user's sound server, against recording
// fakes of pactl and pacmd: what the exit puts back, what a start puts back after a run
// that never reached its exit, and that nothing is changed before it is on record.
#include "fakepulsetools.h"
#include "pulseaudiochanges.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kModules = "17\tmodule-null-sink\tsink_name=MiravaAudio\n"
                         "18\tmodule-loopback\tsink=MiravaAudio\n";

// The changes the start-up makes, as a run leaves them in its record.
void makeStartupChanges(PulseAudioChanges& changes)
{
    changes.noteDefault(PulseAudioChanges::DefaultSource, "mic", "Speaker.monitor");
    changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaAudio");
    changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
    changes.loadModule("start-up", {"module-loopback", "sink=MiravaAudio"});
}

} // namespace

class TestPulseAudioChanges : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The record is process-wide: each case starts from nothing, with no record file.
        PulseAudioChanges::instance().setRecordFile(QString());
        PulseAudioChanges::instance().restore();
    }

    // The record follows every change and is gone once everything is put back.
    void recordFollowsTheChanges()
    {
        FakeTools tools;
        tools.answer(QString(), "MiravaAudio", "17", "18");
        tools.answerFile("default_source", "Speaker.monitor\n");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record);
        QVERIFY(!QFile::exists(record));
        makeStartupChanges(changes);

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved["modules"].toArray().size(), 2);
        QCOMPARE(saved["modules"].toArray()[1].toObject()["index"].toInt(), 18);
        QCOMPARE(saved["modules"].toArray()[1].toObject()["argument"].toString(), QString("sink=MiravaAudio"));
        QCOMPARE(saved["defaults"].toArray().size(), 2);

        tools.clear();
        changes.restore();
        QCOMPARE(tools.calls(), (QStringList{"pactl get-default-source", "pactl get-default-sink",
                                             "pactl unload-module 18", "pactl unload-module 17",
                                             "pactl set-default-source mic", "pactl set-default-sink Speaker"}));
        QVERIFY(!QFile::exists(record));
    }

    // A run that was killed: the next start's look at its record puts back exactly what
    // its own exit would have.
    void leftoversAreTakenBack_data()
    {
        QTest::addColumn<QString>("modules");       // what pactl lists now
        QTest::addColumn<QString>("currentSink");
        QTest::addColumn<QString>("currentSource");
        QTest::addColumn<QStringList>("expected"); // after the two get-default calls

        QTest::newRow("everything still as the run left it")
            << kModules << "MiravaAudio" << "Speaker.monitor"
            << QStringList{"pactl unload-module 18", "pactl unload-module 17", "pactl set-default-source mic",
                           "pactl set-default-sink Speaker"};
        QTest::newRow("server restarted: the indices name other modules")
            << "17\tmodule-bluetooth-policy\t\n18\tmodule-loopback\tsink=Elsewhere\n"
            << "MiravaAudio" << "Speaker.monitor"
            << QStringList{"pactl set-default-source mic", "pactl set-default-sink Speaker"};
        QTest::newRow("the user has chosen other defaults since")
            << kModules << "Headset" << "Headset.mic"
            << QStringList{"pactl unload-module 18", "pactl unload-module 17"};
        QTest::newRow("one module already gone")
            << "18\tmodule-loopback\tsink=MiravaAudio\n" << "Speaker" << "mic"
            << QStringList{"pactl unload-module 18"};
    }

    void leftoversAreTakenBack()
    {
        QFETCH(QString, modules);
        QFETCH(QString, currentSink);
        QFETCH(QString, currentSource);
        QFETCH(QStringList, expected);
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        PulseAudioChanges::instance().setRecordFile(record);
        makeStartupChanges(PulseAudioChanges::instance());
        // The run dies here: its record stays, nothing is put back.
        QFile::copy(record, record + ".kept");
        PulseAudioChanges::instance().setRecordFile(QString());
        PulseAudioChanges::instance().restore();
        QFile::remove(record);
        QFile::rename(record + ".kept", record);

        tools.answerFile("modules", modules);
        tools.answerFile("default", currentSink + "\n");
        tools.answerFile("default_source", currentSource + "\n");
        tools.clear();
        QVERIFY(PulseAudioChanges::restoreLeftovers(record));
        const QStringList looks{"pactl list short modules", "pactl get-default-source", "pactl get-default-sink"};
        QCOMPARE(tools.calls(), looks + expected);
        QVERIFY(!QFile::exists(record));
    }

    void badOrMissingRecords_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no record file
        QTest::addColumn<bool>("found");
        QTest::newRow("no record: a clean last exit") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage") << true;
        QTest::newRow("names starting with a dash are never passed on")
            << QByteArray(R"({"modules":[],"defaults":[{"kind":"sink","previous":"-x","set":"MiravaAudio"}]})") << true;
        QTest::newRow("unknown kind, negative index")
            << QByteArray(R"({"modules":[{"index":-1,"name":"module-null-sink","argument":""}],)"
                          R"("defaults":[{"kind":"card","previous":"a","set":"b"}]})")
            << true;
    }

    void badOrMissingRecords()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        FakeTools tools;
        tools.answer(QString(), "MiravaAudio");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        if (!content.isNull()) {
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record), found);
        QVERIFY(tools.calls().filter(QRegularExpression("unload-module|set-default")).isEmpty());
        QVERIFY(!QFile::exists(record));
    }

    // The cast's pair goes at the cast's own unload; the start-up's stays until the exit.
    void ownersUnloadOnlyTheirOwn()
    {
        FakeTools tools;
        tools.answer(QString(), "Speaker", "30", "31");
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(tools.dataFolder() + "/soundchanges.json");
        changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
        changes.loadModule("cast", {"module-loopback", "sink=MiravaSink"});
        tools.clear();
        changes.unloadModules("cast");
        QCOMPARE(tools.calls(), QStringList{"pactl unload-module 31"});
        tools.clear();
        changes.restore();
        QCOMPARE(tools.calls(), QStringList{"pactl unload-module 30"});
    }

    // Each module is on record before pactl loads it: a run killed while the tool runs
    // still leaves its name and arguments behind.
    void recordedBeforeTheChange()
    {
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        tools.watchRecord(record);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record);
        changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
        const QByteArray seen = tools.recordsSeen();
        const QJsonObject atLoad = QJsonDocument::fromJson(seen).object();
        QCOMPARE(atLoad["modules"].toArray().size(), 1);
        QCOMPARE(atLoad["modules"].toArray()[0].toObject()["index"].toInt(), -1);
        QCOMPARE(atLoad["modules"].toArray()[0].toObject()["argument"].toString(), QString("sink_name=MiravaAudio"));
    }

    // Where no record can be kept (no folder for it; a second start, which has none),
    // nothing is changed: no module loaded, the caller told to leave the default alone.
    void nothingChangedWithoutRecord_data()
    {
        QTest::addColumn<QString>("record"); // relative to the data folder; empty: none
        QTest::newRow("folder missing") << "missing/soundchanges.json";
        QTest::newRow("no record at all") << "";
    }

    void nothingChangedWithoutRecord()
    {
        QFETCH(QString, record);
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record.isEmpty() ? QString() : tools.dataFolder() + "/" + record);
        tools.clear();
        QCOMPARE(changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"}), -1);
        QVERIFY(!changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaAudio"));
        changes.restore();
        QCOMPARE(tools.calls(), QStringList());
    }

    // Killed between the load and the record of its index: the next start finds the module
    // by name and arguments, the newest one that no other entry names; one whose loading
    // never happened finds nothing.
    void modulesRecordedBeforeLoadingAreFound_data()
    {
        QTest::addColumn<QString>("modules"); // what pactl lists now
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("loaded twice: the newer one")
            << "12\tmodule-null-sink\tsink_name=MiravaAudio\n17\tmodule-null-sink\tsink_name=MiravaAudio\n"
               "18\tmodule-loopback\tsink=MiravaAudio\n"
            << QStringList{"pactl unload-module 18", "pactl unload-module 17"};
        QTest::newRow("never loaded") << "18\tmodule-loopback\tsink=MiravaAudio\n"
                                      << QStringList{"pactl unload-module 18"};
        QTest::newRow("other arguments are not ours")
            << "17\tmodule-null-sink\tsink_name=Other\n18\tmodule-loopback\tsink=MiravaAudio\n"
            << QStringList{"pactl unload-module 18"};
    }

    void modulesRecordedBeforeLoadingAreFound()
    {
        QFETCH(QString, modules);
        QFETCH(QStringList, expected);
        FakeTools tools;
        tools.answer(QString(), "Speaker");
        tools.answerFile("modules", modules);
        tools.answerFile("default_source", "mic\n");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"modules":[{"index":-1,"name":"module-null-sink","argument":"sink_name=MiravaAudio"},)"
                   R"({"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[]})");
        file.close();
        QVERIFY(PulseAudioChanges::restoreLeftovers(record));
        QCOMPARE(tools.calls().filter("unload-module"), expected);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioChanges)
#include "tst_pulseaudiochanges.moc"
