#ifndef AUDIO_PROBE_COMMON_H
#define AUDIO_PROBE_COMMON_H

#include "QsLog.h"
#include "QsLogDest.h"

// Shared set-up of the audio probes: every log line goes to standard error, where the
// rig tests read it.
inline void probeLogToStderr()
{
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());
}

#endif // AUDIO_PROBE_COMMON_H
