#ifndef MSR_HTTP_RESPONSE_H
#define MSR_HTTP_RESPONSE_H

/* One reply: the status line, headers and body in a growing text buffer.
 *
 * Threads: a response belongs to the thread that builds and sends it. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct http_response_s http_response_t;

/* Null when memory runs out. A code outside 100..999 is a programming error. */
http_response_t* http_response_init(const char* protocol, int code, const char* message);
void http_response_add_header(http_response_t* response, const char* name, const char* value);
void http_response_finish(http_response_t* response, const char* data, int datalen);
void http_response_set_disconnect(http_response_t* response, int disconnect);
int http_response_get_disconnect(http_response_t* response);
/* Only for a finished response. */
const char* http_response_get_data(http_response_t* response, int* datalen);
void http_response_destroy(http_response_t* response);

#ifdef __cplusplus
}
#endif

#endif
