/*
 * Loads the capture library on the first request and keeps its function table for later callers.
 * formatApi runs load once, which tries the candidates in order and stops at the first that hands
 * out a table. The origin then names the loaded file or, if none worked, lists why each failed.
 */
#include "capturemodule.h"

#include "QsLog.h"

#include <QFileInfo>

#include <dlfcn.h>

const char CaptureModule::kModuleFileName[] = "libtvc_capture.so";

CaptureModule::CaptureModule(QStringList candidates) : m_candidates(std::move(candidates)) {}

CaptureModule& CaptureModule::shared()
{
    static CaptureModule module(defaultCandidates());
    return module;
}

QStringList CaptureModule::defaultCandidates()
{
    // /proc/self/exe rather than the application object: the module may be needed before
    // or without one.
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QStringList candidates;
    // Listed first, so a copy beside the program wins over one the dynamic linker finds: a program
    // in /opt/app gives /opt/app/lib/libtvc_capture.so.
    if (!programFolder.isEmpty())
        candidates << programFolder + QStringLiteral("/lib/") + QLatin1String(kModuleFileName);
    candidates << QLatin1String(kModuleFileName);
    return candidates;
}

const CaptureFormatApi* CaptureModule::formatApi()
{
    // Concurrent first callers wait here until load is done. A failure is final too: later calls
    // do not try again.
    std::call_once(m_once, [this] { load(); });
    return m_api;
}

QString CaptureModule::origin() const
{
    // Does not load anything itself, so it tells something only after formatApi has returned.
    return m_origin;
}

void CaptureModule::load()
{
    QStringList failures;
    for (const QString& candidate : m_candidates) {
        // Only absolute paths are tested; a bare name is no path to check, as the dynamic linker
        // searches for it.
        if (candidate.startsWith(QLatin1Char('/')) && !QFileInfo::exists(candidate)) {
            failures << candidate + QStringLiteral(": no such file");
            continue;
        }
        // dlopen itself, called from the executable, so that a bare name goes through the
        // executable's run path; the module stays loaded for the rest of the process.
        void* handle = ::dlopen(candidate.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        // With RTLD_NOW an unresolved symbol fails here instead of at a later call.
        if (!handle) {
            failures << QString::fromLocal8Bit(::dlerror());
            continue;
        }
        const auto entry = reinterpret_cast<CaptureFormatEntry>(::dlsym(handle, TVC_CAPTURE_FORMAT_ENTRY));
        const CaptureFormatApi* api = entry ? entry(kCaptureFormatApiVersion) : nullptr;
        if (!api) {
            failures << candidate + (entry ? QStringLiteral(": built for another version of the program")
                                           : QStringLiteral(": no capture entry point"));
            ::dlclose(handle);
            continue;
        }
        // Asks which file the entry point was mapped from, since a bare name does not tell where
        // the linker found it.
        Dl_info info{};
        m_origin = ::dladdr(reinterpret_cast<void*>(entry), &info) && info.dli_fname
            ? QString::fromLocal8Bit(info.dli_fname)
            : candidate;
        m_api = api;
        QLOG_INFO() << "capture module loaded from" << m_origin;
        return;
    }
    m_origin = failures.join(QStringLiteral("; "));
    QLOG_ERROR() << "cannot load the capture module, screen and ALSA capture are unavailable:" << m_origin;
}
