#ifndef FAKEPULSETOOLS_H
#define FAKEPULSETOOLS_H

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// pactl and pacmd replaced by a recording fake (fake_pulse_tool.sh), first on PATH.
class FakeTools
{
public:
    FakeTools()
    {
        QDir(dir.path()).mkdir("bin");
        for (const char* tool : { "pactl", "pacmd" })
            QFile::link(TVC_FAKE_PULSE_TOOL, dir.filePath(QString("bin/") + tool));
        qputenv("PATH", (dir.filePath("bin") + ":" + oldPath).toLocal8Bit());
        qputenv("FAKE_LOG", dir.filePath("calls.log").toLocal8Bit());
        qputenv("FAKE_DIR", dir.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DataLocation));
        // The user's runtime folder, where the program keeps its sound-changes records.
        QDir(dir.path()).mkdir("runtime");
        QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toLocal8Bit());
    }
    ~FakeTools()
    {
        qputenv("PATH", oldPath.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qunsetenv("FAKE_RECORD");
    }

    // pactl's answers: the sink listing, the default sink (empty: the call fails) and
    // the module indices that load-module prints.
    void answer(const QString& listing, const QString& defaultSink, const QString& nullSinkIndex = QString(),
                const QString& loopbackIndex = QString())
    {
        write("listing", listing);
        QFile::remove(dir.filePath("default"));
        if (!defaultSink.isEmpty())
            write("default", defaultSink + "\n");
        write("null_index", nullSinkIndex + "\n");
        write("loopback_index", loopbackIndex + "\n");
    }

    // Any other answer file of the fake (see fake_pulse_tool.sh); an empty text removes it.
    void answerFile(const char* name, const QString& text)
    {
        if (text.isEmpty())
            QFile::remove(dir.filePath(name));
        else
            write(name, text);
    }

    // Every call since the last clear, as "tool arg arg ...".
    QStringList calls() const
    {
        QFile file(dir.filePath("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void clear() { QFile::remove(dir.filePath("calls.log")); }

    // Until call is on the log count times, or timeoutMs have passed; whether it is. The fake
    // logs a call first of all, before it answers or waits.
    bool waitForCall(const QString& call, int count, int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (calls().count(call) < count) {
            if (clock.hasExpired(timeoutMs))
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // Takes tool away: only the fakes stay on PATH, the system's own tools too are gone.
    void removeTool(const QString& tool)
    {
        QFile::remove(dir.filePath("bin/" + tool));
        qputenv("PATH", dir.filePath("bin").toLocal8Bit());
    }

    QString dataFolder() const { return dir.filePath("data"); }
    QString runtimeFolder() const { return dir.filePath("runtime"); }


    // From now on each load-module keeps what this file held when it ran (recordsSeen()).
    void watchRecord(const QString& path) { qputenv("FAKE_RECORD", path.toLocal8Bit()); }
    QByteArray recordsSeen() const
    {
        QFile file(dir.filePath("records_seen"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Whole, at once: a call the fake answers meanwhile reads the old text or the new one.
    void write(const char* name, const QString& text)
    {
        QSaveFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        QVERIFY(file.commit());
    }

    QTemporaryDir dir;
    const QString oldPath = QString::fromLocal8Bit(qgetenv("PATH"));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
};

#endif // FAKEPULSETOOLS_H
