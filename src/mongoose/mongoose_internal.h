#ifndef MONGOOSE_INTERNAL_H
#define MONGOOSE_INTERNAL_H

// The server's records and the functions its two halves (connection handling in
// mongoose.cpp, request handling in mongoose_request.cpp) share with each other, with
// the tests and with the fuzz target. Not for the rest of the program.

#include "mongoose.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <mutex>

enum {
    MG_MAX_LISTENING_SOCKETS = 10,
    MG_MAX_CALLBACKS = 20,
    MG_NUM_OPTION_SLOTS = 24,
    MG_QUEUE_SIZE = 20,
    MG_MAX_HEADERS = 64,
    MG_BUF_LEN = 8192,
    MG_PATH_MAX = 4096,
};

// Option slots (index into ServerContext::options and option_locks).
enum {
    OPT_ROOT = 0, OPT_INDEX_FILES, OPT_PORTS, OPT_DIR_LIST, OPT_CGI_EXTENSIONS,
    OPT_CGI_INTERPRETER, OPT_CGI_ENV, OPT_SSI_EXTENSIONS, OPT_AUTH_DOMAIN,
    OPT_AUTH_GPASSWD, OPT_AUTH_PUT, OPT_ACCESS_LOG, OPT_ERROR_LOG, OPT_SSL_CERTIFICATE,
    OPT_ALIASES, OPT_ACL, OPT_UID, OPT_PROTECT, OPT_SLOT_18, OPT_SLOT_19, OPT_ADMIN_URI,
    OPT_MAX_THREADS, OPT_IDLE_TIME, OPT_MIME_TYPES,
};

// The realm of the digest challenge when auth_realm is not set otherwise.
#define MG_DEFAULT_AUTH_REALM "tolvekcast"

struct usa {
    socklen_t len;
    sockaddr_in sin;
};

// One accepted or listening socket.
struct QueuedSocket {
    int sock;
    usa lsa; // local address
    usa rsa; // remote address
    int is_ssl;
};

struct mg_http_header {
    char* name;
    char* value;
};

// The parsed request. Texts point into the worker's request buffer, except remote_user.
struct RequestInfo {
    char* request_method;
    char* uri;
    char* query_string;
    char* post_data;
    char* remote_user;
    uint32_t remote_ip; // host byte order
    int remote_port;    // host byte order
    int post_data_len;
    int http_version_major;
    int http_version_minor;
    int status_code;
    int num_headers;
    mg_http_header http_headers[MG_MAX_HEADERS];
};

struct Callback {
    char* uri_regex;
    mg_callback_t func;
    int is_auth;
    int status_code;
    void* user_data;
};

typedef void (*mg_logger_t)(ServerConnection* conn, const char* message);

struct ServerContext {
    std::atomic<int> stop_flag; // 0 running, 1 stop requested, 2 stopped
    void* ssl_ctx;
    FILE* access_log;
    FILE* error_log;
    QueuedSocket listeners[MG_MAX_LISTENING_SOCKETS];
    int num_listeners;
    Callback callbacks[MG_MAX_CALLBACKS];
    int num_callbacks;
    char* options[MG_NUM_OPTION_SLOTS];
    std::mutex opt_mutex[MG_NUM_OPTION_SLOTS];
    std::atomic<int> max_threads;
    int num_threads;
    int num_idle;
    std::mutex thr_mutex; // guards the worker counts and the queue
    std::condition_variable thr_cond; // a worker has ended
    std::mutex bind_mutex; // guards the handler table
    QueuedSocket queue[MG_QUEUE_SIZE];
    int sq_head;
    int sq_tail;
    std::condition_variable empty_cond; // queue no longer empty
    std::condition_variable full_cond;  // queue no longer full
    mg_spcb_t ssl_password_callback;
    mg_logger_t log_callback;
    std::atomic<uint64_t> refusals; // peers turned away since the start, for cry_refusal
};

struct ServerConnection {
    RequestInfo request_info;
    ServerContext* ctx;
    void* ssl;
    QueuedSocket client;
    time_t birth_time;
    int free_post_data;
    int embedded_auth;
    uint64_t num_bytes_sent;
};

// Error log entry for conn (the message is a printf format).
void cry(ServerConnection* conn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Error log entry for a peer turned away. Any host on the LAN can knock thousands of times
// a second, so only the first few refusals are written whole, later ones only at each
// power of two, with the running count.
void cry_refusal(ServerConnection* conn, const char* what);
// The context's shared blank connection, for entries that belong to no connection.
ServerConnection* fc(ServerContext* ctx);

// Formats into buf of size buflen by the server's rule (a cut is logged); the length.
int mg_vsnprintf(ServerConnection* conn, char* buf, size_t buflen, const char* fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
int mg_snprintf(ServerConnection* conn, char* buf, size_t buflen, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void mg_strlcpy(char* dst, const char* src, size_t n);
int mg_strcasecmp(const char* s1, const char* s2);
int mg_strncasecmp(const char* s1, const char* s2, size_t len);
char* mg_strdup(const char* str);
char* mg_strndup(const char* str, size_t len);

// Copies the option's value (empty when unset) into buf under the option's lock.
void get_option(ServerContext* ctx, int slot, char* buf, size_t buflen);
// The idle_time option in seconds (at least 1): how long a connection may stay silent.
int get_idle_time(ServerContext* ctx);

// Shared blank connection's address and the connection's remote address in dotted form.
void format_ipv4(uint32_t ip_host_order, char* buf, size_t buflen);
// Text with control bytes written as \xNN, for logs that show what a peer sent.
void escape_for_log(const char* src, char* dst, size_t dstlen);
// Finds a handler: a URI handler (is_auth 0, status -1), an authorization handler
// (is_auth 1, status -1) or an error handler (status >= 0). Copies it into *out.
bool find_callback(ServerContext* ctx, bool is_auth, const char* uri, int status_code, Callback* out);

// Request handling (mongoose_request.cpp).
void reset_per_request_attributes(ServerConnection* conn);
void process_new_connection(ServerConnection* conn);
void close_connection(ServerConnection* conn);

// Parsers of request text, exposed for the tests and the fuzz target.
int get_request_len(const char* buf, int buflen);
bool parse_http_request(char* buf, RequestInfo* ri);
void url_decode_in_place(char* s);
void remove_double_dots_and_double_slashes(char* s);
// Byte range of a "Range" header value on a file of size bytes.
enum RangeKind { RANGE_NONE, RANGE_PARTIAL, RANGE_UNSATISFIABLE };
RangeKind parse_range(const char* header, uint64_t size, uint64_t* first, uint64_t* length);
time_t parse_http_date(const char* s);
// "Sun, 06 Nov 1994 08:49:37 GMT": fixed English names, whatever the locale.
void format_http_date(char* buf, size_t buflen, time_t t);
const char* get_header(const RequestInfo* ri, const char* name);
// The content type of a file reply and its length.
const char* lookup_content_type(ServerContext* ctx, const char* path, size_t* len);
void mg_md5(char out[33], ...); // texts ending with a null pointer

#endif // MONGOOSE_INTERNAL_H
