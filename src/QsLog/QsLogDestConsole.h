#ifndef QSLOGDESTCONSOLE_H
#define QSLOGDESTCONSOLE_H

#include "QsLogDest.h"

class QString;

class QsDebugOutput
{
public:
    // Writes the message and a line end to standard error, in the local 8-bit encoding.
    static void output(const QString& message);
};

namespace QsLogging {

class DebugOutputDestination : public Destination
{
public:
    void write(const QString& message, Level level) override;
    bool isValid() override;
};

} // namespace QsLogging

#endif // QSLOGDESTCONSOLE_H
