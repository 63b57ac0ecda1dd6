/*
 * Builds a response as one growing run of bytes. http_response_init writes the status line,
 * http_response_add_header adds lines behind it, and http_response_finish closes the headers and
 * adds the body. Since bytes are only ever added at the end, calls must come in that order, and
 * the data can be fetched only after finishing.
 */
#include "http_response.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct http_response_s {
    int complete;
    /* Kept for the caller; it does not change the bytes of the response. */
    int disconnect;
    char* data;
    int data_size;
    int data_length;
    /* Set when memory ran out: the response is then sent as far as it got. */
    int failed;
};

/* Adds bytes at the end, doubling the buffer as needed: 4090 held plus 10 more need 4100, so 4096
   becomes 8192. After one failure every later append is dropped, so the data is a prefix with no
   gap inside. */
static void append(http_response_t* response, const char* data, int datalen)
{
    if (response->failed || datalen <= 0)
        return;
    /* Caps the total at 2^28 bytes, which keeps the sums and the doubling below within int;
       passing it also sets failed. */
    if (datalen > (1 << 28) - response->data_length) {
        response->failed = 1;
        return;
    }
    int size = response->data_size;
    while (response->data_length + datalen > size)
        size *= 2;
    if (size != response->data_size) {
        char* grown = realloc(response->data, (size_t)size);
        if (!grown) {
            response->failed = 1;
            return;
        }
        response->data = grown;
        response->data_size = size;
    }
    memcpy(response->data + response->data_length, data, (size_t)datalen);
    response->data_length += datalen;
}

static void append_text(http_response_t* response, const char* text)
{
    append(response, text, (int)strlen(text));
}

/* Starts the data with a line such as "RTSP/1.0 200 OK"; returns null if the first allocations
   fail. */
http_response_t* http_response_init(const char* protocol, int code, const char* message)
{
    assert(code >= 100 && code < 1000);
    http_response_t* response = calloc(1, sizeof(http_response_t));
    if (!response)
        return NULL;
    /* Must not be zero, or the doubling in append would never end. */
    response->data_size = 4096;
    response->data = malloc((size_t)response->data_size);
    if (!response->data) {
        free(response);
        return NULL;
    }
    char number[8];
    snprintf(number, sizeof(number), "%d", code);
    append_text(response, protocol);
    append_text(response, " ");
    append_text(response, number);
    append_text(response, " ");
    append_text(response, message);
    append_text(response, "\r\n");
    return response;
}

void http_response_destroy(http_response_t* response)
{
    if (!response)
        return;
    free(response->data);
    free(response);
}

void http_response_add_header(http_response_t* response, const char* name, const char* value)
{
    assert(response);
    assert(name);
    append_text(response, name);
    append_text(response, ": ");
    if (value)
        append_text(response, value);
    append_text(response, "\r\n");
}

/* Writes Content-Length itself when there is a body, so callers should not add that header too.
   Without a body just the blank line that ends the headers is written. */
void http_response_finish(http_response_t* response, const char* data, int datalen)
{
    assert(response);
    assert(datalen == 0 || (data && datalen > 0));
    if (data && datalen > 0) {
        char number[16];
        snprintf(number, sizeof(number), "%d", datalen);
        append_text(response, "Content-Length");
        append_text(response, ": ");
        append_text(response, number);
        append_text(response, "\r\n\r\n");
        append(response, data, datalen);
    } else {
        append_text(response, "\r\n");
    }
    response->complete = 1;
}

void http_response_set_disconnect(http_response_t* response, int disconnect)
{
    assert(response);
    response->disconnect = !!disconnect;
}

int http_response_get_disconnect(http_response_t* response)
{
    assert(response);
    return response->disconnect;
}

/* The buffer stays owned by the response and is gone after http_response_destroy. It has no
   terminating zero, so the length is needed. */
const char* http_response_get_data(http_response_t* response, int* datalen)
{
    assert(response);
    assert(datalen);
    assert(response->complete);
    *datalen = response->data_length;
    return response->data;
}
