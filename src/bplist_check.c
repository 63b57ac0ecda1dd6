#include "bplist_check.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The binary property list ("bplist00"): an 8-byte header, the objects, a table of their
 * offsets, and a 32-byte trailer: 6 unused bytes, the size of an offset, the size of an
 * object reference, the number of objects, the top object's number and the offset
 * table's position (the last three 8-byte big-endian). A container's marker byte holds its
 * kind in the high four bits and its count in the low four (15: an integer object with the
 * count follows); then come its references (a dictionary: the keys', then the values'). */
#define HEADER_SIZE 8
#define TRAILER_SIZE 32

#define KIND_ARRAY 0xA
#define KIND_ORDERED_SET 0xB
#define KIND_SET 0xC
#define KIND_DICT 0xD
#define KIND_INT 0x1

enum { STATE_NEW = 0, STATE_ON_PATH = 1, STATE_DONE = 2 };

typedef struct {
    const unsigned char* data;
    uint64_t objects;
    uint64_t table; /* the offset table's position: every object lies before it */
    unsigned offset_size;
    unsigned ref_size;
    uint64_t top;
} layout;

/* One container on the walk's path: where its next reference is, what its children sum to. */
typedef struct {
    uint64_t index;
    uint64_t next;
    uint64_t end;
    unsigned height; /* the highest child so far */
    uint32_t nodes;  /* itself and the children so far, unfolded */
} frame;

typedef struct {
    uint8_t* state;
    uint8_t* height;
    uint32_t* nodes;
} memo;

