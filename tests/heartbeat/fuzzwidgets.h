#ifndef FUZZWIDGETS_H
#define FUZZWIDGETS_H

#include "QsLog.h"

#include <QApplication>
#include <QStandardPaths>

// What the control channel's fuzz targets need before their first input: an application
// for the prompts on an off-screen display, settings in Qt's test location (never the
// user's), and no log or debug output.
inline void startWidgetsForFuzzing(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    new QApplication(*argc, *argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
}

#endif // FUZZWIDGETS_H
