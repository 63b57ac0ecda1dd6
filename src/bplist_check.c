#include "bplist_check.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The binary property list ("bplist00"): an 8-byte header, the objects, a table of their
 * offsets, and a 32-byte trailer: 6 unused bytes, the size of an offset, the size of an
 * object reference, the number of objects, the top object's number and the offset
 * table's position (the last three 8-byte big-endian). An object's marker byte holds its
 * kind in the high four bits; for data, texts and containers the low four hold its count
 * (15: an integer object with the count follows). Then come a container's references (a
 * dictionary: the keys', then the values'), data's bytes, an ASCII text's characters or a
 * UTF-16 text's big-endian units. */
#define HEADER_SIZE 8
#define TRAILER_SIZE 32

#define KIND_INT 0x1
#define KIND_DATA 0x4
#define KIND_ASCII 0x5
#define KIND_UTF16 0x6
#define KIND_ARRAY 0xA
#define KIND_ORDERED_SET 0xB
#define KIND_SET 0xC
#define KIND_DICT 0xD

enum { STATE_NEW = 0, STATE_ON_PATH = 1, STATE_DONE = 2 };

typedef struct {
    const unsigned char* data;
    uint64_t objects;
    uint64_t table; /* the offset table's position: every object lies before it */
    unsigned offset_size;
    unsigned ref_size;
    uint64_t top;
} layout;

/* What the walk needs of one object: a container's references, or what libplist copies
 * for a text or data (nothing for numbers, dates and the like, whose nodes are all alike). */
typedef struct {
    int is_container;
    uint64_t first; /* a container's first reference and how many there are */
    uint64_t refs;
    uint32_t bytes; /* past BPLIST_MAX_BYTES: BPLIST_MAX_BYTES + 1 */
} object;

/* What an object unfolds into, kept for the later references to it. */
typedef struct {
    uint32_t nodes;
    uint32_t bytes;
    uint8_t state;
    uint8_t height;
} entry;

/* The objects the walk has met, by number. The numbers are the sender's to choose (an offset
 * table may list one object under as many numbers as it likes), so no lookup may depend on
 * which numbers they are: a hash of them can be made to collide. Every lookup reads two
 * cells: the page of the number's block of PAGE_SIZE numbers, and in that page the number's
 * entry. A page is taken for a block, and an entry for a number, when the walk first meets
 * one of its numbers; every first meeting adds a node to the total, so there are never more
 * than BPLIST_MAX_NODES + 1 of either, however many objects the table lists. A check then
 * holds two bytes per block (a sixteenth of the list's size at most), and at most 8193
 * pages of 64 bytes and 8193 entries of 12. */
#define PAGE_BITS 5
#define PAGE_SIZE (1u << PAGE_BITS)
_Static_assert(BPLIST_MAX_NODES + 1 < 0xFFFF, "the memo's cells number pages and entries in 16 bits");

typedef struct {
    uint16_t* page_of_block; /* the page's number + 1; 0: none yet */
    uint16_t* pages;         /* PAGE_SIZE cells a page: the entry's number + 1; 0: none yet */
    entry* entries;
    uint32_t pages_used;
    uint32_t most_pages;
    uint32_t entries_used;
    uint32_t most_entries;
    bplist_check_cost* cost;
} memo;

/* One container on the walk's path: where its next reference is, the totals when it was
 * entered (what they grow by until it is left is what it unfolds into). */
typedef struct {
    entry* self;
    uint64_t next;
    uint64_t end;
    uint64_t nodes_before;
    uint64_t bytes_before;
    unsigned height; /* the highest child so far */
} frame;

/* The whole tree as unfolded so far. Each step adds at most BPLIST_MAX_BYTES + 1 to a total
 * that is checked after every step, so neither overflows. */
typedef struct {
    uint64_t nodes;
    uint64_t bytes;
} totals;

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

static uint32_t clamp_bytes(uint64_t bytes)
{
    return bytes > BPLIST_MAX_BYTES ? BPLIST_MAX_BYTES + 1 : (uint32_t)bytes;
}

/* What libplist keeps of a UTF-16 text: it converts it to UTF-8 with a terminating zero,
 * three bytes for a unit from U+0800, four for a lead and trail surrogate pair, nothing for
 * a stray surrogate (a lead stays pending across other units, as libplist has it). What it
 * reads counts too, so that texts of stray surrogates, which it keeps as almost nothing,
 * still cost their length: the larger of the two. Past the bound in reading alone, not
 * looked at. */
