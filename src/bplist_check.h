#ifndef BPLIST_CHECK_H
#define BPLIST_CHECK_H

/* The gate in front of libplist for every binary property list that comes from the
 * network (the mirror receiver's SETUP and TEARDOWN bodies, the cast session's DESCRIBE and
 * SETUP replies).
 *
 * libplist's reader descends once per nesting level (a few hundred thousand nested arrays
 * overflow a thread's stack, tens of thousands cost seconds), and it builds a fresh copy of
 * an object for every reference to it, so a small list whose arrays point at each other
 * several times unfolds into billions of nodes. bplist_check walks the list's object table
 * first, without recursion and visiting each object once, and admits only a list that is
 * well formed (header, trailer, offset table and every reference in range, no cycle), nests
 * at most BPLIST_MAX_DEPTH containers deep and unfolds into at most BPLIST_MAX_NODES nodes.
 * Scalars (numbers, texts, data) are left to libplist.
 *
 * Plain C with no dependencies, so that the C mirror receiver and the C++ cast session share
 * it. Thread-safe: it keeps no state between calls. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Containers inside containers: the messages of this system nest three deep
 * ({"streams": [{...}]}). */
#define BPLIST_MAX_DEPTH 16
/* Nodes of the tree libplist would build, references to a shared object counted each time. */
#define BPLIST_MAX_NODES 8192

typedef enum {
    BPLIST_CHECK_OK = 0,
    BPLIST_CHECK_NOT_BINARY = -1, /* no "bplist00" header, or too short for one and a trailer */
    BPLIST_CHECK_MALFORMED = -2,  /* trailer, offset table or a reference out of range, or a cycle */
    BPLIST_CHECK_TOO_DEEP = -3,   /* more than BPLIST_MAX_DEPTH nested containers */
    BPLIST_CHECK_TOO_LARGE = -4,  /* more than BPLIST_MAX_NODES nodes once unfolded */
    BPLIST_CHECK_NO_MEMORY = -5
} bplist_check_result;

bplist_check_result bplist_check(const void* data, size_t length);

/* A short English text for a result, for log lines. */
const char* bplist_check_text(bplist_check_result result);

#ifdef __cplusplus
}
#endif

#endif
