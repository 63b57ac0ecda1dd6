// The file server's context, options, listening sockets, listener thread, socket queue,
// worker pool, writes and error log. Request handling is in mongoose_request.cpp.
#include "mongoose_internal.h"
#include "offered_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

// One row per option that mg_set_option accepts and mg_show_usage_string prints. The slot indexes
// both the context's stored strings and the mutexes guarding them. A null default leaves the
// option unset at start. A null setter means the value is only stored, for other code to read with
// get_option.
struct OptionRow {
    const char* name;
    const char* description;
    const char* default_value;
    int slot;
    bool (*setter)(ServerContext* ctx, const char* value);
};

bool set_ports_option(ServerContext* ctx, const char* value);
bool set_max_threads_option(ServerContext* ctx, const char* value);

// A description starting with a tab belongs to a short name: "  -root" is 7 characters, so its
// first tab reaches only column 8 and a second is needed to line up at column 16, where "  -ports"
// (8 characters) lands with one.
const OptionRow known_options[] = {
    {"root", "\tWeb root directory", nullptr, OPT_ROOT, nullptr},
    {"index_files", "Index files", "index.html,index.htm,index.cgi", OPT_INDEX_FILES, nullptr},
    {"ssl_cert", "SSL certificate file", nullptr, OPT_SSL_CERTIFICATE, nullptr},
    {"ports", "Listening ports", nullptr, OPT_PORTS, set_ports_option},
    {"dir_list", "Directory listing", "yes", OPT_DIR_LIST, nullptr},
    {"protect", "URI to htpasswd mapping", nullptr, OPT_PROTECT, nullptr},
    {"cgi_ext", "CGI extensions", ".cgi,.pl,.php", OPT_CGI_EXTENSIONS, nullptr},
    {"cgi_interp", "CGI interpreter to use with all CGI scripts", nullptr, OPT_CGI_INTERPRETER, nullptr},
    {"cgi_env", "Custom CGI enviroment variables", nullptr, OPT_CGI_ENV, nullptr},
    {"ssi_ext", "SSI extensions", ".shtml,.shtm", OPT_SSI_EXTENSIONS, nullptr},
    {"auth_realm", "Authentication domain name", MG_DEFAULT_AUTH_REALM, OPT_AUTH_DOMAIN, nullptr},
    {"auth_gpass", "Global passwords file", nullptr, OPT_AUTH_GPASSWD, nullptr},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, OPT_AUTH_PUT, nullptr},
    {"uid", "\tRun as user", nullptr, OPT_UID, nullptr},
    {"access_log", "Access log file", nullptr, OPT_ACCESS_LOG, nullptr},
    {"error_log", "Error log file", nullptr, OPT_ERROR_LOG, nullptr},
    {"aliases", "Path=URI mappings", nullptr, OPT_ALIASES, nullptr},
    {"admin_uri", "Administration page URI", nullptr, OPT_ADMIN_URI, nullptr},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, OPT_ACL, nullptr},
    {"max_threads", "Maximum simultaneous threads to spawn", "100", OPT_MAX_THREADS, set_max_threads_option},
    {"idle_time", "Time in seconds connection stays idle", "10", OPT_IDLE_TIME, nullptr},
    {"mime_types", "Comma separated list of ext=mime_type pairs", nullptr, OPT_MIME_TYPES, nullptr},
};

