#include "regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

} // namespace

bool isRegularFileOrAbsent(const QString& path, QString* problem)
{
    struct stat facts;
    // Nothing that can be looked at (missing, a missing folder on the way, no access):
    // nothing that could block an open either.
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return true;
    if (S_ISREG(facts.st_mode))
        return true;
    *problem = kindOf(facts.st_mode);
    return false;
}

int openRegularFile(const QString& path, int flags, QString* problem)
{
    // Non-blocking only for the open itself: a FIFO then opens at once (or fails), and the
    // check below turns it away.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        *problem = errorText(errno);
        return -1;
    }
    struct stat facts;
    if (::fstat(fd, &facts) != 0) {
        *problem = errorText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(facts.st_mode)) {
        *problem = kindOf(facts.st_mode);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readRegularFile(const QString& path, qint64 limit, QByteArray* content, QString* problem)
{
    const int fd = openRegularFile(path, O_RDONLY, problem);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *problem = file.errorString();
        return false;
    }
    if (file.size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return false;
    }
    *content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    if (content->size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}
