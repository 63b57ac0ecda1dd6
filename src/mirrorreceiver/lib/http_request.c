/*
 * Gathers one request from bytes that may arrive split at any point. http_request_add_data hands
 * them to the parser, whose callbacks find the request through the parser's data pointer and
 * append each piece to the URL, a header slot or the body. A callback returns -1 when memory or a
 * size limit runs out, and callers learn of errors through http_request_has_error. Strings
 * returned by the getters stay owned by the request, and feeding more bytes may move them.
 */
#include "http_request.h"

#include "http_parser.h"

#include <assert.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* From this capacity on, a request's body goes back to the system when the request goes. The
 * allocator would otherwise keep, for the life of the program, the most that the connections'
 * large bodies ever took at once (tens of connections of up to HTTP_REQUEST_MAX_BODY each:
 * hundreds of MB after one burst from the receiver's address). */
#define RETURNED_BODY_CAPACITY (1024 * 1024)

/* A text that grows by doubling, so that many small pieces cost linear time. */
typedef struct {
    /* Null until the first append, and ended by a zero byte from then on. */
    char* text;
    size_t length;
    size_t capacity;
} growing_text;

struct http_request_s {
    http_parser parser;
    http_parser_settings parser_settings;

    /* Borrowed from http_method_str, so destroy does not free it. */
    const char* method;
    growing_text url;

    growing_text* headers; /* name, value, name, value, ... */
    /* Allocated slots, with names and values counted separately; it grows by two and so stays
       even. */
    int headers_size;
    /* The slot being filled: even for a name, odd for a value. */
    int headers_index;

    growing_text data;
    int complete;
};

/* Appends a piece and keeps the text terminated; returns -1, with the old text intact, when the
   total would pass the limit or memory runs out. A piece of length zero still allocates, which
   turns a null text into an empty string. */
static int text_append(growing_text* text, const char* at, size_t length, size_t limit)
{
    /* Subtracting from the limit, after checking that length fits in it, avoids a sum that could
       wrap around. */
    if (length > limit || text->length > limit - length)
        return -1;
    /* The extra byte is for the terminator: 100 bytes into an empty text need 101, so the capacity
       goes from 64 to 128. */
    if (text->length + length + 1 > text->capacity) {
        size_t capacity = text->capacity ? text->capacity : 64;
        while (capacity < text->length + length + 1)
            capacity *= 2;
        /* Kept apart from text->text because a failed realloc leaves the old block allocated, and
           destroy must still find it. */
        char* grown = realloc(text->text, capacity);
        if (!grown)
            return -1;
        text->text = grown;
        text->capacity = capacity;
    }
    if (length)
        memcpy(text->text + text->length, at, length);
    text->length += length;
    text->text[text->length] = '\0';
    return 0;
}

static http_request_t* request_of(http_parser* parser) { return (http_request_t*)parser->data; }

static int on_url(http_parser* parser, const char* at, size_t length)
{
    return text_append(&request_of(parser)->url, at, length, HTTP_MAX_HEADER_SIZE);
}

/* Continues the current name or opens a new pair. With one finished pair the index is 1 and the
   size 2; the next name moves the index to 2, which equals the size, so two more slots are added. */
static int on_header_field(http_parser* parser, const char* at, size_t length)
{
    http_request_t* request = request_of(parser);
    /* A name after a value starts the next pair. */
    if (request->headers_index % 2 == 1)
        request->headers_index++;
    if (request->headers_index == request->headers_size) {
        growing_text* grown = realloc(request->headers, sizeof(growing_text) * (size_t)(request->headers_size + 2));
        if (!grown)
            return -1;
        /* New slots must be zeroed, since text_append reads their capacity and length and passes
           their pointer to realloc. */
        memset(grown + request->headers_size, 0, sizeof(growing_text) * 2);
        request->headers = grown;
        request->headers_size += 2;
    }
    return text_append(&request->headers[request->headers_index], at, length, HTTP_MAX_HEADER_SIZE);
}

static int on_header_value(http_parser* parser, const char* at, size_t length)
{
    http_request_t* request = request_of(parser);
    if (request->headers_size == 0)
        return -1;
    /* The first piece of a value steps from the name's slot to the one after it; later pieces find
       an odd index and stay there. */
    if (request->headers_index % 2 == 0)
        request->headers_index++;
    return text_append(&request->headers[request->headers_index], at, length, HTTP_MAX_HEADER_SIZE);
}

/* A content length of all ones means none was announced and passes here; on_body's limit then
   bounds what is collected. */
static int on_headers_complete(http_parser* parser)
{
    /* Refuse an oversized body before any of it arrives. */
    if (parser->content_length != UINT64_MAX && parser->content_length > HTTP_REQUEST_MAX_BODY)
        return -1;
    return 0;
}

static int on_body(http_parser* parser, const char* at, size_t length)
{
    return text_append(&request_of(parser)->data, at, length, HTTP_REQUEST_MAX_BODY);
}

static int on_message_complete(http_parser* parser)
{
    http_request_t* request = request_of(parser);
    request->method = http_method_str(parser->method);
    request->complete = 1;
    return 0;
}

http_request_t* http_request_init(void)
{
    http_request_t* request = calloc(1, sizeof(http_request_t));
    if (!request)
        return NULL;
    http_parser_init(&request->parser, HTTP_REQUEST);
    /* Set after http_parser_init, so nothing that call writes can replace it; every callback
       depends on this pointer. */
    request->parser.data = request;
    request->parser_settings.on_url = on_url;
    request->parser_settings.on_header_field = on_header_field;
    request->parser_settings.on_header_value = on_header_value;
    request->parser_settings.on_headers_complete = on_headers_complete;
    request->parser_settings.on_body = on_body;
    request->parser_settings.on_message_complete = on_message_complete;
    return request;
}

void http_request_destroy(http_request_t* request)
{
    if (!request)
        return;
    free(request->url.text);
    for (int i = 0; i < request->headers_size; i++)
        free(request->headers[i].text);
    free(request->headers);
    /* Read before the request is freed. Capacities are powers of two, so a body of 512 KiB already
       counts: with its terminator it needs 524289 bytes, which doubles the capacity to 1 MiB. */
    const int large_body = request->data.capacity >= RETURNED_BODY_CAPACITY;
    free(request->data.text);
    free(request);
    if (large_body)
        malloc_trim(0);
}

/* Zero can mean that the bytes were used up, that the message ended exactly with them, or that
   parsing failed; http_request_is_complete and http_request_has_error tell these apart. */
int http_request_add_data(http_request_t* request, const char* data, int datalen)
{
    assert(request);
    if (datalen <= 0 || !data)
        return 0;
    return (int)http_parser_execute(&request->parser, &request->parser_settings, data, (size_t)datalen);
}

int http_request_is_complete(http_request_t* request)
{
    assert(request);
    return request->complete;
}

int http_request_has_error(http_request_t* request)
{
    assert(request);
    return request->parser.http_errno != HPE_OK;
}

const char* http_request_get_error_name(http_request_t* request)
{
    assert(request);
    return http_errno_name(request->parser.http_errno);
}

const char* http_request_get_error_description(http_request_t* request)
{
    assert(request);
    return http_errno_description(request->parser.http_errno);
}

const char* http_request_get_method(http_request_t* request)
{
    assert(request);
    return request->method;
}

const char* http_request_get_url(http_request_t* request)
{
    assert(request);
    return request->url.text;
}

/* Strips blanks and tabs at both ends without reallocating: " CSeq " has start 1 and stop 5, so
   four bytes move to the front. A text of blanks alone becomes empty. */
static void trim_in_place(growing_text* text)
{
    if (!text->text)
        return;
    size_t start = 0;
    while (start < text->length && (text->text[start] == ' ' || text->text[start] == '\t'))
        start++;
    size_t stop = text->length;
    while (stop > start && (text->text[stop - 1] == ' ' || text->text[stop - 1] == '\t'))
        stop--;
    /* The ranges can overlap, which memcpy does not allow. */
    memmove(text->text, text->text + start, stop - start);
    text->length = stop - start;
    text->text[text->length] = '\0';
}

/* Names are trimmed in the stored request as the search passes them, while the value is returned
   as collected. A matching header without a value gives "", so null still means that no header
   matched. */
const char* http_request_get_header(http_request_t* request, const char* name)
{
    assert(request);
    if (!name)
        return NULL;
    for (int i = 0; i + 1 < request->headers_size; i += 2) {
        growing_text* field = &request->headers[i];
        if (!field->text)
            continue;
        trim_in_place(field);
        if (strcasecmp(field->text, name) == 0)
            return request->headers[i + 1].text ? request->headers[i + 1].text : "";
    }
    return NULL;
}

/* Null with length 0 when no body bytes were collected. The cast cannot lose anything, because
   on_body keeps the length within HTTP_REQUEST_MAX_BODY. */
const char* http_request_get_data(http_request_t* request, int* datalen)
{
    assert(request);
    if (datalen)
        *datalen = (int)request->data.length;
    return request->data.text;
}

void http_request_dump_headers(http_request_t* request)
{
    assert(request);
    for (int i = 0; i + 1 < request->headers_size; i += 2)
        fprintf(stderr, "%s:%s\n", request->headers[i].text ? request->headers[i].text : "",
                request->headers[i + 1].text ? request->headers[i + 1].text : "");
}

long long http_request_wait_data_len(http_request_t* request)
{
    assert(request);
    if (request->parser.content_length == UINT64_MAX)
        return -1;
    return (long long)request->parser.content_length;
}
