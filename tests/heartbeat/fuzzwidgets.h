#ifndef FUZZWIDGETS_H
#define FUZZWIDGETS_H

#include "QsLog.h"

#include <QApplication>

// What the control channel's fuzz targets need before their first input: an application
// for the prompts on an off-screen display and no log or debug output. The settings they
// change (auto-accept) are in the data folder of the run's own (tvc_add_fuzzer): Qt's test
// location is one per user and program, and two runs at once read each other's writes.
inline void startWidgetsForFuzzing(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    new QApplication(*argc, *argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
}

#endif // FUZZWIDGETS_H