static uint32_t utf16_bytes(const unsigned char* units, uint64_t count)
{
    if (count > BPLIST_MAX_BYTES / 2)
        return BPLIST_MAX_BYTES + 1;
    uint64_t kept = 1;
    int lead_pending = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned unit = (unsigned)read_be(units + 2 * i, 2);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_pending = !lead_pending;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (lead_pending)
                kept += 4;
            lead_pending = 0;
        } else {
            kept += unit >= 0x800 ? 3 : unit >= 0x80 ? 2 : 1;
        }
    }
    return clamp_bytes(kept > 2 * count ? kept : 2 * count);
}

/* The count of the object at `offset`, and where what it counts begins (*pos); -1 when the
 * count lies outside the object area. */
static int read_count(const layout* l, uint64_t offset, uint64_t* count, uint64_t* pos)
{
    *pos = offset + 1;
    *count = l->data[offset] & 0x0F;
    if (*count != 0x0F)
        return 0;
    const uint64_t at = *pos;
    if (at >= l->table || (l->data[at] >> 4) != KIND_INT || (l->data[at] & 0x0F) > 3)
        return -1;
    const unsigned size = 1u << (l->data[at] & 0x0F);
    if (size > l->table - at - 1)
        return -1;
    *count = read_be(l->data + at + 1, size);
    *pos = at + 1 + size;
    return 0;
}

/* Reads object `index` into *out; -1 when it, its count, references or contents lie
 * outside the object area. */
static int inspect(const layout* l, uint64_t index, object* out)
{
    const uint64_t offset = read_be(l->data + l->table + index * l->offset_size, l->offset_size);
    if (offset < HEADER_SIZE || offset >= l->table)
        return -1;
    *out = (object){0, 0, 0, 0};
    const unsigned kind = l->data[offset] >> 4;
    const int is_container =
        kind == KIND_ARRAY || kind == KIND_ORDERED_SET || kind == KIND_SET || kind == KIND_DICT;
    if (!is_container && kind != KIND_DATA && kind != KIND_ASCII && kind != KIND_UTF16)
        return 0;
    uint64_t count = 0, pos = 0;
    if (read_count(l, offset, &count, &pos) < 0)
        return -1;
    const uint64_t room = l->table - pos;
    if (is_container) {
        const uint64_t per_item = (kind == KIND_DICT ? 2u : 1u) * l->ref_size;
        if (count > room / per_item)
            return -1;
        out->is_container = 1;
        out->first = pos;
        out->refs = count * (kind == KIND_DICT ? 2u : 1u);
    } else if (kind == KIND_UTF16) {
        if (count > room / 2)
            return -1;
        out->bytes = utf16_bytes(l->data + pos, count);
    } else {
        if (count > room)
            return -1;
        /* An ASCII text is kept with a terminating zero. */
        out->bytes = clamp_bytes(count + (kind == KIND_ASCII));
    }
    return 0;
}

/* Cell `at` of `cells`, counted as one step of the lookup that reads it: a lookup's steps
 * are the cells it read, whatever way it found them. */
static uint16_t* probe(memo* m, uint16_t* cells, size_t at)
{
    ++m->cost->steps;
    return &cells[at];
}

/* The entry of object `index`: the one already there, or a new one (NULL only if the memo
 * were full, which the node bound rules out). */
static entry* find(memo* m, uint64_t index)
{
    ++m->cost->lookups;
    uint16_t* page = probe(m, m->page_of_block, (size_t)(index >> PAGE_BITS));
    if (*page == 0) {
        if (m->pages_used == m->most_pages)
            return NULL;
        *page = (uint16_t)++m->pages_used;
    }
    uint16_t* cell = probe(m, m->pages, (size_t)(*page - 1) * PAGE_SIZE + (index & (PAGE_SIZE - 1)));
    if (*cell == 0) {
        if (m->entries_used == m->most_entries)
            return NULL;
        *cell = (uint16_t)++m->entries_used;
    }
    return &m->entries[*cell - 1];
}

static bplist_check_result add(totals* t, uint64_t nodes, uint64_t bytes)
{
    t->nodes += nodes;
    t->bytes += bytes;
    if (t->nodes > BPLIST_MAX_NODES)
        return BPLIST_CHECK_TOO_LARGE;
    if (t->bytes > BPLIST_MAX_BYTES)
        return BPLIST_CHECK_TOO_MANY_BYTES;
    return BPLIST_CHECK_OK;
}

