/*
 * Builds the log's destinations and returns each as a shared pointer to the base class, so callers
 * do not deal with the concrete types. The file variant alone makes a choice: with rotation on,
 * the size strategy gets its limit and backup count first, and then goes to the file destination,
 * whose constructor already asks it for the open mode.
 */
#include "QsLogDest.h"

#include "QsLogDestConsole.h"
#include "QsLogDestFile.h"
#include "QsLogDestFunctor.h"

namespace QsLogging {

Destination::~Destination() = default;

void Destination::writerEnded()
{
}

DestinationPtr DestinationFactory::MakeFileDestination(const QString& filePath,
                                                       LogRotationOption rotation,
                                                       const MaxSizeBytes& sizeInBytesToRotateAfter,
                                                       const MaxOldLogCount& oldLogsToKeep)
{
    if (rotation == EnableLogRotation) {
        QSharedPointer<SizeRotationStrategy> logRotation(new SizeRotationStrategy);
        logRotation->setMaximumSizeInBytes(sizeInBytesToRotateAfter.size);
        logRotation->setBackupCount(oldLogsToKeep.count);
        return DestinationPtr(new FileDestination(filePath, logRotation));
    }
    // The size and backup count are ignored here, as this strategy does not rotate.
    return DestinationPtr(new FileDestination(filePath, RotationStrategyPtr(new NullRotationStrategy)));
}

DestinationPtr DestinationFactory::MakeDebugOutputDestination()
{
    return DestinationPtr(new DebugOutputDestination);
}

DestinationPtr DestinationFactory::MakeFunctorDestination(Destination::LogFunction f)
{
    return DestinationPtr(new FunctorDestination(f));
}

DestinationPtr DestinationFactory::MakeFunctorDestination(QObject* receiver, const char* member)
{
    return DestinationPtr(new FunctorDestination(receiver, member));
}

} // namespace QsLogging
