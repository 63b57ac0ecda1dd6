// Built into every unit test. A test's log lines are written by the logger's own thread,
// which the logger starts at the first line; a test whose first line comes just before its
// end would leave that thread starting or writing while the exit tears Qt's globals down (a
// thread's start reads Qt's locale codec for its name: under ThreadSanitizer this ended a
// test with SIGSEGV after all its cases had passed). The program ends its logger before it
// returns; each test does the same here, as its application object goes (a test that never
// logged has no logger to end).
#include "QsLog.h"

#include <QCoreApplication>

namespace {

void endLogger()
{
    QsLogging::Logger::destroyInstance();
}

void endLoggerWithTheApplication()
{
    qAddPostRoutine(endLogger);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(endLoggerWithTheApplication)
