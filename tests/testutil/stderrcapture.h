#ifndef STDERRCAPTURE_H
#define STDERRCAPTURE_H

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Runs fn with the process's standard error sent to a file; returns what was written.
template <typename Fn>
QByteArray captureStandardError(Fn fn)
{
    QTemporaryFile sink;
    sink.open();
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(sink.handle(), STDERR_FILENO);
    fn();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    sink.seek(0);
    return sink.readAll();
}

#endif // STDERRCAPTURE_H
