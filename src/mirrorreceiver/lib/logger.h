#ifndef MSR_LOGGER_H
#define MSR_LOGGER_H

/* The mirror stream receiver's own leveled logger. The connection server, the RTSP
 * server and the RTP audio sessions write through one logger object; each formatted
 * message goes to the installed callback or, when none is set, to standard error.
 *
 * Threads: every function may be called from any thread. The level and the callback
 * have a mutex each; the callback runs with its mutex held, so the callbacks of one
 * logger never overlap. */

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is the most severe, 7 the most detailed; a message passes when its level is at most
 * the logger's level (8 lets everything through). */
#define LOGGER_EMERG 0
#define LOGGER_ALERT 1
#define LOGGER_CRIT 2
#define LOGGER_ERR 3
#define LOGGER_WARNING 4
#define LOGGER_NOTICE 5
#define LOGGER_INFO 6
#define LOGGER_DEBUG 7

typedef struct logger_s logger_t;
typedef void (*logger_callback_t)(void* cls, int level, const char* msg);

/* Level 4, no callback. Running out of memory here stops the program. */
logger_t* logger_init(void);
void logger_destroy(logger_t* logger);

void logger_set_level(logger_t* logger, int level);
void logger_set_callback(logger_t* logger, logger_callback_t callback, void* cls);

void logger_log(logger_t* logger, int level, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Writes the local time as "YYYY-MM-DD hh:mm:ss" (20 bytes with the terminating zero). */
void get_local_time(char* out);

#ifdef __cplusplus
}
#endif

#endif
