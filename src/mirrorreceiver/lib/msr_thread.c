/*
 * Starts threads through pthread_create with default attributes, passing its result through.
 */
#include "msr_thread.h"

int msr_thread_start(pthread_t* thread, void* (*routine)(void*), void* arg)
{
    return pthread_create(thread, NULL, routine, arg);
}
