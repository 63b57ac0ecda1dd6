#ifndef QSLOGDESTFILE_H
#define QSLOGDESTFILE_H

#include "QsLogDest.h"

#include <QFile>
#include <QSharedPointer>
#include <QTextStream>
#include <QtGlobal>

namespace QsLogging {

class RotationStrategy
{
public:
    virtual ~RotationStrategy();

    virtual void setInitialInfo(const QFile& file) = 0;
    virtual void includeMessageInCalculation(const QString& message) = 0;
    virtual bool shouldRotate() = 0;
    virtual void rotate() = 0;
    virtual QIODevice::OpenMode recommendedOpenModeFlag() = 0;
};

// No rotation: the file is emptied when opened and then grows without limit.
class NullRotationStrategy : public RotationStrategy
{
public:
    void setInitialInfo(const QFile&) override {}
    void includeMessageInCalculation(const QString&) override {}
    bool shouldRotate() override { return false; }
    void rotate() override {}
    QIODevice::OpenMode recommendedOpenModeFlag() override;
};

// Moves the log aside as P.1 (shifting P.1.. up to P.N) once the bytes written pass the
// limit. The size is counted, not asked of the file system.
class SizeRotationStrategy : public RotationStrategy
{
public:
    static const int MaxBackupCount;

    SizeRotationStrategy();

    void setInitialInfo(const QFile& file) override;
    void setInitialInfo(const QString& filePath, int fileSize);
    void includeMessageInCalculation(const QString& message) override;
    bool shouldRotate() override;
    void rotate() override;
    QIODevice::OpenMode recommendedOpenModeFlag() override;

    void setMaximumSizeInBytes(qint64 size);
    void setBackupCount(int backups);

protected:
    // File access, replaceable by tests.
    virtual bool removeFileAtPath(const QString& path);
    virtual bool fileExistsAtPath(const QString& path);
    virtual bool renameFileFromTo(const QString& from, const QString& to);

private:
    QString mFileName;
    qint64 mCurrentSizeInBytes;
    qint64 mMaxSizeInBytes;
    int mBackupsCount;
};

typedef QSharedPointer<RotationStrategy> RotationStrategyPtr;

class FileDestination : public Destination
{
public:
    FileDestination(const QString& filePath, RotationStrategyPtr rotationStrategy);

    void write(const QString& message, Level level) override;
    bool isValid() override;

private:
    // Opens the file at its path only as a regular file, without blocking on anything else.
    bool openFile();
    void attachStream();

    QString mFilePath; // mFile opened from a descriptor has no name of its own
    QFile mFile;
    QTextStream mOutputStream;
    RotationStrategyPtr mRotationStrategy;
    bool mNotAFile; // something other than a regular file was at the path: nothing is written
};

} // namespace QsLogging

#endif // QSLOGDESTFILE_H