static uint64_t read_be(const unsigned char* bytes, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

static bplist_check_result read_layout(const unsigned char* data, size_t length, layout* out)
{
    if (length < HEADER_SIZE + TRAILER_SIZE || memcmp(data, "bplist00", HEADER_SIZE) != 0)
        return BPLIST_CHECK_NOT_BINARY;
    const unsigned char* trailer = data + length - TRAILER_SIZE;
    out->data = data;
    out->offset_size = trailer[6];
    out->ref_size = trailer[7];
    out->objects = read_be(trailer + 8, 8);
    out->top = read_be(trailer + 16, 8);
    out->table = read_be(trailer + 24, 8);
    const uint64_t trailer_at = length - TRAILER_SIZE;
    if (out->offset_size < 1 || out->offset_size > 8 || out->ref_size < 1 || out->ref_size > 8)
        return BPLIST_CHECK_MALFORMED;
    if (out->objects == 0 || out->top >= out->objects)
        return BPLIST_CHECK_MALFORMED;
    /* At least one object byte between the header and the table, and the whole table
     * before the trailer (divided, so that nothing overflows). */
    if (out->table <= HEADER_SIZE || out->table > trailer_at)
        return BPLIST_CHECK_MALFORMED;
    if (out->objects > (trailer_at - out->table) / out->offset_size)
        return BPLIST_CHECK_MALFORMED;
    return BPLIST_CHECK_OK;
}

/* Where object `index`'s references are: 1 for a container (first reference at *first,
 * *count references), 0 for anything else, -1 when it lies outside the object area. */
static int container_refs(const layout* l, uint64_t index, uint64_t* first, uint64_t* count)
{
    const uint64_t offset = read_be(l->data + l->table + index * l->offset_size, l->offset_size);
    if (offset < HEADER_SIZE || offset >= l->table)
        return -1;
    const unsigned char marker = l->data[offset];
    const unsigned kind = marker >> 4;
    if (kind != KIND_ARRAY && kind != KIND_ORDERED_SET && kind != KIND_SET && kind != KIND_DICT)
        return 0;
    uint64_t pos = offset + 1;
    uint64_t items = marker & 0x0F;
    if (items == 0x0F) {
        if (pos >= l->table || (l->data[pos] >> 4) != KIND_INT || (l->data[pos] & 0x0F) > 3)
            return -1;
        const unsigned size = 1u << (l->data[pos] & 0x0F);
        if (size > l->table - pos - 1)
            return -1;
        items = read_be(l->data + pos + 1, size);
        pos += 1 + size;
    }
    const uint64_t per_item = (kind == KIND_DICT ? 2u : 1u) * l->ref_size;
    if (items > (l->table - pos) / per_item)
        return -1;
    *first = pos;
    *count = items * (kind == KIND_DICT ? 2u : 1u);
    return 1;
}

static uint32_t add_nodes(uint32_t a, uint32_t b)
{
    const uint64_t sum = (uint64_t)a + b;
    return sum > BPLIST_MAX_NODES ? BPLIST_MAX_NODES + 1 : (uint32_t)sum;
}

/* Folds a finished child (its height and unfolded size) into the container above it,
 * which sits at `depth` on the path. */
static bplist_check_result fold(frame* parent, unsigned depth, unsigned child_height, uint32_t child_nodes)
{
    if (depth + child_height > BPLIST_MAX_DEPTH)
        return BPLIST_CHECK_TOO_DEEP;
    if (child_height > parent->height)
        parent->height = child_height;
    parent->nodes = add_nodes(parent->nodes, child_nodes);
    return parent->nodes > BPLIST_MAX_NODES ? BPLIST_CHECK_TOO_LARGE : BPLIST_CHECK_OK;
}

/* Depth-first over the references with an explicit stack no deeper than the bound; each
 * object is looked at once, its height and unfolded size kept for later references. */
static bplist_check_result walk(const layout* l, memo* m)
{
    frame path[BPLIST_MAX_DEPTH];
    unsigned depth = 0;
    uint64_t first = 0, count = 0;
    const int top = container_refs(l, l->top, &first, &count);
    if (top < 0)
        return BPLIST_CHECK_MALFORMED;
    if (top == 0)
        return BPLIST_CHECK_OK;
    path[depth++] = (frame){l->top, first, first + count * l->ref_size, 0, 1};
    m->state[l->top] = STATE_ON_PATH;

    while (depth > 0) {
        frame* current = &path[depth - 1];
        if (current->next >= current->end) {
            const unsigned height = current->height + 1;
            const uint32_t nodes = current->nodes;
            m->state[current->index] = STATE_DONE;
            m->height[current->index] = (uint8_t)height;
            m->nodes[current->index] = nodes;
            if (--depth == 0)
                break;
            const bplist_check_result folded = fold(&path[depth - 1], depth, height, nodes);
            if (folded != BPLIST_CHECK_OK)
                return folded;
            continue;
        }
        const uint64_t child = read_be(l->data + current->next, l->ref_size);
        current->next += l->ref_size;
        if (child >= l->objects)
            return BPLIST_CHECK_MALFORMED;
        if (m->state[child] == STATE_ON_PATH)
            return BPLIST_CHECK_MALFORMED; /* a cycle: libplist would unfold it forever */
        if (m->state[child] == STATE_DONE) {
            const bplist_check_result folded = fold(current, depth, m->height[child], m->nodes[child]);
            if (folded != BPLIST_CHECK_OK)
                return folded;
            continue;
        }
        const int kind = container_refs(l, child, &first, &count);
        if (kind < 0)
            return BPLIST_CHECK_MALFORMED;
        if (kind == 0) {
            m->state[child] = STATE_DONE;
            m->height[child] = 0;
            m->nodes[child] = 1;
            const bplist_check_result folded = fold(current, depth, 0, 1);
            if (folded != BPLIST_CHECK_OK)
                return folded;
            continue;
        }
        if (depth >= BPLIST_MAX_DEPTH)
            return BPLIST_CHECK_TOO_DEEP;
        m->state[child] = STATE_ON_PATH;
        path[depth++] = (frame){child, first, first + count * l->ref_size, 0, 1};
    }
    return BPLIST_CHECK_OK;
}

bplist_check_result bplist_check(const void* data, size_t length)
{
    if (!data)
        return BPLIST_CHECK_NOT_BINARY;
    layout l;
    const bplist_check_result read = read_layout(data, length, &l);
    if (read != BPLIST_CHECK_OK)
        return read;
    /* objects <= length here (each has an offset in the table), so the sizes cannot
     * overflow; pages of objects the walk never reaches are never touched. */
    memo m;
    m.state = calloc((size_t)l.objects, 1);
    m.height = calloc((size_t)l.objects, 1);
    m.nodes = calloc((size_t)l.objects, sizeof(uint32_t));
    bplist_check_result result = BPLIST_CHECK_NO_MEMORY;
    if (m.state && m.height && m.nodes)
        result = walk(&l, &m);
    free(m.state);
    free(m.height);
    free(m.nodes);
    return result;
}

const char* bplist_check_text(bplist_check_result result)
{
    switch (result) {
    case BPLIST_CHECK_OK:
        return "well formed";
    case BPLIST_CHECK_NOT_BINARY:
        return "not a binary property list";
    case BPLIST_CHECK_MALFORMED:
        return "malformed object table";
    case BPLIST_CHECK_TOO_DEEP:
        return "nested too deep";
    case BPLIST_CHECK_TOO_LARGE:
        return "too many nodes";
    case BPLIST_CHECK_NO_MEMORY:
        return "out of memory";
    }
    return "unknown";
}
