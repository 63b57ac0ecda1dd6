#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QByteArray>
#include <QString>

// The program's own files (settings, log, the sound-changes record) are used only where
// their path names a regular file or nothing yet. Anything else there would hang or
// mislead the program: opening a FIFO blocks until someone opens its other end (at
// start-up: no window, and SIGTERM never reaches the event loop), a device or a socket is
// no file at all. Symbolic links are followed: a user may keep a file elsewhere on purpose
// (the folders are the user's own, so a link there is the user's choice); what a link
// leads to must be a regular file too.
//
// Any thread.

// True when path names a regular file (after links) or nothing that can be looked at (so
// nothing an open could block on); otherwise false, with the reason in *problem.
bool isRegularFileOrAbsent(const QString& path, QString* problem);

// open(2) with these flags (O_CLOEXEC added) that never blocks on a FIFO, keeping the
// descriptor only when it is a regular file. Returns the descriptor in blocking mode, or -1
// with the reason in *problem.
int openRegularFile(const QString& path, int flags, QString* problem);

// The whole content of a regular file of at most limit bytes. False, with the reason in
// *problem, when it does not exist, is not a regular file, is larger or cannot be read.
bool readRegularFile(const QString& path, qint64 limit, QByteArray* content, QString* problem);

#endif // REGULARFILE_H
