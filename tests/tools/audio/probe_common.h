#ifndef AUDIO_PROBE_COMMON_H
#define AUDIO_PROBE_COMMON_H

#include "QsLog.h"
#include "QsLogDest.h"

#include <QDir>
#include <QStandardPaths>

// Shared set-up of the audio probes: the data folder exists, as the program's start-up
// makes sure, and every log line goes to standard error, where the rig tests read it.
inline void probeSetUp()
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DataLocation));
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());
}

#endif // AUDIO_PROBE_COMMON_H
