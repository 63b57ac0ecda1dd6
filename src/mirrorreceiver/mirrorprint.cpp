/*
 * Formats straight into stdout, so no intermediate buffer limits a message's length.
 */
#include "mirrorprint.h"

#include <cstdarg>
#include <cstdio>

void mirror_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}