/* A child of height `height` under the container at `depth` on the path. */
static bplist_check_result place(frame* parent, unsigned depth, unsigned height)
{
    if (depth + height > BPLIST_MAX_DEPTH)
        return BPLIST_CHECK_TOO_DEEP;
    if (height > parent->height)
        parent->height = height;
    return BPLIST_CHECK_OK;
}

/* Depth-first over the references with an explicit stack no deeper than the bound; each
 * object is looked at once, what it unfolds into kept for later references. */
static bplist_check_result walk(const layout* l, memo* m, totals* t)
{
    frame path[BPLIST_MAX_DEPTH];
    unsigned depth = 0;
    object o;
    if (inspect(l, l->top, &o) < 0)
        return BPLIST_CHECK_MALFORMED;
    if (!o.is_container)
        return add(t, 1, o.bytes);
    entry* top = find(m, l->top);
    top->state = STATE_ON_PATH;
    path[depth++] = (frame){top, o.first, o.first + o.refs * l->ref_size, 0, 0, 0};
    bplist_check_result result = add(t, 1, 0);

    while (result == BPLIST_CHECK_OK && depth > 0) {
        frame* current = &path[depth - 1];
        if (current->next >= current->end) {
            entry* done = current->self;
            done->state = STATE_DONE;
            done->height = (uint8_t)(current->height + 1);
            done->nodes = (uint32_t)(t->nodes - current->nodes_before);
            done->bytes = (uint32_t)(t->bytes - current->bytes_before);
            if (--depth > 0)
                result = place(&path[depth - 1], depth, done->height);
            continue;
        }
        const uint64_t child = read_be(l->data + current->next, l->ref_size);
        current->next += l->ref_size;
        if (child >= l->objects)
            return BPLIST_CHECK_MALFORMED;
        entry* e = find(m, child);
        if (!e)
            return BPLIST_CHECK_NO_MEMORY;
        if (e->state == STATE_ON_PATH)
            return BPLIST_CHECK_MALFORMED; /* a cycle: libplist would unfold it forever */
        if (e->state == STATE_DONE) {
            result = place(current, depth, e->height);
            if (result == BPLIST_CHECK_OK)
                result = add(t, e->nodes, e->bytes);
            continue;
        }
        if (inspect(l, child, &o) < 0)
            return BPLIST_CHECK_MALFORMED;
        if (!o.is_container) {
            *e = (entry){1, o.bytes, STATE_DONE, 0};
            result = add(t, 1, o.bytes);
            continue;
        }
        if (depth >= BPLIST_MAX_DEPTH)
            return BPLIST_CHECK_TOO_DEEP;
        e->state = STATE_ON_PATH;
        path[depth++] = (frame){e, o.first, o.first + o.refs * l->ref_size, t->nodes, t->bytes, 0};
        result = add(t, 1, 0);
    }
    return result;
}

bplist_check_result bplist_check(const void* data, size_t length)
{
    bplist_check_cost cost;
    return bplist_check_costed(data, length, &cost);
}

bplist_check_result bplist_check_costed(const void* data, size_t length, bplist_check_cost* cost)
{
    *cost = (bplist_check_cost){0, 0, 0};
    if (!data)
        return BPLIST_CHECK_NOT_BINARY;
    layout l;
    const bplist_check_result read = read_layout(data, length, &l);
    if (read != BPLIST_CHECK_OK)
        return read;
    /* Room for every object the walk can meet before a bound stops it. */
    const uint64_t blocks = (l.objects + PAGE_SIZE - 1) / PAGE_SIZE;
    const uint32_t most = l.objects < BPLIST_MAX_NODES + 1 ? (uint32_t)l.objects : BPLIST_MAX_NODES + 1;
    const uint32_t most_pages = blocks < most ? (uint32_t)blocks : most;
    memo m = {calloc((size_t)blocks, sizeof(uint16_t)), calloc((size_t)most_pages * PAGE_SIZE, sizeof(uint16_t)),
              calloc(most, sizeof(entry)), 0, most_pages, 0, most, cost};
    totals t = {0, 0};
    const bplist_check_result result =
        m.page_of_block && m.pages && m.entries ? walk(&l, &m, &t) : BPLIST_CHECK_NO_MEMORY;
    cost->nodes = t.nodes;
    free(m.page_of_block);
    free(m.pages);
    free(m.entries);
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
    case BPLIST_CHECK_TOO_MANY_BYTES:
        return "too many bytes of text and data";
    case BPLIST_CHECK_NO_MEMORY:
        return "out of memory";
    }
    return "unknown";
}
