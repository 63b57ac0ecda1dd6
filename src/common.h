#ifndef COMMON_H
#define COMMON_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWidget;

// The client's small shared helpers: the settings file, the questions about the session
// and the user, the receiver's feature word, and running an external tool.
//
// Settings: there is no settings object in memory. Every call opens "settings.ini" anew,
// does one read or write and closes it again, so the file is the only state and a write is
// on disk when the call returns. Any thread may call these; in this program only the GUI
// thread writes.

// The per-user data folder (Qt's writable application-data location). Built anew on each
// call; not created here.
QString dataFolderPath();
// dataFolderPath() + "/settings.ini".
QString settingsFilePath();

// One key of the settings file, or fallback when it has none. Every access to the file goes
// through these two: the file is used only when it is a regular file (or not there yet).
// Otherwise (a FIFO, a folder, a device) it is left alone and logged, reads give what a
// fresh file holds (fallback for keys it does not hold) and writes are dropped.
QVariant readIniValue(const QString& key, const QVariant& fallback = QVariant());
void writeIniValue(const QString& key, const QVariant& value);

// How many writes this program has made to the settings file: a reader that keeps a value
// (one read for every line a receiver sends would cost a look at the file each time) reads
// it again once this has changed.
quint64 settingsWrites();

void setIniValue(const QString& key, const QString& value);
// The stored "/version/version", or "1.0.0.0" when there is none.
QString GET_INI_VERSION();
// Writes every default (38 keys) when the stored version is not this program's or when
// forced; otherwise writes nothing.
void URL_CLIENT_INIT(bool force);
bool getFirstTimeRun();
void setFirstTimeRun(int value);
int getAutoaccept();
void setAutoaccept(int value);
void setIniClientName(const QString& name);
QString getClientName();
// slot: the history slot number as decimal text ("1" .. "10").
void setHistoryDeviceName(const QString& slot, const QString& value);
void setHistoryDeviceIp(const QString& slot, const QString& value);
void setHistoryDeviceTime(const QString& slot, const QString& value);
// The history slot's texts (slot 1 .. 10); empty when unset. A slot is in use when its ip is
// not empty.
QString readHistoryName(int slot);
QString readHistoryIp(int slot);
QString readHistoryTime(int slot);
// "/other/ipConnectData": the address history in its stored form.
QString readIpConnectData();
void writeIpConnectData(const QString& data);

// Session and user.
bool isWaylandSession();
bool isUbuntuSystem();
QString getUserName();
// The user name that the process environment ("NAME=value" entries, in the system's
// order) gives; false when none of the looked-for variables gives one.
bool userNameFromEnvironment(const QStringList& environment, QString* name);
QString getLocalHostName();

// Gives the widget its own font at this pixel size and weight.
void setFontPixelSize(QWidget* widget, int pixelSize, int weight);
// Gives the widget this style sheet unless it has it already: setting one polishes the
// widget and all its children again, even when it is the same, and a receiver that repeats
// its name or state would make the window do that over and over.
void setStyleSheetOnChange(QWidget* widget, const QString& styleSheet);

// The receiver's feature word: hexadecimal text, read like QString::toInt(&ok, 16);
// text that does not convert reads as 0, so every bit is clear.
int readFeatureWord(const QString& feature);
bool isPasswordVersion(const QString& feature);
bool isWindowedVersion(const QString& feature);
bool isPreviewV2Version(const QString& feature);

// How a run of an external tool ended: what it wrote to standard output, and whether it
// ran at all, was killed at its time limit, or exited by itself with a status. Only a tool
// that exited by itself with status 0 has answered; anything else (not started, killed at
// the limit, an error status, ended by a signal) is a failure, whatever it wrote.
struct ProgramRun {
    QByteArray output;
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1; // when it exited by itself; -1 otherwise
    bool succeeded() const { return started && !timedOut && exitStatus == 0; }
};

// Runs an external tool directly (no shell: the arguments are passed as they are) and
// returns how it ended; its standard error stays ours. timeoutMs < 0 waits without limit; a
// tool still running at the limit is killed and its output so far is kept. Blocks the
// calling thread. watch, when given, is told the tool's process id once it runs and -1 just
// before the process is reaped (on the calling thread): until then the id names that
// process.
ProgramRun runProgramWithStatus(const QString& program, const QStringList& arguments, int timeoutMs,
                                const std::function<void(qint64)>& watch = nullptr);
// The same, for callers that only read the output: a tool that cannot be started gives an
// empty result.
QByteArray runProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                      const std::function<void(qint64)>& watch = nullptr);

#endif // COMMON_H
