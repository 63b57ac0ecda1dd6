/*
 * Opens, reads and replaces files, judging them by what the system reports about them and not by
 * their names. The two checks by path look without opening anything, while the open and read
 * functions judge the descriptor they already hold, so a file swapped in at the path afterwards
 * cannot change the verdict. Both openOwnRegularFile and readRegularFile build on openRegularFile;
 * replaceFileWhole stands apart and prepares a new file beside the target. Failures come back as
 * false or -1 with a text in *problem, which must not be null and stays untouched on success.
 */
#include "regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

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

bool isOwnRegularFileOrAbsent(const QString& path, QString* problem)
{
    struct stat facts;
    // lstat looks at the link itself, so a link is refused even when it leads to a regular file of
    // this user, or to nothing.
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        return true;
    if (S_ISLNK(facts.st_mode)) {
        *problem = QStringLiteral("a link");
        return false;
    }
    if (!S_ISREG(facts.st_mode)) {
        *problem = kindOf(facts.st_mode);
        return false;
    }
    if (facts.st_uid != ::geteuid()) {
        *problem = QStringLiteral("owned by another user");
        return false;
    }
    return true;
}

int openOwnRegularFile(const QString& path, int flags, QString* problem)
{
    // O_NOFOLLOW concerns only the last part of the path: links among the folders on the way are
    // still followed.
    const int fd = openRegularFile(path, flags | O_NOFOLLOW, problem);
    if (fd < 0) {
        // A link at the end of the path makes the open fail with ELOOP; this test relies on
        // openRegularFile handing back the errno of its open.
        if (errno == ELOOP)
            *problem = QStringLiteral("a link");
        return -1;
    }
    struct stat facts;
    if (::fstat(fd, &facts) != 0 || facts.st_uid != ::geteuid()) {
        *problem = QStringLiteral("owned by another user");
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRegularFile(const QString& path, int flags, QString* problem)
{
    // Non-blocking only for the open itself: a FIFO then opens at once (or fails), and the
    // check below turns it away.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        // Composing the text may itself change errno, so the value is kept and put back for
        // openOwnRegularFile, which tells a link by it.
        const int error = errno;
        *problem = errorText(error);
        errno = error;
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
        // The open succeeded, so errno could hold an older value; setting it keeps a stale ELOOP
        // from being reported as a link.
        errno = EINVAL;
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
    // Once this succeeds, the QFile owns fd and closes it on every return below; only after a
    // failure must it be closed here.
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
    // The file may have grown since its size was checked. Asking for one byte beyond the limit
    // shows this: with a limit of 100, getting 101 bytes is a refusal, getting 100 is not.
    if (content->size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}

bool readOpenFile(int fd, qint64 limit, QByteArray* content, QString* problem)
{
    struct stat facts;
    if (::fstat(fd, &facts) != 0) {
        *problem = errorText(errno);
        return false;
    }
    if (!S_ISREG(facts.st_mode)) {
        *problem = kindOf(facts.st_mode);
        return false;
    }
    if (facts.st_size > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return false;
    }
    QByteArray text;
    char buffer[4096];
    for (;;) {
        // Reading at an explicit offset neither depends on the descriptor's position nor moves it.
        // A file of 5000 bytes gives 4096, then 904 from offset 4096, then 0, which ends the loop.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, off_t(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = errorText(errno);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, int(got));
        // Checked after each piece, so a file that grows meanwhile cannot fill memory; *content is
        // set only after the whole file was read.
        if (text.size() > limit) {
            *problem = QStringLiteral("larger than %1 bytes").arg(limit);
            return false;
        }
    }
    *content = text;
    return true;
}

namespace {

bool writeAll(int fd, const QByteArray& content, QString* problem)
{
    qint64 written = 0;
    while (written < content.size()) {
        // A write may take only part: if 4096 of 10000 bytes went out, the next round starts at
        // byte 4096 with 5904 left.
        const ssize_t put = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *problem = put < 0 ? errorText(errno) : QStringLiteral("nothing written");
            return false;
        }
        written += put;
    }
    return true;
}

// A folder's entry for a renamed file reaches the disk only with the folder itself.
bool syncFolder(const QByteArray& folder, QString* problem)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *problem = errorText(errno);
        return false;
    }
    // Some file systems cannot sync a folder at all (EINVAL): nothing more to be had there.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    if (!synced)
        *problem = errorText(errno);
    ::close(fd);
    return synced;
}

} // namespace

bool replaceFileWhole(const QString& path, const QByteArray& content, QString* problem)
{
    static std::atomic<unsigned> serial{0};
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // The process id keeps programs apart and the counter keeps calls and threads of this one
    // apart. The name stays in the target's folder because a rename cannot cross file systems.
    const QByteArray aside = name + ".new-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++serial);
    // O_EXCL makes a name already in use a failure instead of writing into that file.
    const int fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = errorText(errno);
        return false;
    }
    // A full disk may take part of the bytes, or take them all into memory and fail only
    // when they go to the disk: each step is checked, and the size once they are there.
    struct stat facts;
    bool whole = writeAll(fd, content, problem);
    if (whole && ::fsync(fd) != 0) {
        *problem = errorText(errno);
        whole = false;
    }
    if (whole && (::fstat(fd, &facts) != 0 || facts.st_size != content.size())) {
        *problem = QStringLiteral("the file does not hold what was written");
        whole = false;
    }
    // Closes whatever happened before, but keeps the text of an earlier failure.
    if (::close(fd) != 0 && whole) {
        *problem = errorText(errno);
        whole = false;
    }
    // The rename swaps the file in one step, so whoever opens the path gets the old content or the
    // new, never a mixture. It must come after the sync, or a crash could leave the name on
    // incomplete data.
    if (whole && ::rename(aside.constData(), name.constData()) != 0) {
        *problem = errorText(errno);
        whole = false;
    }
    if (!whole) {
        ::unlink(aside.constData());
        return false;
    }
    return syncFolder(folder, problem);
}
