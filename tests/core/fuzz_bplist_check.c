/* The gate in front of libplist: any bytes are checked, and every list it admits is read by
 * libplist, which must then come back quickly and with a bounded stack (libFuzzer's
 * time-out and ASan's stack checks catch a list that slipped through), having built no
 * more nodes and bytes than the check's bounds. */
#include "bplist_check.h"
#include "plisttree.h"

#include <plist/plist.h>
#include <stddef.h>
#include <stdint.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bplist_check_result result = bplist_check(data, size);
    if (bplist_check_text(result) == NULL)
        __builtin_trap();
    if (result != BPLIST_CHECK_OK)
        return 0;
    plist_t root = NULL;
    plist_from_bin((const char*)data, (uint32_t)size, &root);
    if (root) {
        const plist_tree_size built = plist_tree_measure(root);
        if (built.nodes > BPLIST_MAX_NODES || built.bytes > BPLIST_MAX_BYTES)
            __builtin_trap();
    }
    plist_free(root);
    return 0;
}
