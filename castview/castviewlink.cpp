/*
 * Logs one debug line with the caller's name through QsLog.
 */
#include "castviewlink.h"

#include "QsLog.h"

void castviewLogLinked(const char* caller)
{
    QLOG_DEBUG() << "castview linked into" << caller;
}
