/*
 * Filters messages by level, formats those that pass into a stack buffer, and hands them to the
 * callback or writes them with a time stamp to standard error. The two mutexes are taken one after
 * the other, never nested.
 */
#include "logger.h"

#include <assert.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct logger_s {
    pthread_mutex_t lvl_mutex;
    pthread_mutex_t cb_mutex;
    int level;
    void* cls;
    logger_callback_t callback;
};

logger_t* logger_init(void)
{
    logger_t* logger = calloc(1, sizeof(logger_t));
    /* With NDEBUG the assert vanishes and the abort below still stops the program, so callers need
       no null check. */
    assert(logger);
    if (!logger)
        abort();
    pthread_mutex_init(&logger->lvl_mutex, NULL);
    pthread_mutex_init(&logger->cb_mutex, NULL);
    logger->level = LOGGER_WARNING;
    return logger;
}

void logger_destroy(logger_t* logger)
{
    if (!logger)
        return;
    pthread_mutex_destroy(&logger->lvl_mutex);
    pthread_mutex_destroy(&logger->cb_mutex);
    free(logger);
}

void logger_set_level(logger_t* logger, int level)
{
    assert(logger);
    pthread_mutex_lock(&logger->lvl_mutex);
    logger->level = level;
    pthread_mutex_unlock(&logger->lvl_mutex);
}

void logger_set_callback(logger_t* logger, logger_callback_t callback, void* cls)
{
    assert(logger);
    pthread_mutex_lock(&logger->cb_mutex);
    logger->callback = callback;
    logger->cls = cls;
    pthread_mutex_unlock(&logger->cb_mutex);
}

void get_local_time(char* out)
{
    time_t now = time(NULL);
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    localtime_r(&now, &tm);
    /* The remainders bound each field's width: 19 characters and the zero fill the 20 bytes
       exactly. */
    snprintf(out, 20, "%04u-%02u-%02u %02u:%02u:%02u", (unsigned)(tm.tm_year + 1900) % 10000u,
             (unsigned)(tm.tm_mon + 1) % 100u, (unsigned)tm.tm_mday % 100u, (unsigned)tm.tm_hour % 100u,
             (unsigned)tm.tm_min % 100u, (unsigned)tm.tm_sec % 100u);
}

void logger_log(logger_t* logger, int level, const char* fmt, ...)
{
    if (!logger)
        return;
    pthread_mutex_lock(&logger->lvl_mutex);
    const int pass = level <= logger->level;
    pthread_mutex_unlock(&logger->lvl_mutex);
    if (!pass)
        return;

    char message[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);

    pthread_mutex_lock(&logger->cb_mutex);
    /* The callback must not log through the same logger: cb_mutex is held and would deadlock. */
    if (logger->callback) {
        logger->callback(logger->cls, level, message);
        pthread_mutex_unlock(&logger->cb_mutex);
        return;
    }
    pthread_mutex_unlock(&logger->cb_mutex);

    /* The message is data here, never a format a second time. */
    char when[20];
    get_local_time(when);
    /* 19 for the time, a blank, 1002 of the message, the line break and the zero make 1024. */
    char line[1024];
    /* Cut to 1023 characters with the line break kept. */
    snprintf(line, sizeof(line), "%s %.1002s\n", when, message);
    fputs(line, stderr);
}
