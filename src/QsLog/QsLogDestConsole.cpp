/*
 * Writes each log line to standard error and flushes at once, whatever its level; isValid() does
 * not test the stream.
 */
#include "QsLogDestConsole.h"

#include <QString>

#include <cstdio>

void QsDebugOutput::output(const QString& message)
{
    fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    fflush(stderr);
}

namespace QsLogging {

void DebugOutputDestination::write(const QString& message, Level)
{
    QsDebugOutput::output(message);
}

bool DebugOutputDestination::isValid()
{
    return true;
}

} // namespace QsLogging
