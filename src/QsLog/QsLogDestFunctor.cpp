/*
 * Passes each line on in the writer's own call, directly to a plain function or through a queued
 * signal to a receiver.
 */
#include "QsLogDestFunctor.h"

namespace QsLogging {

FunctorDestination::FunctorDestination(LogFunction f)
    : QObject(nullptr)
    , mLogFunction(f)
{
}

FunctorDestination::FunctorDestination(QObject* receiver, const char* member)
    : QObject(nullptr)
    , mLogFunction(nullptr)
{
    // The level travels as an int, which a queued connection can copy without a registered type.
    connect(this, SIGNAL(logMessageReady(QString,int)), receiver, member, Qt::QueuedConnection);
}

void FunctorDestination::write(const QString& message, Level level)
{
    if (mLogFunction)
        mLogFunction(message, level);
    if (level > TraceLevel)
        emit logMessageReady(message, level);
}

bool FunctorDestination::isValid()
{
    return true;
}

} // namespace QsLogging
