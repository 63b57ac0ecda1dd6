#include "common.h"

#include "QsLog.h"
#include "logbudget.h"
#include "regularfile.h"
#include "version.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QHostInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

const int kHistorySlots = 10;

std::atomic<quint64> g_settingsWrites{0};

// What a fresh settings file holds besides the version and the history slots (all empty),
// in the order URL_CLIENT_INIT writes it.
const char* const kOtherDefaults[][2] = {
    {"/other/room_screen_mouse_style", "1"},
    {"/other/isTouchable", "1"},
    {"/other/first_time_run", "1"},
    {"/other/clienname", ""},
    {"/other/ipConnectData", ""},
    {"/other/rotation", "0"},
    {"/other/Autoaccept", "1"},
};

// The value a fresh settings file holds for key, or fallback for a key it does not hold.
QVariant freshValue(const QString& key, const QVariant& fallback)
{
    if (key == QLatin1String("/version/version"))
        return QStringLiteral(TOLVEKCAST_VERSION);
    if (key.startsWith(QLatin1String("/history_device")))
        return QString();
    for (const auto& entry : kOtherDefaults) {
        if (key == QLatin1String(entry[0]))
            return QString::fromLatin1(entry[1]);
    }
    return fallback;
}

// QSettings would open whatever is at the path, and a FIFO there blocks it for good. So
// the file is used only when it is a regular file (or not there yet); otherwise it is left
// as it is, the program runs on the defaults and each access says so in the log.
bool settingsFileUsable(const QString& path)
{
    QString problem;
    if (isRegularFileOrAbsent(path, &problem))
        return true;
    QLOG_WARN() << "settings file" << path << "not used (" << problem << "): the defaults apply";
    return false;
}

QString iniText(const QString& key)
{
    return readIniValue(key, QString()).toString();
}

QString historyKey(const QString& slot, const char* field)
{
    return QStringLiteral("/history_device") + slot + QLatin1Char('/') + QLatin1String(field);
}

bool featureBit(const QString& feature, int bit)
{
    return (readFeatureWord(feature) >> bit) & 1;
}

} // namespace

QString dataFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString settingsFilePath()
{
    return dataFolderPath() + QStringLiteral("/settings.ini");
}

QVariant readIniValue(const QString& key, const QVariant& fallback)
{
    const QString path = settingsFilePath();
    if (!settingsFileUsable(path))
        return freshValue(key, fallback);
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key, fallback);
}

void writeIniValue(const QString& key, const QVariant& value)
{
    const QString path = settingsFilePath();
    if (!settingsFileUsable(path))
        return;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    ++g_settingsWrites;
}

quint64 settingsWrites()
{
    return g_settingsWrites;
}

void setIniValue(const QString& key, const QString& value)
{
    writeIniValue(key, value);
}

QString GET_INI_VERSION()
{
    qDebug() << "ProgramTempPath" << settingsFilePath();
    return readIniValue(QStringLiteral("/version/version"), QStringLiteral("1.0.0.0")).toString();
}

void URL_CLIENT_INIT(bool force)
{
    const QString version = GET_INI_VERSION();
    if (version == QLatin1String(TOLVEKCAST_VERSION) && !force)
        return;
    // One write per key, in this order: every file gets the same layout.
    setIniValue(QStringLiteral("/version/version"), QStringLiteral(TOLVEKCAST_VERSION));
    for (int slot = 1; slot <= kHistorySlots; ++slot) {
        const QString number = QString::number(slot);
        setHistoryDeviceName(number, QString());
        setHistoryDeviceIp(number, QString());
        setHistoryDeviceTime(number, QString());
    }
    for (const auto& entry : kOtherDefaults)
        setIniValue(QLatin1String(entry[0]), QLatin1String(entry[1]));
    qDebug() << "Create settings.ini";
}

bool getFirstTimeRun()
{
    return readIniValue(QStringLiteral("/other/first_time_run")).toInt() == 1;
}

void setFirstTimeRun(int value)
{
    setIniValue(QStringLiteral("/other/first_time_run"), QString::number(value));
}

int getAutoaccept()
{
    const QString text = iniText(QStringLiteral("/other/Autoaccept"));
    // The control channel reads it on each connection and after each write of the settings,
    // both of which a receiver can make happen often.
    static LogBudget trace("settings, auto-accept read");
    if (trace.take())
        qDebug() << "getAutoaccept()" << text;
    return text.toInt();
}

void setAutoaccept(int value)
{
    writeIniValue(QStringLiteral("/other/Autoaccept"), value);
}

void setIniClientName(const QString& name)
{
    setIniValue(QStringLiteral("/other/clienname"), name);
}

QString getClientName()
{
    return iniText(QStringLiteral("/other/clienname"));
}

void setHistoryDeviceName(const QString& slot, const QString& value)
{
    setIniValue(historyKey(slot, "name"), value);
}

