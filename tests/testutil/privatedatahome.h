#ifndef PRIVATEDATAHOME_H
#define PRIVATEDATAHOME_H

#include "common.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Points the settings file into a temporary folder (XDG_DATA_HOME) with no settings file in
// it yet; false when the folder cannot be made.
inline bool usePrivateDataHome(const QTemporaryDir& home)
{
    if (!home.isValid())
        return false;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QFile::remove(settingsFilePath());
    return settingsFilePath().startsWith(home.path() + QLatin1Char('/')) && QDir().mkpath(dataFolderPath());
}

#endif // PRIVATEDATAHOME_H
