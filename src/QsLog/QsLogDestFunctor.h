#ifndef QSLOGDESTFUNCTOR_H
#define QSLOGDESTFUNCTOR_H

#include "QsLogDest.h"

#include <QObject>

namespace QsLogging {

// Hands each line to a plain function and, for every level above trace, to the signal
// logMessageReady. Both run on the logger's writer thread; connect queued to get the
// lines on another thread.
class FunctorDestination : public QObject, public Destination
{
    Q_OBJECT
public:
    explicit FunctorDestination(LogFunction f);
    FunctorDestination(QObject* receiver, const char* member);

    void write(const QString& message, Level level) override;
    bool isValid() override;

signals:
    void logMessageReady(const QString& message, int level);

private:
    LogFunction mLogFunction;
};

} // namespace QsLogging

#endif // QSLOGDESTFUNCTOR_H
