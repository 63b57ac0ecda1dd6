#ifndef PLISTTREE_H
#define PLISTTREE_H

/* What libplist built for a list: its nodes (dictionary keys counted) and the bytes of its
 * texts and data as libplist reports them (a text's length with its terminating zero; the
 * keys' bytes are left out, libplist's only getter for them copies and asserts on a zero in
 * a UTF-16 key). The check's tests compare this with the check's bounds. */

#include <plist/plist.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint64_t nodes;
    uint64_t bytes;
} plist_tree_size;

/* Recursive: only for trees the check admitted, nested a few levels at most. */
plist_tree_size plist_tree_measure(plist_t node);

#ifdef __cplusplus
}
#endif

#endif
