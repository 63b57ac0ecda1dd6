#ifndef MONGOOSE_H
#define MONGOOSE_H

// The built-in HTTP server that lets the receiver fetch the file the user offers.
//
// A small multi-threaded HTTP/1.1 server: one listener thread per context and a pool of
// up to "max_threads" worker threads, each serving one request per connection. It only
// ever answers a request for the offered file (offered_file.h), and only to the receiver
// the file was offered to; everything else is closed without a reply.
//
// Threads: mg_start, mg_set_option and mg_stop run on the caller's thread (the GUI thread
// in the program); mg_write and mg_write_format run on a worker thread, inside a handler.
// The error log goes to standard error, the trace of request decisions to standard output.

#include <cstdio>

struct ServerContext;
struct ServerConnection;
struct RequestInfo;

// A handler: a URI handler, an error-status handler or an authorization handler.
typedef void (*mg_callback_t)(ServerConnection* conn, const RequestInfo* info, void* user_data);
// Supplies the pass phrase of a TLS key (kept for the option vocabulary; TLS is not offered).
typedef int (*mg_spcb_t)(char* buf, int num, int w, void* key);

// Allocates a context with every option at its default and starts its listener thread.
// Null when the context cannot be allocated. Ignores SIGPIPE process-wide from then on.
ServerContext* mg_start();

// Stops the listener, waits until every worker has left, and frees the context.
void mg_stop(ServerContext* ctx);

// 1 success; 0 the option's setting step failed (the value is stored all the same);
// -1 no such option. A null value unsets the option.
int mg_set_option(ServerContext* ctx, const char* name, const char* value);

// Sends len bytes; the number sent before an error, or len. len must not be negative.
int mg_write(ServerConnection* conn, const void* buf, int len);
// Formats into an 8192-byte buffer (a longer text is cut and the cut logged) and sends it.
int mg_write_format(ServerConnection* conn, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// "2.8".
const char* mg_version();

// Handler table: at most 19 handlers in all. A pattern matches literally except that "*"
// matches any run of characters.
void mg_set_uri_callback(ServerContext* ctx, const char* uri_regex, mg_callback_t func, void* user_data);
void mg_set_error_callback(ServerContext* ctx, int error_code, mg_callback_t func, void* user_data);
void mg_set_auth_callback(ServerContext* ctx, const char* uri_regex, mg_callback_t func, void* user_data);
// For an authorization handler: lets the current request through.
void mg_authorize(ServerConnection* conn);
void mg_set_ssl_password_callback(ServerContext* ctx, mg_spcb_t func);
// Frees a block the server allocated.
void mg_free(void* ptr);

// Writes the command-line usage: the name and version to standard error, the option list to fp.
void mg_show_usage_string(FILE* fp);
// Adds, replaces or (with an empty password) removes user's line in a digest password
// file of the "auth_realm" realm. Always 0.
int mg_modify_passwords_file(ServerContext* ctx, const char* fname, const char* user, const char* pass);

#endif // MONGOOSE_H
