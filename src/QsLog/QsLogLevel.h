/*
 * Ranks the log levels by severity, so a plain comparison filters lines.
 */
#ifndef QSLOGLEVEL_H
#define QSLOGLEVEL_H

namespace QsLogging {

enum Level {
    TraceLevel = 0,
    DebugLevel,
    InfoLevel,
    WarnLevel,
    ErrorLevel,
    FatalLevel,
    OffLevel
};

} // namespace QsLogging

#endif // QSLOGLEVEL_H
