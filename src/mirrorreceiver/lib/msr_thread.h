#ifndef MSR_THREAD_H
#define MSR_THREAD_H

/* How the RTP audio sessions and the mirror stream server start their threads: a function
 * with pthread_create's contract (0, or an error number with no thread made), passed in
 * where they are made, so that a test can make thread creation fail. */

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*msr_thread_starter)(pthread_t* thread, void* (*routine)(void*), void* arg);

/* pthread_create with default attributes: what the program uses. */
int msr_thread_start(pthread_t* thread, void* (*routine)(void*), void* arg);

#ifdef __cplusplus
}
#endif

#endif
