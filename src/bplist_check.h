#ifndef BPLIST_CHECK_H
#define BPLIST_CHECK_H

/* The gate in front of libplist for every binary property list that comes from the
 * network (the mirror receiver's SETUP and TEARDOWN bodies, the cast session's DESCRIBE and
 * SETUP replies).
 *
 * libplist's reader descends once per nesting level (a few hundred thousand nested arrays
 * overflow a thread's stack, tens of thousands cost seconds), and it builds a fresh copy of
 * an object for every reference to it, so a small list whose arrays point at each other
 * several times unfolds into billions of nodes, and one whose array points at the same
 * large data a few thousand times into gigabytes. bplist_check walks the list's object
 * table first, without recursion and visiting each object once, and admits only a list
 * that is well formed (header, trailer, offset table, every reference and every text's and
 * data's contents in range, no cycle), nests at most BPLIST_MAX_DEPTH containers deep and
 * unfolds into at most BPLIST_MAX_NODES nodes holding at most BPLIST_MAX_BYTES of texts,
 * data and keys. libplist reads only the objects the top one reaches, and apart from texts
 * and data every node it builds is of one small size, so these bounds hold what it builds.
 * Numbers, dates and the like are left to libplist.
 *
 * It looks each object up by its number in two steps, whatever numbers the sender chose,
 * and holds at most a sixteenth of the list's size and about 620 KB while it checks.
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
/* Bytes of texts (dictionary keys too) and data in that tree, each copy counted, as libplist
 * keeps them: data as they are, an ASCII text with a terminating zero, a UTF-16 text as
 * UTF-8 (and at least its own length). The messages of this system carry a few hundred. */
#define BPLIST_MAX_BYTES (1024 * 1024)

typedef enum {
    BPLIST_CHECK_OK = 0,
    BPLIST_CHECK_NOT_BINARY = -1, /* no "bplist00" header, or too short for one and a trailer */
    BPLIST_CHECK_MALFORMED = -2,  /* trailer, offset table or a reference out of range, or a cycle */
    BPLIST_CHECK_TOO_DEEP = -3,   /* more than BPLIST_MAX_DEPTH nested containers */
    BPLIST_CHECK_TOO_LARGE = -4,  /* more than BPLIST_MAX_NODES nodes once unfolded */
    BPLIST_CHECK_NO_MEMORY = -5,
    BPLIST_CHECK_TOO_MANY_BYTES = -6 /* more than BPLIST_MAX_BYTES of texts and data once unfolded */
} bplist_check_result;

bplist_check_result bplist_check(const void* data, size_t length);

/* What one check cost: the nodes of the unfolded tree it counted, and its lookups of the
 * objects it remembers, each a number of steps (cells read). The tests and the bench read
 * it to show that the object numbers a sender chooses cannot make a lookup dearer. */
typedef struct {
    unsigned long long nodes;
    unsigned long long lookups;
    unsigned long long steps;
} bplist_check_cost;

/* bplist_check that also tells its cost in *cost. */
bplist_check_result bplist_check_costed(const void* data, size_t length, bplist_check_cost* cost);

/* A short English text for a result, for log lines. */
const char* bplist_check_text(bplist_check_result result);

#ifdef __cplusplus
}
#endif

#endif
