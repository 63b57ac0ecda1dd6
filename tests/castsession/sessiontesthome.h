#ifndef SESSIONTESTHOME_H
#define SESSIONTESTHOME_H

#include "common.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

// For tests that run cast sessions: the settings the session reads come from a fresh data
// folder of the test's own, and the session's many debug lines stay off the test's output
// (the recordings say what happened). False when the folder could not be made.
inline bool prepareSessionTestHome(const QTemporaryDir& home)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
    if (!home.isValid())
        return false;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    URL_CLIENT_INIT(true);
    return true;
}

#endif // SESSIONTESTHOME_H
