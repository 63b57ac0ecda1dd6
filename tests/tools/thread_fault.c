/* A system that cannot make one more thread, for one caller only: loaded with LD_PRELOAD,
 * it makes pthread_create fail with EAGAIN (as when a process is out of threads) for the
 * calls made from within the given functions of the given program, while a switch file
 * exists. Every other call, and every call in any other program, goes through untouched.
 *
 *   TVC_THREAD_FAULT_PROGRAM  the program's path (as /proc/self/exe reads it); elsewhere
 *                             the library does nothing
 *   TVC_THREAD_FAULT_RANGES   the functions: "offset+size,..." in hex, offsets into the
 *                             program's image as its symbol table gives them (nm -S)
 *   TVC_THREAD_FAULT_SWITCH   the fault is on while this file exists; when the file says
 *                             "hold", the call is not refused but held up (a system call
 *                             that does not come back) until the file is gone
 *   TVC_THREAD_FAULT_LOG      a line for each call from those functions: "refused",
 *                             "held" (then "released") or "allowed"
 *
 * A call is from a function when a return address of its stack lies within it: the
 * thread library's caller (QThread::start) and its caller's callers are looked at, so the
 * function may make the thread through any number of frames. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { max_ranges = 8, max_frames = 48 };

struct range {
    uintptr_t start;
    uintptr_t end;
};

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static create_fn real_create;
static struct range ranges[max_ranges];
static int range_count;
static const char* switch_path;
static const char* log_path;

static int first_object(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    /* The first object is the program itself. */
    *(uintptr_t*)data = (uintptr_t)info->dlpi_addr;
    return 1;
}

static int is_target_program(void)
{
    const char* wanted = getenv("TVC_THREAD_FAULT_PROGRAM");
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (!wanted || length <= 0)
        return 0;
    path[length] = '\0';
    return strcmp(path, wanted) == 0;
}

static void read_ranges(const char* text, uintptr_t base)
{
    while (text && *text && range_count < max_ranges) {
        char* rest = NULL;
        const uintptr_t offset = (uintptr_t)strtoull(text, &rest, 16);
        if (!rest || *rest != '+')
            return;
        const uintptr_t size = (uintptr_t)strtoull(rest + 1, &rest, 16);
        ranges[range_count].start = base + offset;
        ranges[range_count].end = base + offset + size;
        ++range_count;
        text = (rest && *rest == ',') ? rest + 1 : NULL;
    }
}

static create_fn next_create(void)
{
    create_fn found = __atomic_load_n(&real_create, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
        __atomic_store_n(&real_create, found, __ATOMIC_RELEASE);
    }
    return found;
}

__attribute__((constructor)) static void set_up(void)
{
    next_create();
    if (!is_target_program())
        return;
    uintptr_t base = 0;
    dl_iterate_phdr(first_object, &base);
    read_ranges(getenv("TVC_THREAD_FAULT_RANGES"), base);
    switch_path = getenv("TVC_THREAD_FAULT_SWITCH");
    log_path = getenv("TVC_THREAD_FAULT_LOG");
    /* The unwinder loads on its first use: here, not inside a thread's creation. */
    void* frames[2];
    backtrace(frames, 2);
}

static int called_from_ranges(void)
{
    void* frames[max_frames];
    const int count = backtrace(frames, max_frames);
    /* Frame 0 is this library's own. A return address follows its call: one byte back is
     * within the calling function, also for a call that ends it. */
    for (int i = 1; i < count; ++i) {
        const uintptr_t at = (uintptr_t)frames[i] - 1;
        for (int r = 0; r < range_count; ++r) {
            if (at >= ranges[r].start && at < ranges[r].end)
                return 1;
        }
    }
    return 0;
}

static void note(const char* line)
{
    if (!log_path)
        return;
    const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t written = write(fd, line, strlen(line));
    (void)written;
    close(fd);
}

/* Whether the switch file says "hold". */
static int switch_holds(void)
{
    char word[4] = {0};
    const int fd = open(switch_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t got = read(fd, word, sizeof word);
    close(fd);
    return got == (ssize_t)sizeof word && memcmp(word, "hold", sizeof word) == 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    const create_fn create = next_create();
    if (!create)
        return EAGAIN;
    if (range_count > 0 && called_from_ranges()) {
        if (switch_path && switch_holds()) {
            note("held\n");
            while (access(switch_path, F_OK) == 0)
                usleep(50 * 1000);
            note("released\n");
        } else if (switch_path && access(switch_path, F_OK) == 0) {
            note("refused\n");
            return EAGAIN;
        } else {
            note("allowed\n");
        }
    }
    return create(thread, attr, start, arg);
}
