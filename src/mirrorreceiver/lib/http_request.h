#ifndef MSR_HTTP_REQUEST_H
#define MSR_HTTP_REQUEST_H

/* One request as the parser reports it: method, URL, headers and body. Bytes are added
 * as they arrive until the request is complete or has an error.
 *
 * Threads: a request belongs to the thread that feeds it (the connection server's). */

#ifdef __cplusplus
extern "C" {
#endif

/* Largest body accepted; a longer announced or chunked body fails the request, so a
 * peer cannot make the server hold more than this per connection. */
#define HTTP_REQUEST_MAX_BODY (4 * 1024 * 1024)

typedef struct http_request_s http_request_t;

http_request_t* http_request_init(void);
void http_request_destroy(http_request_t* request);

/* Returns the number of bytes that belong to following messages. */
int http_request_add_data(http_request_t* request, const char* data, int datalen);
int http_request_is_complete(http_request_t* request);
int http_request_has_error(http_request_t* request);
const char* http_request_get_error_name(http_request_t* request);
const char* http_request_get_error_description(http_request_t* request);

/* Null until the request is complete. */
const char* http_request_get_method(http_request_t* request);
const char* http_request_get_url(http_request_t* request);
/* The value of the first header whose name, with blanks at both ends removed, equals
 * `name` without regard to case; null when there is none. */
const char* http_request_get_header(http_request_t* request, const char* name);
const char* http_request_get_data(http_request_t* request, int* datalen);

/* Writes "name:value\n" for every header to standard error. */
void http_request_dump_headers(http_request_t* request);
/* The announced Content-Length, or -1. */
long long http_request_wait_data_len(http_request_t* request);

#ifdef __cplusplus
}
#endif

#endif
