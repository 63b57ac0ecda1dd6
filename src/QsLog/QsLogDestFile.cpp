/*
 * Writes log lines to a file as UTF-8 and, with the size strategy, moves the full file aside
 * first. The destination drives its strategy in a fixed order: the open mode, then the initial
 * size, then for each line the count and the test. When a rotation is due, the file is closed,
 * moved, reopened and measured again before the line is written.
 */
#include "QsLogDestFile.h"

#include "regularfile.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace QsLogging {

namespace {

// Rotation messages go to standard error without a line end.
void reportToStandardError(const QString& text)
{
    fprintf(stderr, "%s", text.toLocal8Bit().constData());
}

QString backupName(const QString& path, int index)
{
    return path + QString(QStringLiteral(".%1")).arg(index);
}

} // namespace

RotationStrategy::~RotationStrategy() = default;

QIODevice::OpenMode NullRotationStrategy::recommendedOpenModeFlag()
{
    return QIODevice::Truncate;
}

const int SizeRotationStrategy::MaxBackupCount = 10;

SizeRotationStrategy::SizeRotationStrategy()
    : mCurrentSizeInBytes(0)
    , mMaxSizeInBytes(0)
    , mBackupsCount(0)
{
}

void SizeRotationStrategy::setInitialInfo(const QFile& file)
{
    mFileName = file.fileName();
    // The strategy opens the log for appending, so what an earlier run left in it counts towards
    // the limit from the start.
    mCurrentSizeInBytes = file.size();
}

void SizeRotationStrategy::setInitialInfo(const QString& filePath, int fileSize)
{
    mFileName = filePath;
    mCurrentSizeInBytes = fileSize;
}

void SizeRotationStrategy::includeMessageInCalculation(const QString& message)
{
    // Counts UTF-8 bytes, as the stream writes them, not QString's UTF-16 units: "é" adds 2.
    mCurrentSizeInBytes += message.toUtf8().size();
}

bool SizeRotationStrategy::shouldRotate()
{
    // With a limit of 1000, a count of 1000 stays and 1001 rotates.
    return mCurrentSizeInBytes > mMaxSizeInBytes;
}

void SizeRotationStrategy::rotate()
{
    // Without backups the full log is deleted, and the destination's reopen creates an empty one.
    if (mBackupsCount == 0) {
        if (!removeFileAtPath(mFileName))
            reportToStandardError(QStringLiteral("QsLog: backup delete failed ") + mFileName);
        return;
    }

    // The highest backup that moves up one place; the oldest one, P.N, is overwritten.
    int lastToShift = 0;
    // With 3 backups allowed and P.1 to P.3 present this ends at 2; with P.1 alone it ends at 1.
    // The first gap stops the search, so files beyond it stay where they are.
    for (int i = 1; i <= mBackupsCount; ++i) {
        if (!fileExistsAtPath(backupName(mFileName, i)))
            break;
        lastToShift = qMin(i, mBackupsCount - 1);
    }

    // Highest first, so that no backup lands on one still waiting to move: P.2 to P.3, then P.1 to
    // P.2. The target is removed beforehand because QFile::rename does not overwrite.
    for (int i = lastToShift; i >= 1; --i) {
        const QString from = backupName(mFileName, i);
        const QString to = backupName(mFileName, i + 1);
        removeFileAtPath(to);
        if (!renameFileFromTo(from, to))
            reportToStandardError(QStringLiteral("QsLog: could not rename backup ") + from
                                  + QStringLiteral(" to ") + to);
    }

    const QString newest = backupName(mFileName, 1);
    // P.1 is still there if only one backup is allowed, as nothing was shifted then, or if its
    // move failed.
    if (fileExistsAtPath(newest))
        removeFileAtPath(newest);
    if (!renameFileFromTo(mFileName, newest))
        reportToStandardError(QStringLiteral("QsLog: could not rename log ") + mFileName
                              + QStringLiteral(" to ") + newest);
}

QIODevice::OpenMode SizeRotationStrategy::recommendedOpenModeFlag()
{
    return QIODevice::Append;
}

void SizeRotationStrategy::setMaximumSizeInBytes(qint64 size)
{
    Q_ASSERT(size >= 0);
    mMaxSizeInBytes = size;
}

void SizeRotationStrategy::setBackupCount(int backups)
{
    Q_ASSERT(backups >= 0);
    mBackupsCount = qMin(backups, MaxBackupCount);
}

bool SizeRotationStrategy::removeFileAtPath(const QString& path)
{
    return QFile::remove(path);
}

bool SizeRotationStrategy::fileExistsAtPath(const QString& path)
{
    return QFile::exists(path);
}

bool SizeRotationStrategy::renameFileFromTo(const QString& from, const QString& to)
{
    return QFile::rename(from, to);
}

FileDestination::FileDestination(const QString& filePath, RotationStrategyPtr rotationStrategy)
    : mFilePath(filePath)
    , mRotationStrategy(rotationStrategy)
    , mNotAFile(false)
{
    // Something else at the path (a FIFO would block every start right here) is left as it
    // is: this destination then writes nothing, and never rotates that thing aside.
    QString problem;
    if (!isRegularFileOrAbsent(filePath, &problem)) {
        mNotAFile = true;
        reportToStandardError(QStringLiteral("QsLog: could not open log file ") + filePath
                              + QStringLiteral(": ") + problem);
        return;
    }
    if (!openFile())
        reportToStandardError(QStringLiteral("QsLog: could not open log file ") + filePath);
    attachStream();
    // The strategy gets a QFile made from the path, because rotate() needs the name.
    mRotationStrategy->setInitialInfo(QFile(mFilePath));
}

bool FileDestination::openFile()
{
    const QIODevice::OpenMode mode = mRotationStrategy->recommendedOpenModeFlag();
    const int flags = O_WRONLY | O_CREAT | (mode.testFlag(QIODevice::Truncate) ? O_TRUNC : O_APPEND);
    QString problem;
    const int fd = openRegularFile(mFilePath, flags, &problem);
    if (fd < 0)
        return false;
    // On success mFile owns the descriptor and closes it; on failure it is still ours to close.
    if (mFile.open(fd, QFile::WriteOnly | QFile::Text | mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

void FileDestination::attachStream()
{
    mOutputStream.setDevice(&mFile);
    mOutputStream.setCodec("UTF-8");
}

void FileDestination::write(const QString& message, Level)
{
    if (mNotAFile)
        return;
    // Counted before it is written, so the line that passes the limit goes to the new file: at 990
    // of 1000, a 20-byte line makes 1010 and rotates first.
    mRotationStrategy->includeMessageInCalculation(message);
    if (mRotationStrategy->shouldRotate()) {
        // The stream lets go of the file before it is closed, and the file must be closed before
        // openFile() can open it again.
        mOutputStream.setDevice(nullptr);
        mFile.close();
        mRotationStrategy->rotate();
        if (!openFile())
            reportToStandardError(QStringLiteral("QsLog: could not reopen log file ") + mFilePath);
        mRotationStrategy->setInitialInfo(QFile(mFilePath));
        attachStream();
    }

    mOutputStream << message << '\n';
    // Flushed for each line, so that none waits in the stream's buffer if the process ends
    // abruptly.
    mOutputStream.flush();
}

bool FileDestination::isValid()
{
    return mFile.isOpen();
}

} // namespace QsLogging