void setHistoryDeviceIp(const QString& slot, const QString& value)
{
    setIniValue(historyKey(slot, "ip"), value);
}

void setHistoryDeviceTime(const QString& slot, const QString& value)
{
    setIniValue(historyKey(slot, "time"), value);
}

QString readHistoryName(int slot)
{
    return iniText(historyKey(QString::number(slot), "name"));
}

QString readHistoryIp(int slot)
{
    return iniText(historyKey(QString::number(slot), "ip"));
}

QString readHistoryTime(int slot)
{
    return iniText(historyKey(QString::number(slot), "time"));
}

QString readIpConnectData()
{
    return iniText(QStringLiteral("/other/ipConnectData"));
}

void writeIpConnectData(const QString& data)
{
    setIniValue(QStringLiteral("/other/ipConnectData"), data);
}

bool isWaylandSession()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return true;
    return qEnvironmentVariable("WAYLAND_DISPLAY").contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}

bool isUbuntuSystem()
{
    const QByteArray release = runProgram(QStringLiteral("lsb_release"), {QStringLiteral("-a")}, -1);
    return release.contains("Ubuntu");
}

bool userNameFromEnvironment(const QStringList& environment, QString* name)
{
    // Looked for by exact variable name: a neighbour such as USER_ID or USERDOMAIN must
    // not pass for USER.
    static const char* const variables[] = {"USERNAME", "USER", "USERDOMAIN", "HOSTNAME", "DOMAINNAME"};
    for (const char* variable : variables) {
        const QString prefix = QLatin1String(variable) + QLatin1Char('=');
        for (const QString& entry : environment) {
            if (!entry.startsWith(prefix))
                continue;
            // A value that itself holds "=" is not taken; the next variable is tried.
            const QStringList parts = entry.split(QLatin1Char('='));
            if (parts.size() == 2) {
                *name = parts.at(1);
                return true;
            }
            break;
        }
    }
    return false;
}

QString getUserName()
{
    QString name;
    if (userNameFromEnvironment(QProcess::systemEnvironment(), &name))
        return name;
    return getLocalHostName();
}

QString getLocalHostName()
{
    return QHostInfo::localHostName();
}

void setFontPixelSize(QWidget* widget, int pixelSize, int weight)
{
    if (!widget)
        return;
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
}

void setStyleSheetOnChange(QWidget* widget, const QString& styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

int readFeatureWord(const QString& feature)
{
    bool ok = false;
    const int value = feature.toInt(&ok, 16);
    return ok ? value : 0;
}

bool isPasswordVersion(const QString& feature)
{
    return featureBit(feature, 6);
}

bool isWindowedVersion(const QString& feature)
{
    return featureBit(feature, 9);
}

bool isPreviewV2Version(const QString& feature)
{
    const bool set = featureBit(feature, 21);
    qDebug() << (set ? "vedioPreviewyes11" : "vedionoPreviewyes444");
    return set;
}

QByteArray runProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                      const std::function<void(qint64)>& watch)
{
    return runProgramWithStatus(program, arguments, timeoutMs, watch).output;
}

ProgramRun runProgramWithStatus(const QString& program, const QStringList& arguments, int timeoutMs,
                                const std::function<void(qint64)>& watch)
{
    ProgramRun run;
    // posix_spawnp, not QProcess: QProcess forks, and a fork copies this whole process's
    // page tables and makes every page copy-on-write until the child has run exec. The
    // network observer runs a tool every 3 s, and each time the cast's video thread
    // stalled for 50-150 ms (a picture missed, then a late one). posix_spawn starts the
    // child without copying the address space.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const QByteArray name = QFile::encodeName(program);
    QList<QByteArray> words;
    words.reserve(arguments.size());
    for (const QString& argument : arguments)
        words.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.constData()));
    for (const QByteArray& word : words)
        argv.push_back(const_cast<char*>(word.constData()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, name.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return run;
    }
    run.started = true;
    if (watch)
        watch(pid);
    QElapsedTimer clock;
    clock.start();
    bool killed = false;
    for (;;) {
        // After the kill, a grandchild that kept the pipe open is not waited for long.
        int waitMs = killed ? 1000 : -1;
        if (timeoutMs >= 0 && !killed)
            waitMs = int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
        pollfd readable {pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && killed)
            break;
        if (ready == 0) {
            // At the limit: the tool goes; what it wrote so far is kept, but it has not answered.
            kill(pid, SIGKILL);
            killed = true;
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, int(got));
    }
    close(pipeEnds[0]);
    if (killed)
        kill(pid, SIGKILL);
    if (watch)
        watch(-1);
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    run.timedOut = killed;
    // A status that could not be had (someone else reaped it) is no exit status either.
    if (!killed && reaped == pid && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}