const OptionRow* find_option(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const OptionRow& row : known_options)
        if (strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// strerror for any thread.
const char* error_text(int err, char* buf, size_t len)
{
    return strerror_r(err, buf, len);
}

// The log_callback that mg_start installs, so every cry ends here. It may run on several threads
// at once, and on a blank connection from fc, whose null request_method leaves out the request
// part.
void standard_logger(ServerConnection* conn, const char* message)
{
    ServerContext* ctx = conn->ctx;
    FILE* fp = ctx->error_log;
    if (fp == nullptr)
        return;
    char client[32];
    format_ipv4(ntohl(conn->client.rsa.sin.sin_addr.s_addr), client, sizeof client);
    // An entry is written in several fprintf calls; holding the stream lock across them keeps
    // entries of different threads from mixing within a line.
    flockfile(fp);
    fprintf(fp, "[%010lu] [error] [client %s] ", static_cast<unsigned long>(time(nullptr)), client);
    const RequestInfo& ri = conn->request_info;
    if (ri.request_method != nullptr) {
        char method[128];
        char uri[MG_BUF_LEN];
        // Method and URI come from the peer. Escaping their control characters keeps a line break
        // in a request from starting a new log line; a text too long for its buffer is cut.
        escape_for_log(ri.request_method, method, sizeof method);
        escape_for_log(ri.uri != nullptr ? ri.uri : "", uri, sizeof uri);
        fprintf(fp, "%s %s: ", method, uri);
    }
    fprintf(fp, "%s\n", message);
    fflush(fp);
    funlockfile(fp);
}

// Folds ASCII letters only, whatever the locale. Other bytes come back as 0 to 255, so the
// comparisons below order bytes above 127 after ASCII even where char is signed.
int lowercase(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

// Once the listener thread runs, the caller must hold the OPT_PORTS mutex: the listener copies and
// searches this array under the same lock.
void close_all_listening_sockets(ServerContext* ctx)
{
    // The listener thread may be polling these descriptors; a poll keeps a socket alive,
    // still accepting connections, until it returns. Shutting the socket down first ends
    // the listening at once and wakes the poll.
    for (int i = 0; i < ctx->num_listeners; i++) {
        shutdown(ctx->listeners[i].sock, SHUT_RDWR);
        close(ctx->listeners[i].sock);
    }
    ctx->num_listeners = 0;
}

// A listening socket for "port" or "a.b.c.d:port"; the descriptor or -1.
int mg_open_listening_port(ServerContext* ctx, const char* item, size_t item_len, usa* out)
{
    // The item is a piece of a comma-separated list and has no terminator of its own, so sscanf
    // needs a copy. An empty item, or one of 64 characters or more, is refused.
    char text[64];
    if (item_len == 0 || item_len >= sizeof text)
        return -1;
    memcpy(text, item, item_len);
    text[item_len] = '\0';

    int a, b, c, d, port;
    in_addr_t address;
    // All five numbers must be read for the address form. "8080" gives only one, falls to the
    // second form and listens on every interface. Text after the port is ignored here, so "8080s"
    // opens 8080 and set_ports_option looks at the suffix.
    if (sscanf(text, "%d.%d.%d.%d:%d", &a, &b, &c, &d, &port) == 5) {
        address = htonl((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b & 0xff) << 16)
                        | (static_cast<uint32_t>(c & 0xff) << 8) | static_cast<uint32_t>(d & 0xff));
    } else if (sscanf(text, "%d", &port) == 1) {
        address = htonl(INADDR_ANY);
    } else {
        return -1;
    }

    memset(out, 0, sizeof *out);
    out->len = sizeof out->sin;
    out->sin.sin_family = AF_INET;
    // Only the low 16 bits are kept: 65616 becomes port 80.
    out->sin.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
    out->sin.sin_addr.s_addr = address;

    const int on = 1;
    // Non-blocking, so that an accept of a connection that vanished after poll() cannot
    // hold the listener (and the "ports" lock it holds) in accept().
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // SO_REUSEADDR must be set before bind to have an effect; with it a port can be opened again
    // while old connections on it are still in TIME_WAIT. The chain stops at the first failing
    // call, so errno belongs to that call.
    if (sock != -1 && setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && bind(sock, reinterpret_cast<sockaddr*>(&out->sin), out->len) == 0
        && listen(sock, 128) == 0) {
        return sock;
    }
    // Saved first, because the logging and the close below may change errno.
    const int err = errno;
    char buf[128];
    cry(fc(ctx), "%s(%d): %s", "mg_open_listening_port", port, error_text(err, buf, sizeof buf));
    if (sock != -1)
        close(sock);
    return -1;
}

// Replaces the whole set of listening sockets: the old ones are closed before the first new one is
// opened, so a port that stays in the list can be bound again. Null just stops listening. On a
// failure, sockets already opened from earlier items stay in the array until the next call or the
// stop closes them.
bool set_ports_option(ServerContext* ctx, const char* list)
{
    close_all_listening_sockets(ctx);
    if (list == nullptr)
        return true;
    const char* p = list;
    while (*p != '\0') {
        const char* end = strchr(p, ',');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (ctx->num_listeners >= MG_MAX_LISTENING_SOCKETS - 1) {
            cry(fc(ctx), "%s", "Too many listeninig sockets");
            return false;
        }
        usa local;
        const int sock = mg_open_listening_port(ctx, p, len, &local);
        if (sock == -1) {
            cry(fc(ctx), "cannot bind to %.*s", static_cast<int>(len), p);
            return false;
        }
        // A trailing "s", as in "443s", asks for a TLS port. No such socket is ever added: the one
        // just opened is closed again and the setting fails. len is at least 1 here, since an
        // empty item has already failed to open.
        if (p[len - 1] == 's') {
            close(sock);
            cry(fc(ctx), "%s", "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option");
            return false;
        }
        QueuedSocket& slot = ctx->listeners[ctx->num_listeners++];
        slot.sock = sock;
        slot.lsa = local;
        slot.is_ssl = 0;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return true;
}

bool set_max_threads_option(ServerContext* ctx, const char* value)
{
    ctx->max_threads = value != nullptr ? atoi(value) : 0;
    return true;
}

// A detached thread running func(ctx); 0 or the error number.
int start_thread(ServerContext* ctx, void (*func)(ServerContext*))
{
    // Carries the function and its argument to the new thread. It lives on the heap because
    // start_thread may return before the thread has read it. The thread frees it, or start_thread
    // does when no thread was created.
    struct Start {
        void (*func)(ServerContext*);
        ServerContext* ctx;
    };
    Start* start = new (std::nothrow) Start{func, ctx};
    if (start == nullptr)
        return ENOMEM;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads. Their end is tracked in the context instead: num_threads for
    // workers, stop_flag 2 for the listener.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr,
        [](void* arg) -> void* {
            Start* s = static_cast<Start*>(arg);
            void (*f)(ServerContext*) = s->func;
            ServerContext* c = s->ctx;
            delete s;
            f(c);
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        char buf[128];
        cry(fc(ctx), "%s: %s", "start_thread", error_text(err, buf, sizeof buf));
    }
    return err;
}

void worker_thread(ServerContext* ctx);

// Listener thread: hands each accepted socket to the queue. Called with no lock held.
void put_socket(ServerContext* ctx, const QueuedSocket* sp)
{
    std::unique_lock<std::mutex> lock(ctx->thr_mutex);
    while (ctx->sq_head - ctx->sq_tail >= MG_QUEUE_SIZE)
        ctx->full_cond.wait(lock);
    ctx->queue[ctx->sq_head % MG_QUEUE_SIZE] = *sp;
    ctx->sq_head++;
    // A new worker when more sockets wait than there are workers free to take them. A
    // worker counts as free from its start until it takes a socket, so a burst of
    // connections never leaves one queued while the pool still has room.
    if (ctx->sq_head - ctx->sq_tail > ctx->num_idle && ctx->num_threads < ctx->max_threads) {
        const int err = start_thread(ctx, worker_thread);
        if (err != 0) {
            cry(fc(ctx), "Cannot start thread: %d", err);
        } else {
            // thr_mutex is held from before the thread starts until it is counted, so a new worker
            // waits in get_socket and cannot lower the counts before they have been raised.
            ctx->num_threads++;
            ctx->num_idle++;
        }
    }
    ctx->empty_cond.notify_one();
}

// Worker thread: the next socket, or false when none came for idle_time + 1 seconds (or
// the server stops) and the worker is to end. On false the worker has already been
// taken out of the counts, under the same lock that put_socket counts them with.
bool get_socket(ServerContext* ctx, QueuedSocket* sp)
{
    // Read before thr_mutex is taken, so the option's mutex is never locked inside it.
    const int idle_time = get_idle_time(ctx);
    std::unique_lock<std::mutex> lock(ctx->thr_mutex);
    while (ctx->sq_head == ctx->sq_tail) {
        // Looked at only while the queue is empty: sockets already queued when the server stops
        // are still handed out before the workers end.
        if (ctx->stop_flag != 0)
            break;
        // The steady clock keeps a change of the system time from cutting or stretching the wait.
        // With the default idle_time of 10 an unused worker ends after 11 seconds; each wake-up
        // that finds the queue empty starts a new wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idle_time + 1);
        // A socket may arrive just as the wait times out, so the queue is checked again before
        // giving up.
        if (ctx->empty_cond.wait_until(lock, deadline) == std::cv_status::timeout
            && ctx->sq_head == ctx->sq_tail)
            break;
    }
    if (ctx->sq_head == ctx->sq_tail) {
        ctx->num_threads--;
        ctx->num_idle--;
        // Wakes listener_thread, which waits at shutdown for num_threads to reach 0. After this
        // return the worker must not touch the context, as it may be freed.
        ctx->thr_cond.notify_all();
        return false;
    }
    *sp = ctx->queue[ctx->sq_tail % MG_QUEUE_SIZE];
    ctx->num_idle--;
    ctx->sq_tail++;
    // Keeps the two counters from growing without end. Both drop by the same whole queue length,
    // so head minus tail and each index modulo MG_QUEUE_SIZE stay as they were: a tail of
    // MG_QUEUE_SIZE + 1 becomes 1 and still names slot 1.
    while (ctx->sq_tail > MG_QUEUE_SIZE) {
        ctx->sq_tail -= MG_QUEUE_SIZE;
        ctx->sq_head -= MG_QUEUE_SIZE;
    }
    ctx->full_cond.notify_one();
    return true;
}

// One pass per connection, all on the same ServerConnection. The worker counts as busy from
// get_socket until the connection is closed, and only then adds itself to num_idle again. When
// get_socket returns false it has already taken the worker out of both counts.
void worker_thread(ServerContext* ctx)
{
    ServerConnection conn;
    memset(&conn, 0, sizeof conn);
    while (get_socket(ctx, &conn.client)) {
        conn.birth_time = time(nullptr);
        conn.ctx = ctx;
        process_new_connection(&conn);
        close_connection(&conn);
        std::lock_guard<std::mutex> lock(ctx->thr_mutex);
        ctx->num_idle++;
    }
}

enum AcceptResult { ACCEPT_FAILED, ACCEPT_REFUSED, ACCEPT_OK };

// Takes one waiting connection from listener; refuses it at once when it does not come
// from the receiver the file is offered to, so strangers never hold a worker.
AcceptResult accept_new_connection(ServerContext* ctx, const QueuedSocket* listener, QueuedSocket* accepted)
{
    memset(accepted, 0, sizeof *accepted);
    accepted->rsa.len = sizeof accepted->rsa.sin;
    // SOCK_NONBLOCK is left out on purpose of the flags' effect: on Linux the accepted socket does
    // not inherit it from the listener, so it blocks, and the send loop in mg_write waits for room
    // instead of ending early.
    accepted->sock = accept4(listener->sock, reinterpret_cast<sockaddr*>(&accepted->rsa.sin),
                             &accepted->rsa.len, SOCK_CLOEXEC);
    if (accepted->sock == -1)
        return ACCEPT_FAILED;
    accepted->lsa = listener->lsa;
    accepted->is_ssl = listener->is_ssl;
    if (accepted->rsa.sin.sin_family != AF_INET
        || !offered_file_peer_is(ntohl(accepted->rsa.sin.sin_addr.s_addr))) {
        ServerConnection conn;
        // Zeroed so that the logger finds a null request_method; nothing has been read from this
        // peer yet.
        memset(&conn, 0, sizeof conn);
        conn.ctx = ctx;
        conn.client = *accepted;
        cry_refusal(&conn, "connection refused: not the receiver the file is offered to");
        close(accepted->sock);
        return ACCEPT_REFUSED;
    }
    return ACCEPT_OK;
}

// Runs until mg_stop sets stop_flag to 1, then does the whole shutdown itself. The descriptors are
// copied under the "ports" lock but polled without it, so mg_set_option does not have to wait out
// a poll.
void listener_thread(ServerContext* ctx)
{
    while (ctx->stop_flag == 0) {
        pollfd fds[MG_MAX_LISTENING_SOCKETS];
        int nfds = 0;
        {
            std::lock_guard<std::mutex> lock(ctx->opt_mutex[OPT_PORTS]);
            for (int i = 0; i < ctx->num_listeners; i++)
                fds[nfds++] = pollfd{ctx->listeners[i].sock, POLLIN, 0};
        }
        if (nfds == 0) {
            // No port is open yet, as between mg_start and the first "ports" setting. A connection
            // made during this sleep waits in the socket's backlog for up to a second.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        // The one-second limit is also how soon an idle listener notices stop_flag.
        if (poll(fds, static_cast<nfds_t>(nfds), 1000) <= 0)
            continue; // time-out, or an interrupted wait: look again
        QueuedSocket accepted[MG_MAX_LISTENING_SOCKETS];
        int naccepted = 0;
        bool accept_failed = false;
        {
            std::lock_guard<std::mutex> lock(ctx->opt_mutex[OPT_PORTS]);
            for (int i = 0; i < nfds; i++) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                // A "ports" setting may have replaced the sockets since the poll.
                for (int j = 0; j < ctx->num_listeners; j++) {
                    // Matching by descriptor skips sockets closed since the poll. If a new
                    // listener got the same number, its accept finds nothing waiting and fails
                    // with EAGAIN, which is ignored below. At most one connection is taken per
                    // polled socket in a round, so the accepted array cannot overflow.
                    if (ctx->listeners[j].sock != fds[i].fd)
                        continue;
                    const AcceptResult r = accept_new_connection(ctx, &ctx->listeners[j], &accepted[naccepted]);
                    // errno is read only for ACCEPT_FAILED, which returns straight after accept4;
                    // after a refusal the logging and close may have changed it.
                    if (r == ACCEPT_OK)
                        naccepted++;
                    else if (r == ACCEPT_FAILED && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                        accept_failed = true;
                }
            }
        }
        // Queued without the "ports" lock: a full queue blocks only this thread, never a
        // caller of mg_set_option.
        for (int i = 0; i < naccepted; i++)
            put_socket(ctx, &accepted[i]);
        if (accept_failed) // e.g. out of descriptors: give the workers a moment to free some
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    {
        // Shutdown order matters: first no new connections, then the workers drain the queue and
        // leave, and only then are the handlers and options they use freed.
        std::lock_guard<std::mutex> lock(ctx->opt_mutex[OPT_PORTS]);
        close_all_listening_sockets(ctx);
    }
    {
        std::unique_lock<std::mutex> lock(ctx->thr_mutex);
        ctx->empty_cond.notify_all();
        while (ctx->num_threads > 0)
            ctx->thr_cond.wait(lock);
    }
    for (int i = 0; i < ctx->num_callbacks; i++)
        free(ctx->callbacks[i].uri_regex);
    for (int i = 0; i < MG_NUM_OPTION_SLOTS; i++) {
        free(ctx->options[i]);
        ctx->options[i] = nullptr;
    }
    if (ctx->access_log != nullptr)
        fclose(ctx->access_log);
    // Must stay the last access to the context: mg_stop deletes it as soon as it sees 2.
    ctx->stop_flag = 2;
}

// The pattern has to cover the whole text, not just a prefix. For "*", every remaining tail is
// tried, the empty one included: "*.txt" against "/a.txt" fails at "/a.txt" and "a.txt", then
// matches at ".txt". At the end of the text any other pattern character differs from the
// terminator, so reading never goes past it.
bool match_pattern(const char* pattern, const char* text)
{
    for (; *pattern != '\0'; pattern++, text++) {
        if (*pattern == '*') {
            for (const char* t = text;; t++) {
                if (match_pattern(pattern + 1, t))
                    return true;
                if (*t == '\0')
                    return false;
            }
        }
        if (*pattern != *text)
            return false;
    }
    return *text == '\0';
}

// Appends only; there is no replacement or removal. find_callback takes the first match, so a
// second handler for the same pattern or status is never reached, and a specific pattern must be
// added before a broader one such as "*". The pattern is copied, but user_data is kept as the
// caller's pointer.
void add_callback(ServerContext* ctx, const char* uri_regex, int status_code, mg_callback_t func,
                  bool is_auth, void* user_data)
{
    std::lock_guard<std::mutex> lock(ctx->bind_mutex);
    if (ctx->num_callbacks >= MG_MAX_CALLBACKS - 1) {
        cry(fc(ctx), "%s", "Too many callbacks! Increase MAX_CALLBACKS.");
        return;
    }
    Callback& cb = ctx->callbacks[ctx->num_callbacks++];
    cb.uri_regex = uri_regex != nullptr ? mg_strdup(uri_regex) : nullptr;
    cb.func = func;
    cb.is_auth = is_auth ? 1 : 0;
    cb.status_code = status_code;
    cb.user_data = user_data;
}

} // namespace

// ---- text utilities -------------------------------------------------------------------

void mg_strlcpy(char* dst, const char* src, size_t n)
{
    if (n == 0)
        return;
    for (; *src != '\0' && n > 1; n--)
        *dst++ = *src++;
    *dst = '\0';
}

// Compares at most len characters and stops at a common end of both strings. Zero means equal,
// which is also the answer for a len of 0.
int mg_strncasecmp(const char* s1, const char* s2, size_t len)
{
    int diff = 0;
    for (; len > 0; len--, s1++, s2++) {
        diff = lowercase(*s1) - lowercase(*s2);
        if (diff != 0 || *s1 == '\0')
            break;
    }
    return diff;
}

int mg_strcasecmp(const char* s1, const char* s2)
{
    int diff;
    do {
        diff = lowercase(*s1) - lowercase(*s2);
    } while (diff == 0 && *s1++ != '\0' && *s2++ != '\0');
    return diff;
}

// Copies up to len characters or to the end of str, whichever comes first. The caller owns the
// block and releases it with free; null when memory runs out.
char* mg_strndup(const char* str, size_t len)
{
    char* p = static_cast<char*>(malloc(len + 1));
    if (p != nullptr)
        mg_strlcpy(p, str, len + 1);
    return p;
}

char* mg_strdup(const char* str)
{
    return mg_strndup(str, strlen(str));
}

// Returns the number of characters really in buf, unlike vsnprintf, which returns the length it
// wanted: 25 characters into a buffer of 10 give 9. mg_write_format relies on this to send no more
// than the buffer holds. conn must not be null, as a cut is logged through it.
int mg_vsnprintf(ServerConnection* conn, char* buf, size_t buflen, const char* fmt, va_list ap)
{
    if (buflen == 0)
        return 0;
    int n = vsnprintf(buf, buflen, fmt, ap);
    if (n < 0) {
        cry(conn, "%s", "vsnprintf error");
        n = 0;
    } else if (static_cast<size_t>(n) >= buflen) {
        cry(conn, "truncating vsnprintf buffer: [%.*s]", n > 200 ? 200 : n, buf);
        n = static_cast<int>(buflen) - 1;
    }
    buf[n] = '\0';
    return n;
}

int mg_snprintf(ServerConnection* conn, char* buf, size_t buflen, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = mg_vsnprintf(conn, buf, buflen, fmt, ap);
    va_end(ap);
    return n;
}

void format_ipv4(uint32_t ip, char* buf, size_t buflen)
{
    snprintf(buf, buflen, "%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
}

// Writes each control character as four visible ones: a line feed becomes \x0a. Bytes from 0x80 up
// pass unchanged. When space runs out the text ends before the character that does not fit, so an
// escape is never cut in half.
void escape_for_log(const char* src, char* dst, size_t dstlen)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (; *src != '\0'; src++) {
        const unsigned char c = static_cast<unsigned char>(*src);
        if (c < 0x20 || c == 0x7f) {
            if (n + 4 >= dstlen)
                break;
            dst[n++] = '\\';
            dst[n++] = 'x';
            dst[n++] = hex[c >> 4];
            dst[n++] = hex[c & 15];
        } else {
            if (n + 1 >= dstlen)
                break;
            dst[n++] = static_cast<char>(c);
        }
    }
    if (dstlen > 0)
        dst[n] = '\0';
}

// ---- error log, options ---------------------------------------------------------------

void cry(ServerConnection* conn, const char* fmt, ...)
{
    char buf[MG_BUF_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (conn->ctx != nullptr && conn->ctx->log_callback != nullptr)
        conn->ctx->log_callback(conn, buf);
}

// Thins out repeated refusals: the first five are logged, then only counts that are powers of two.
// 8 & 7 is 0, so the eighth is logged; 6 & 5 is 4, so the sixth is not.
static bool refusal_is_logged(uint64_t count)
{
    return count <= 5 || (count & (count - 1)) == 0;
}

void cry_refusal(ServerConnection* conn, const char* what)
{
    const uint64_t count = conn->ctx != nullptr ? ++conn->ctx->refusals : 1;
    if (!refusal_is_logged(count))
        return;
    if (count <= 5)
        cry(conn, "%s", what);
    else
        cry(conn, "%s (%llu refused since the start)", what, static_cast<unsigned long long>(count));
}

// The result is wiped and reused by the next call on the same thread, so pass it straight on and
// do not keep it.
ServerConnection* fc(ServerContext* ctx)
{
    // The blank connection behind errors that belong to no connection: client 0.0.0.0,
    // no request. One per thread, so that threads logging at once never share it.
    static thread_local ServerConnection blank;
    memset(&blank, 0, sizeof blank);
    blank.ctx = ctx;
    return &blank;
}

// Hands out a copy because mg_set_option may free the stored string as soon as the lock is
// released. An unset option reads as an empty string.
void get_option(ServerContext* ctx, int slot, char* buf, size_t buflen)
{
    std::lock_guard<std::mutex> lock(ctx->opt_mutex[slot]);
    mg_strlcpy(buf, ctx->options[slot] != nullptr ? ctx->options[slot] : "", buflen);
}

// Never below 1: an unset, non-numeric, zero or negative value all give one second.
int get_idle_time(ServerContext* ctx)
{
    char buf[32];
    get_option(ctx, OPT_IDLE_TIME, buf, sizeof buf);
    const int seconds = atoi(buf);
    return seconds < 1 ? 1 : seconds;
}

// A status_code of 0 or more looks for an error handler and ignores uri and is_auth; a negative
// one looks for a URI or authorization handler, stored with status -1. The entry is copied out so
// the caller can run the handler without holding bind_mutex.
bool find_callback(ServerContext* ctx, bool is_auth, const char* uri, int status_code, Callback* out)
{
    std::lock_guard<std::mutex> lock(ctx->bind_mutex);
    for (int i = 0; i < ctx->num_callbacks; i++) {
        const Callback& cb = ctx->callbacks[i];
        const bool found = status_code >= 0
            ? cb.status_code == status_code
            : cb.status_code == -1 && cb.is_auth == (is_auth ? 1 : 0) && uri != nullptr
                && cb.uri_regex != nullptr && match_pattern(cb.uri_regex, uri);
        if (found) {
            *out = cb;
            return true;
        }
    }
    return false;
}

// ---- public operations ----------------------------------------------------------------

const char* mg_version()
{
    return "2.8";
}

ServerContext* mg_start()
{
    ServerContext* ctx = new (std::nothrow) ServerContext();
    if (ctx == nullptr) {
        fprintf(stderr, "%s\n", "cannot allocate mongoose context");
        return nullptr;
    }
    ctx->error_log = stderr;
    ctx->log_callback = standard_logger;

    // Heap copies, because a later mg_set_option frees the old value.
    for (const OptionRow& row : known_options)
        if (row.default_value != nullptr)
            ctx->options[row.slot] = mg_strdup(row.default_value);
    // No locks are needed yet, as the listener thread does not exist. Of the rows with a setter
    // only "max_threads" has a default, so this is where ctx->max_threads becomes 100; "ports" is
    // unset and opens nothing.
    for (const OptionRow& row : known_options) {
        if (row.setter != nullptr && ctx->options[row.slot] != nullptr
            && !row.setter(ctx, ctx->options[row.slot])) {
            for (char*& option : ctx->options)
                free(option);
            delete ctx;
            return nullptr;
        }
    }

    if (ctx->options[OPT_ROOT] == nullptr) {
        char cwd[MG_PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            char buf[128];
            cry(fc(ctx), "%s: getcwd: %s", "mg_start", error_text(errno, buf, sizeof buf));
            mg_strlcpy(cwd, ".", sizeof cwd);
        }
        ctx->options[OPT_ROOT] = mg_strdup(cwd);
    }

    signal(SIGPIPE, SIG_IGN);

    start_thread(ctx, listener_thread);
    return ctx;
}

// Blocks the caller until the listener has finished its shutdown, which includes up to a second of
// polling and any request still being served. The context is gone afterwards, so the caller must
// drop its pointer.
void mg_stop(ServerContext* ctx)
{
    ctx->stop_flag = 1;
    while (ctx->stop_flag != 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delete ctx;
}

int mg_set_option(ServerContext* ctx, const char* name, const char* value)
{
    const OptionRow* row = find_option(name);
    if (row == nullptr) {
        cry(fc(ctx), "%s: No such option: [%s]", "mg_set_option", name != nullptr ? name : "(null)");
        return -1;
    }
    int result;
    {
        // Covers the setter and the stored string together. For "ports" this is also the lock
        // under which the listener thread reads the socket array.
        std::lock_guard<std::mutex> lock(ctx->opt_mutex[row->slot]);
        result = row->setter != nullptr ? (row->setter(ctx, value) ? 1 : 0) : 1;
        free(ctx->options[row->slot]);
        ctx->options[row->slot] = value != nullptr ? mg_strdup(value) : nullptr;
    }
    if (result == 0)
        cry(fc(ctx), "%s(%s): failure", "mg_set_option", name);
    return result;
}

// Loops because send may take only part of the data. A result below len means the connection
// failed or timed out, and the rest was not sent.
int mg_write(ServerConnection* conn, const void* buf, int len)
{
    if (len < 0) {
        fprintf(stderr, "%s: assertion failed: %s\n", "mg_write", "len >= 0");
        abort();
    }
    const char* p = static_cast<const char*>(buf);
    int sent = 0;
    while (sent < len) {
        // No SIGPIPE from a peer that has gone; a peer that stops reading for the idle
        // time makes the send fail (SO_SNDTIMEO, set when the worker took the socket).
        const ssize_t n = send(conn->client.sock, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<int>(n);
    }
    return sent;
}

int mg_write_format(ServerConnection* conn, const char* fmt, ...)
{
    char buf[MG_BUF_LEN];
    va_list ap;
    va_start(ap, fmt);
    const int len = mg_vsnprintf(conn, buf, sizeof buf, fmt, ap);
    va_end(ap);
    return mg_write(conn, buf, len);
}

void mg_set_uri_callback(ServerContext* ctx, const char* uri_regex, mg_callback_t func, void* user_data)
{
    if (uri_regex == nullptr)
        abort();
    add_callback(ctx, uri_regex, -1, func, false, user_data);
}

void mg_set_error_callback(ServerContext* ctx, int error_code, mg_callback_t func, void* user_data)
{
    // Negative codes are refused because -1 marks URI and authorization handlers in the table.
    if (error_code < 0 || error_code > 999)
        abort();
    add_callback(ctx, nullptr, error_code, func, false, user_data);
}

void mg_set_auth_callback(ServerContext* ctx, const char* uri_regex, mg_callback_t func, void* user_data)
{
    if (uri_regex == nullptr)
        abort();
    add_callback(ctx, uri_regex, -1, func, true, user_data);
}

void mg_authorize(ServerConnection* conn)
{
    conn->embedded_auth = 1;
}

void mg_set_ssl_password_callback(ServerContext* ctx, mg_spcb_t func)
{
    ctx->ssl_password_callback = func;
}

void mg_free(void* ptr)
{
    free(ptr);
}

void mg_show_usage_string(FILE* fp)
{
    fprintf(stderr, "mongoose version %s\n", mg_version());
    fprintf(stderr, "usage: mongoose [options] [config_file]\n");
    fprintf(fp, "  -A <htpasswd_file> <realm> <user> <passwd>\n");
    for (const OptionRow& row : known_options) {
        fprintf(fp, "  -%s\t%s", row.name, row.description);
        if (row.default_value != nullptr)
            fprintf(fp, " (default: \"%s\")", row.default_value);
        fputc('\n', fp);
    }
}

// Writes a new copy of the file beside the old one, with the user's line changed, then puts it in
// the old one's place. Only lines matching both user and realm are touched; the same user in
// another realm is kept.
int mg_modify_passwords_file(ServerContext* ctx, const char* fname, const char* user, const char* pass)
{
    char realm[256];
    get_option(ctx, OPT_AUTH_DOMAIN, realm, sizeof realm);
    char tmp[MG_PATH_MAX];
    mg_snprintf(fc(ctx), tmp, sizeof tmp, "%s.tmp", fname);

    char buf[128];
    // Create the file if it does not exist yet.
    FILE* fp = fopen(fname, "ae");
    if (fp != nullptr)
        fclose(fp);
    fp = fopen(fname, "re");
    if (fp == nullptr) {
        cry(fc(ctx), "Cannot open %s: %s", fname, error_text(errno, buf, sizeof buf));
        return 0;
    }
    FILE* fp2 = fopen(tmp, "we");
    if (fp2 == nullptr) {
        cry(fc(ctx), "Cannot open %s: %s", tmp, error_text(errno, buf, sizeof buf));
        fclose(fp);
        return 0;
    }

    bool found = false;
    char line[512];
    char u[512];
    char d[512];
    while (fgets(line, sizeof line, fp) != nullptr) {
        // The skipped third field does not count, so 2 means that user and realm were both read. A
        // line without them is not carried over.
        if (sscanf(line, "%511[^:]:%511[^:]:%*s", u, d) != 2)
            continue;
        if (strcmp(u, user) == 0 && strcmp(d, realm) == 0) {
            found = true;
            // An empty or null password writes nothing for the matching line, which removes the
            // user.
            if (pass != nullptr && pass[0] != '\0') {
                char ha1[33];
                // The stored value is the digest of "user:realm:password", so a line is valid only
                // for the realm it was made with: changing "auth_realm" makes existing entries
                // useless. The 33 bytes hold 32 hex digits and the terminator.
                mg_md5(ha1, user, ":", realm, ":", pass, nullptr);
                fprintf(fp2, "%s:%s:%s\n", user, realm, ha1);
            }
        } else {
            fputs(line, fp2);
        }
    }
    if (!found && pass != nullptr && pass[0] != '\0') {
        char ha1[33];
        mg_md5(ha1, user, ":", realm, ":", pass, nullptr);
        fprintf(fp2, "%s:%s:%s\n", user, realm, ha1);
    }
    fclose(fp);
    fclose(fp2);
    remove(fname);
    rename(tmp, fname);
    return 0;
}
