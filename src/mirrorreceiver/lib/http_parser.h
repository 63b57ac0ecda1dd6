#ifndef MSR_HTTP_PARSER_H
#define MSR_HTTP_PARSER_H

/* Incremental parser of HTTP/1.1-style request heads and bodies, which RTSP/1.0 shares.
 * Bytes are fed as they arrive; the URL, header names, header values and the body are
 * reported through callbacks in pieces. One call parses at most one message.
 *
 * Threads: a parser belongs to one thread at a time; the module has no shared state. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest request line plus headers of one message. */
#define HTTP_MAX_HEADER_SIZE (80 * 1024)

enum http_parser_type { HTTP_REQUEST, HTTP_RESPONSE, HTTP_BOTH };

enum http_method {
    HTTP_DELETE, HTTP_GET, HTTP_HEAD, HTTP_POST, HTTP_PUT, HTTP_CONNECT, HTTP_OPTIONS, HTTP_TRACE,
    HTTP_COPY, HTTP_LOCK, HTTP_MKCOL, HTTP_MOVE, HTTP_PROPFIND, HTTP_PROPPATCH, HTTP_SEARCH,
    HTTP_UNLOCK, HTTP_REPORT, HTTP_MKACTIVITY, HTTP_CHECKOUT, HTTP_MERGE, HTTP_MSEARCH,
    HTTP_NOTIFY, HTTP_SUBSCRIBE, HTTP_UNSUBSCRIBE, HTTP_PATCH, HTTP_PURGE,
    HTTP_DESCRIBE, HTTP_ANNOUNCE, HTTP_SETUP, HTTP_PLAY, HTTP_PAUSE, HTTP_TEARDOWN,
    HTTP_GET_PARAMETER, HTTP_SET_PARAMETER, HTTP_REDIRECT, HTTP_RECORD, HTTP_FLUSH
};

enum http_errno {
    HPE_OK, HPE_CB_message_begin, HPE_CB_url, HPE_CB_header_field, HPE_CB_header_value,
    HPE_CB_headers_complete, HPE_CB_body, HPE_CB_message_complete, HPE_INVALID_EOF_STATE,
    HPE_HEADER_OVERFLOW, HPE_CLOSED_CONNECTION, HPE_INVALID_VERSION, HPE_INVALID_STATUS,
    HPE_INVALID_METHOD, HPE_INVALID_URL, HPE_INVALID_HOST, HPE_INVALID_PORT, HPE_INVALID_PATH,
    HPE_INVALID_QUERY_STRING, HPE_INVALID_FRAGMENT, HPE_LF_EXPECTED, HPE_INVALID_HEADER_TOKEN,
    HPE_INVALID_CONTENT_LENGTH, HPE_INVALID_CHUNK_SIZE, HPE_INVALID_CONSTANT,
    HPE_INVALID_INTERNAL_STATE, HPE_STRICT, HPE_PAUSED, HPE_UNKNOWN
};

enum flags { F_CHUNKED = 1, F_CONNECTION_KEEP_ALIVE = 2, F_CONNECTION_CLOSE = 4, F_TRAILING = 8,
             F_UPGRADE = 16, F_SKIPBODY = 32 };

typedef struct http_parser http_parser;
typedef int (*http_data_cb)(http_parser*, const char* at, size_t length);
typedef int (*http_cb)(http_parser*);

struct http_parser {
    unsigned int type : 2;
    unsigned int flags : 6;
    unsigned int state : 8;
    unsigned int header_state : 8;
    unsigned int index : 8;
    uint32_t nread;
    uint64_t content_length; /* all ones when none was given */
    unsigned short http_major;
    unsigned short http_minor;
    unsigned short status_code;
    unsigned char method;
    unsigned char http_errno : 7;
    unsigned char upgrade : 1;
    /* The method name collected so far (the table is searched at its end). */
    char method_buf[16];
    void* data;
};

typedef struct http_parser_settings {
    http_cb on_message_begin;
    http_data_cb on_url;
    http_data_cb on_header_field;
    http_data_cb on_header_value;
    http_cb on_headers_complete;
    http_data_cb on_body;
    http_cb on_message_complete;
} http_parser_settings;

void http_parser_init(http_parser* parser, enum http_parser_type type);

/* Parses at most one message. Returns the number of bytes behind a message that completed
 * in these bytes (0 when it used them up, or when they ended before the message did).
 * On an error the error number is set and 0 returned; a parser holding an error consumes
 * nothing more. */
size_t http_parser_execute(http_parser* parser, const http_parser_settings* settings, const char* data,
                           size_t len);

const char* http_method_str(int method);
const char* http_errno_name(int err);
const char* http_errno_description(int err);

#define HTTP_PARSER_ERRNO(p) ((enum http_errno)(p)->http_errno)

#ifdef __cplusplus
}
#endif

#endif
