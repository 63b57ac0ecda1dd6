#include "QsLog.h"
#include "QsLogDestFile.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

const qint64 kLogRotateBytes = 20971520;
const int kLogBackups = 3;

void configureLogging(const QString& dataDir)
{
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());
    logger.addDestination(QsLogging::DestinationFactory::MakeFileDestination(
        dataDir + QStringLiteral("/TolvekCastLog.txt"), QsLogging::EnableLogRotation,
        QsLogging::MaxSizeBytes(kLogRotateBytes), QsLogging::MaxOldLogCount(kLogBackups)));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataDir);
    configureLogging(dataDir);
    QLOG_INFO() << "tolvekcast" << TOLVEKCAST_VERSION;
    return 0;
}
