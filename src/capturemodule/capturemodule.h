#ifndef CAPTUREMODULE_H
#define CAPTUREMODULE_H

#include "captureformatapi.h"

#include <QString>
#include <QStringList>

#include <mutex>

// Loads the capture module (libtvc_capture.so, FFmpeg's device and format libraries behind
// it) the first time a capture back-end asks for it, and keeps it loaded until the process
// ends. Where it looks: lib/ beside the executable (the program, built or installed), then
// the executable's own library search path (the build tree's tools and benchmarks).
//
// Threads: any; the first formatApi() call loads (and logs), later ones return at once.
class CaptureModule
{
public:
    // The file names tried in order: an absolute path as is, a bare name through the
    // executable's library search path.
    explicit CaptureModule(QStringList candidates);

    // The process-wide module, looked for where the program installs it.
    static CaptureModule& shared();
    static QStringList defaultCandidates();

    // The module's table, or null when no candidate loads or has the right entry point (the
    // first call logs which, and the back-ends fail their set-up).
    const CaptureFormatApi* formatApi();
    // Where the module was loaded from, or why it was not; empty before the first formatApi().
    QString origin() const;

    static const char kModuleFileName[];

private:
    void load();

    const QStringList m_candidates;
    std::once_flag m_once;
    const CaptureFormatApi* m_api = nullptr;
    QString m_origin;
};

#endif // CAPTUREMODULE_H
