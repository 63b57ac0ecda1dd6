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
// Records the program reads back to act on (the sound-changes records) are stricter: only
// its own regular files, never reached through a link, and written whole or not at all.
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

// As openRegularFile, for a file the program must own: a link at path is not followed (it
// fails), and the file must be owned by this process's user.
int openOwnRegularFile(const QString& path, int flags, QString* problem);

// True when path (not followed if a link) names this user's own regular file, or nothing
// that can be looked at; otherwise false, with the reason in *problem.
bool isOwnRegularFileOrAbsent(const QString& path, QString* problem);

// The whole content, from its start, of the regular file open on fd, at most limit bytes.
bool readOpenFile(int fd, qint64 limit, QByteArray* content, QString* problem);

// Puts content at path whole, or leaves what is there as it was: written to a new file in
// the same folder, synced and checked to hold every byte, then renamed over path (a link
// there is replaced, not followed) and the folder synced. False, with the reason in
// *problem, when any step fails (a full disk among them); the new file is then removed.
bool replaceFileWhole(const QString& path, const QByteArray& content, QString* problem);

#endif // REGULARFILE_H
