/*
 * Measures a libplist tree depth first: a call counts its own node and its text or data bytes,
 * then folds in the children's totals through add().
 */
#include "plisttree.h"

#include <stdlib.h>

static void add(plist_tree_size* total, plist_tree_size part)
{
    total->nodes += part.nodes;
    total->bytes += part.bytes;
}

plist_tree_size plist_tree_measure(plist_t node)
{
    plist_tree_size size = {1, 0};
    uint64_t length = 0;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        if (plist_get_string_ptr(node, &length))
            size.bytes = length + 1;
        break;
    case PLIST_DATA:
        if (plist_get_data_ptr(node, &length))
            size.bytes = length;
        break;
    case PLIST_ARRAY: {
        plist_array_iter iter = NULL;
        plist_array_new_iter(node, &iter);
        plist_t item = NULL;
        for (plist_array_next_item(node, iter, &item); item; plist_array_next_item(node, iter, &item))
            add(&size, plist_tree_measure(item));
        /* The iterator is the caller's to free; the items still belong to the tree. */
        free(iter);
        break;
    }
    case PLIST_DICT: {
        plist_dict_iter iter = NULL;
        plist_dict_new_iter(node, &iter);
        plist_t value = NULL;
        /* The null key argument spares a copy of the key that would have to be freed here. */
        for (plist_dict_next_item(node, iter, NULL, &value); value; plist_dict_next_item(node, iter, NULL, &value)) {
            ++size.nodes; /* its key */
            add(&size, plist_tree_measure(value));
        }
        free(iter);
        break;
    }
    /* Numbers, booleans and the like count as one node with no bytes. */
    default:
        break;
    }
    return size;
}
