#include "common.h"

#include "version.h"

#include <QDebug>
#include <QFont>
#include <QHostInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

namespace {

const int kHistorySlots = 10;

QString iniText(const QString& key)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(key, QString()).toString();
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

void setIniValue(const QString& key, const QString& value)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QString GET_INI_VERSION()
{
    const QString path = settingsFilePath();
    qDebug() << "ProgramTempPath" << path;
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(QStringLiteral("/version/version"), QStringLiteral("1.0.0.0")).toString();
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
    setIniValue(QStringLiteral("/other/room_screen_mouse_style"), QStringLiteral("1"));
    setIniValue(QStringLiteral("/other/isTouchable"), QStringLiteral("1"));
    setIniValue(QStringLiteral("/other/first_time_run"), QStringLiteral("1"));
    setIniValue(QStringLiteral("/other/clienname"), QString());
    setIniValue(QStringLiteral("/other/ipConnectData"), QString());
    setIniValue(QStringLiteral("/other/rotation"), QStringLiteral("0"));
    setIniValue(QStringLiteral("/other/Autoaccept"), QStringLiteral("1"));
    qDebug() << "Create settings.ini";
}

bool getFirstTimeRun()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("/other/first_time_run")).toInt() == 1;
}

void setFirstTimeRun(int value)
{
    setIniValue(QStringLiteral("/other/first_time_run"), QString::number(value));
}

int getAutoaccept()
{
    const QString text = iniText(QStringLiteral("/other/Autoaccept"));
    qDebug() << "getAutoaccept()" << text;
    return text.toInt();
}

void setAutoaccept(int value)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("/other/Autoaccept"), value);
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

QByteArray runProgram(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return QByteArray();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput();
}
