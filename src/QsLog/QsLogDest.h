#ifndef QSLOGDEST_H
#define QSLOGDEST_H

#include "QsLogLevel.h"

#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

class QObject;

namespace QsLogging {

// Receives every finished line on the logger's single writer thread; needs no lock.
class Destination
{
public:
    typedef void (*LogFunction)(const QString& message, Level level);

    virtual ~Destination();
    virtual void write(const QString& message, Level level) = 0;
    virtual bool isValid() = 0;
    // The writer has written every line queued before this moment and is about to give its
    // thread back to the logger's pool; a line queued from now on starts the next writer,
    // which that thread runs once this call has returned. Nothing to do by default.
    virtual void writerEnded();
};
typedef QSharedPointer<Destination> DestinationPtr;

enum LogRotationOption {
    DisableLogRotation = 0,
    EnableLogRotation = 1
};

struct MaxSizeBytes
{
    MaxSizeBytes() : size(0) {}
    explicit MaxSizeBytes(qint64 size_) : size(size_) {}
    qint64 size;
};

struct MaxOldLogCount
{
    MaxOldLogCount() : count(0) {}
    explicit MaxOldLogCount(int count_) : count(count_) {}
    int count;
};

class DestinationFactory
{
public:
    static DestinationPtr MakeFileDestination(const QString& filePath,
                                              LogRotationOption rotation = DisableLogRotation,
                                              const MaxSizeBytes& sizeInBytesToRotateAfter = MaxSizeBytes(),
                                              const MaxOldLogCount& oldLogsToKeep = MaxOldLogCount());
    static DestinationPtr MakeDebugOutputDestination();
    static DestinationPtr MakeFunctorDestination(Destination::LogFunction f);
    // The receiver's member (SLOT() or SIGNAL() text) gets every line but trace lines,
    // queued to the receiver's thread.
    static DestinationPtr MakeFunctorDestination(QObject* receiver, const char* member);
};

} // namespace QsLogging

#endif // QSLOGDEST_H
