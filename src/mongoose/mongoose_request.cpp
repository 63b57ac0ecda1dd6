// One request per connection: read and parse the head, decide, answer with the offered
// file (whole, a byte range, or headers only), an error reply, or nothing at all.
//
// Everything here runs on a worker thread. The request never names a file: once its URI
// matches the offer, the file opened is the offered path taken from the offer itself, so
// no request, however it is spelt, can reach any other file.
#include "file_body.h"
#include "mongoose_internal.h"
#include "offered_file.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by tm_mon when a date is written, and compared letter for letter, case included, when
// parse_http_date reads one.
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by tm_wday, which counts from Sunday as 0.
const char* const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The lengths are stored beside the texts, so the suffix test and the "%.*s" of the reply head
// need no strlen.
struct ContentType {
    const char* extension;
    size_t ext_len;
    const char* mime_type;
    size_t mime_type_len;
};

// sizeof a string literal counts its closing zero byte, hence the - 1: ".html" gives 5. A plain
// pointer would give the pointer's size instead, so pass literals only.
#define CT(ext, type) {ext, sizeof(ext) - 1, type, sizeof(type) - 1}
// The dot belongs to each extension, so "x.shtml" does not match ".html" and the order of the
// entries does not matter. The entry with a null extension ends the search.
const ContentType builtin_mime_types[] = {
    CT(".html", "text/html"),
    CT(".htm", "text/html"),
    CT(".shtm", "text/html"),
    CT(".shtml", "text/html"),
    CT(".css", "text/css"),
    CT(".js", "application/x-javascript"),
    CT(".ico", "image/x-icon"),
    CT(".gif", "image/gif"),
    CT(".jpg", "image/jpeg"),
    CT(".jpeg", "image/jpeg"),
    CT(".png", "image/png"),
    CT(".svg", "image/svg+xml"),
    CT(".torrent", "application/x-bittorrent"),
    CT(".wav", "audio/x-wav"),
    CT(".mp3", "audio/x-mp3"),
    CT(".mid", "audio/mid"),
    CT(".m3u", "audio/x-mpegurl"),
    CT(".ram", "audio/x-pn-realaudio"),
    CT(".ra", "audio/x-pn-realaudio"),
    CT(".doc", "application/msword"),
    CT(".exe", "application/octet-stream"),
    CT(".zip", "application/x-zip-compressed"),
    CT(".xls", "application/excel"),
    CT(".tgz", "application/x-tar-gz"),
    CT(".tar", "application/x-tar"),
    CT(".gz", "application/x-gunzip"),
    CT(".arj", "application/x-arj-compressed"),
    CT(".rar", "application/x-arj-compressed"),
    CT(".rtf", "application/rtf"),
    CT(".pdf", "application/pdf"),
    CT(".swf", "application/x-shockwave-flash"),
    CT(".mpg", "video/mpeg"),
    CT(".mpeg", "video/mpeg"),
    CT(".asf", "video/x-ms-asf"),
    CT(".avi", "video/x-msvideo"),
    CT(".bmp", "image/bmp"),
    {nullptr, 0, nullptr, 0},
};
#undef CT

const char fallback_mime_type[] = "text/plain";

// Cuts the word at *buf off at the first run of delimiters, which become zero bytes;
// *buf then points after the run.
char* skip(char** buf, const char* delimiters)
{
    // On "GET /a HTTP/1.1" with " " this returns "GET" and leaves *buf at "/a". At the end of the
    // text it returns an empty word and *buf stays on the closing zero, so further calls do no
    // harm.
    char* begin = *buf;
    char* end = begin + strcspn(begin, delimiters);
    char* word_end = end;
    end += strspn(end, delimiters);
    // The whole run is cleared, so "\r\n" or ": " counts as one separator and the next word starts
    // right after it.
    for (char* p = word_end; p < end; p++)
        *p = '\0';
    *buf = end;
    return begin;
}

// Exact, case-sensitive match. Any other method makes parse_http_request fail, which the peer sees
// as a 400 reply.
bool is_valid_http_method(const char* method)
{
    return strcmp(method, "GET") == 0 || strcmp(method, "POST") == 0 || strcmp(method, "HEAD") == 0
        || strcmp(method, "PUT") == 0 || strcmp(method, "DELETE") == 0;
}

// Digits of a version number: at most nine, so the value always fits an int.
const char* parse_version_number(const char* s, int* value)
{
    int n = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        // The largest value let through is 999999999, below INT_MAX. On a null return *value is
        // left untouched.
        if (++digits > 9)
            return nullptr;
        n = n * 10 + (*s - '0');
    }
    if (digits == 0)
        return nullptr;
    *value = n;
    return s;
}

// "HTTP/<major>.<minor>" with nothing after it.
bool parse_http_version(const char* text, int* major, int* minor)
{
    if (strncmp(text, "HTTP/", 5) != 0)
        return false;
    // For "HTTP/1.1" the first call stops at the dot and the second at the closing zero. In
    // "HTTP/1.1x" the second stops at the x, so the text is rejected.
    const char* p = parse_version_number(text + 5, major);
    if (p == nullptr || *p != '.')
        return false;
    p = parse_version_number(p + 1, minor);
    return p != nullptr && *p == '\0';
}

// Waits for bytes until the deadline; what recv returns, or -1 on a time-out.
int pull(ServerConnection* conn, char* buf, int len, Clock::time_point deadline)
{
    for (;;) {
        // The remaining time is worked out again on each turn, so a poll or recv interrupted by a
        // signal does not extend the deadline.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return -1;
        pollfd pfd = {conn->client.sock, POLLIN, 0};
        const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        // poll also wakes for a hang-up or a socket error; recv then tells them apart, with 0 for
        // a closed peer and -1 for an error.
        const ssize_t n = recv(conn->client.sock, buf, static_cast<size_t>(len), 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<int>(n);
    }
}

// Reads until the head is complete: its length, 0 when it never completed (peer closed,
// buffer full, silent past the deadline), -1 when it is invalid.
int read_request(ServerConnection* conn, char* buf, int bufsiz, int* nread, Clock::time_point deadline)
{
    int request_len = 0;
    while (*nread < bufsiz && request_len == 0) {
        // Every read gets the same deadline, so it limits the whole head and not just the gap
        // between two reads. One read may also bring the first bytes of the body, so *nread can
        // end up larger than the head.
        const int n = pull(conn, buf + *nread, bufsiz - *nread, deadline);
        if (n <= 0)
            break;
        *nread += n;
        // The buffer is scanned from its start each time, because the blank line that ends the
        // head may be split between two reads.
        request_len = get_request_len(buf, *nread);
    }
    return request_len;
}

// The result is never negative: a missing header or one without leading digits gives 0, "12abc"
// gives 12, and a value above INT_MAX gives INT_MAX. The test inside the loop also keeps n small
// enough for the next multiplication.
int parse_content_length(const char* text)
{
    if (text == nullptr)
        return 0;
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        n = n * 10 + (*text - '0');
        if (n > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(n);
}

// Drops the answered request and as much of its body as arrived. Nothing more is read
// from the connection; the count is bounded by what is in the buffer, whatever the
// peer's Content-Length says.
void shift_to_next(ServerConnection* conn, char* buf, int req_len, int* nread)
{
    // With 500 bytes read, a head of 300 and a Content-Length of 1000, in_buffer is 200, so 500
    // bytes are dropped and *nread becomes 0.
    const int in_buffer = *nread - req_len;
    int body_len = parse_content_length(get_header(&conn->request_info, "Content-Length"));
    if (body_len > in_buffer)
        body_len = in_buffer;
    const int drop = req_len + body_len;
    // Content-Length has to be looked up before this move, since the header texts lie in buf.
    // Afterwards the pointers in request_info no longer lead to the texts they were set to.
    memmove(buf, buf + drop, static_cast<size_t>(*nread - drop));
    *nread -= drop;
}

// The attribute needs a declaration of its own, as GCC does not accept it there on a definition.
// The 0 says that the arguments come as a va_list, so only the format itself can be checked.
void send_error_reply_with(ServerConnection* conn, int status, const char* reason, const char* extra_headers,
                           const char* fmt, va_list ap) __attribute__((format(printf, 5, 0)));
void send_error_reply_with(ServerConnection* conn, int status, const char* reason, const char* extra_headers,
                           const char* fmt, va_list ap)
{
    // Set before the lookup, so an error handler finds the status in the request_info it is given.
    conn->request_info.status_code = status;
    Callback cb;
    // A registered handler takes over the whole reply: neither extra_headers nor the formatted
    // detail is sent then.
    if (find_callback(conn->ctx, false, nullptr, status, &cb)) {
        cb.func(conn, &conn->request_info, cb.user_data);
        return;
    }
    char body[MG_BUF_LEN];
    int len = 0;
    body[0] = '\0';
    // 1xx, 204 and 304 replies carry no body, so len stays 0 for them and nothing is written to
    // the error log.
    if (status > 199 && status != 204 && status != 304) {
        // The returned length is where the detail goes: for 404 "Not Found" the first line takes
        // 21 bytes, so the detail starts at body[21].
        len = mg_snprintf(conn, body, sizeof body, "Error %d: %s\n", status, reason);
        // Logged before the detail is appended, so the log entry holds only the status line.
        cry(conn, "%s", body);
        len += mg_vsnprintf(conn, body + len, sizeof body - static_cast<size_t>(len), fmt, ap);
    }
    // extra_headers is put in as it is, so it must be empty or consist of whole lines, each with
    // its own "\r\n".
    mg_write_format(conn, "HTTP/1.1 %d %s\r\n%sContent-Type: text/plain\r\nContent-Length: %d\r\n"
                    "Connection: close\r\n\r\n", status, reason, extra_headers, len);
    mg_write(conn, body, len);
}

// Declared with the format attribute so that the compiler checks each caller's arguments against
// fmt.
void send_error_reply(ServerConnection* conn, int status, const char* reason, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void send_error_reply(ServerConnection* conn, int status, const char* reason, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    send_error_reply_with(conn, status, reason, "", fmt, ap);
    va_end(ap);
}

void send_error_reply_extra(ServerConnection* conn, int status, const char* reason, const char* extra_headers,
                            const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void send_error_reply_extra(ServerConnection* conn, int status, const char* reason, const char* extra_headers,
                            const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    send_error_reply_with(conn, status, reason, extra_headers, fmt, ap);
    va_end(ap);
}

// A range that starts beyond the end of the file, or an empty suffix: 416 with the size.
void send_range_not_satisfiable(ServerConnection* conn, uint64_t size)
{
    char content_range[64];
    mg_snprintf(conn, content_range, sizeof content_range, "Content-Range: bytes */%llu\r\n",
                static_cast<unsigned long long>(size));
    send_error_reply_extra(conn, 416, "Requested Range Not Satisfiable", content_range, "Range of %llu bytes",
                           static_cast<unsigned long long>(size));
}

void send_digest_challenge(ServerConnection* conn)
{
    char realm[256];
    // The same option is compared with the second field of the password file in authorize, so the
    // realm sent here must be the one that file was made for.
    get_option(conn->ctx, OPT_AUTH_DOMAIN, realm, sizeof realm);
    conn->request_info.status_code = 401;
    // Written directly and not through send_error_reply_with, so an error handler registered for
    // 401 is not called.
    mg_write_format(conn, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", "
                    "nonce=\"%lu\"\r\n\r\n", realm, static_cast<unsigned long>(time(nullptr)));
}

// The fields point into the buffer given to parse_auth_header and are valid only as long as it is.
// A parameter that the header lacks leaves its field null.
struct AuthHeader {
    char* user;
    char* uri;
    char* cnonce;
    char* response;
    char* qop;
    char* nc;
    char* nonce;
};

// The digest parameters of the Authorization header, cut into buf.
bool parse_auth_header(ServerConnection* conn, char* buf, size_t buflen, AuthHeader* ah)
{
    memset(ah, 0, sizeof *ah);
    const char* auth_header = get_header(&conn->request_info, "Authorization");
    if (auth_header == nullptr || mg_strncasecmp(auth_header, "Digest ", 7) != 0)
        return false;
    // skip writes zero bytes into the text it cuts, so it works on a copy and the header in
    // request_info stays whole.
    mg_strlcpy(buf, auth_header + 7, buflen);
    char* s = buf;
    while (*s == ' ' || *s == '\t')
        s++;
    for (;;) {
        // From username="joe", realm="x" the first turn takes the name username and the value
        // "joe" with its quotes; the comma and blank are cleared together, so the next name starts
        // at realm.
        char* name = skip(&s, "=");
        char* value = skip(&s, ", ");
        if (*value == '"') {
            value++;
            // The opening quote has been stepped over; the closing one, if there is one, is
            // cleared, which leaves joe.
            const size_t n = strlen(value);
            if (n > 0 && value[n - 1] == '"')
                value[n - 1] = '\0';
        }
        // At the end of the text skip keeps returning empty words, so this test is what ends the
        // loop.
        if (*value == '\0')
            break;
        // Names are matched with their case. Other parameters, such as realm, are passed over, and
        // when a name is repeated the last value counts.
        if (strcmp(name, "username") == 0)
            ah->user = value;
        else if (strcmp(name, "cnonce") == 0)
            ah->cnonce = value;
        else if (strcmp(name, "response") == 0)
            ah->response = value;
        else if (strcmp(name, "uri") == 0)
            ah->uri = value;
        else if (strcmp(name, "qop") == 0)
            ah->qop = value;
        else if (strcmp(name, "nc") == 0)
            ah->nc = value;
        else if (strcmp(name, "nonce") == 0)
            ah->nonce = value;
    }
    // The name must outlive buf, so it gets a heap copy, which reset_per_request_attributes or
    // close_connection frees. It is only the name the peer claims: the password has not been
    // checked yet.
    if (ah->user != nullptr) {
        free(conn->request_info.remote_user);
        conn->request_info.remote_user = mg_strdup(ah->user);
    }
    return ah->user != nullptr && ah->response != nullptr;
}

bool check_password(const char* method, const char* ha1, const AuthHeader& ah)
{
    // An MD5 digest in hex has exactly 32 characters, so a response of another length cannot
    // match.
    if (strlen(ah.response) != 32)
        return false;
    char ha2[33];
    char expected[33];
    // ha1 comes ready-made from the password file, so the password itself is not needed here. The
    // expected response joins it with the peer's own parameters and ha2, a digest of method and
    // URI.
    mg_md5(ha2, method, ":", ah.uri, nullptr);
    mg_md5(expected, ha1, ":", ah.nonce, ":", ah.nc, ":", ah.cnonce, ":", ah.qop, ":", ha2, nullptr);
    // Hex digits may come in either case, hence the comparison that ignores it.
    return mg_strcasecmp(ah.response, expected) == 0;
}

// fp stays the caller's: check_authorization opens it and closes it after this returns.
bool authorize(ServerConnection* conn, FILE* fp)
{
    char buf[MG_BUF_LEN];
    AuthHeader ah;
    if (!parse_auth_header(conn, buf, sizeof buf, &ah))
        return false;
    char realm[256];
    get_option(conn->ctx, OPT_AUTH_DOMAIN, realm, sizeof realm);
    char line[256];
    char f_user[256];
    char f_domain[256];
    char ha1[256];
    while (fgets(line, sizeof line, fp) != nullptr) {
        // A line reads user:realm:hash. The widths of 255 leave room for the closing zero in each
        // 256-byte buffer, and a line without all three fields is skipped.
        if (sscanf(line, "%255[^:]:%255[^:]:%255s", f_user, f_domain, ha1) != 3)
            continue;
        // The first line with this user and realm decides; a later line for the same pair is not
        // tried after a mismatch.
        if (strcmp(ah.user, f_user) == 0 && strcmp(realm, f_domain) == 0)
            return check_password(conn->request_info.request_method, ha1, ah);
    }
    return false;
}

// The digest password file beside the offered file, when there is one, must let the
// request through.
bool check_authorization(ServerConnection* conn, const char* path)
{
    char fname[MG_PATH_MAX];
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        mg_snprintf(conn, fname, sizeof fname, "%s/%s", path, ".htpasswd");
    } else {
        const char* slash = strrchr(path, '/');
        // For "/srv/a/song.mp3" the last slash is at index 6, so the first 6 characters are kept
        // and the name becomes "/srv/a/.htpasswd".
        const int dir_len = slash != nullptr ? static_cast<int>(slash - path) : 0;
        mg_snprintf(conn, fname, sizeof fname, "%.*s/%s", dir_len, path, ".htpasswd");
    }
    // The "e" sets close-on-exec, so a program started meanwhile does not inherit the open
    // password file.
    FILE* fp = fopen(fname, "re");
    if (fp == nullptr)
        return true;
    const bool ok = authorize(conn, fp);
    fclose(fp);
    return ok;
}

// Ends a file body that could not be sent whole. The reply promised its length, so the
// peer sees a short body when the worker then closes the connection: an error, never
// bytes the file did not hold.
void log_body_end(ServerConnection* conn, FileBodyResult result, uint64_t promised)
{
    char errbuf[128];
    const auto sent = static_cast<unsigned long long>(conn->num_bytes_sent);
    // A finished body and a peer that left are not logged; the other two endings point to trouble
    // with the file or the sending.
    switch (result.end) {
    case BODY_COMPLETE:
    case BODY_PEER_GONE:
        break;
    case BODY_FILE_SHRANK:
        cry(conn, "file shrank while it was sent (%llu of %llu bytes sent), connection closed", sent,
            static_cast<unsigned long long>(promised));
        break;
    case BODY_FAILED:
        // This strerror_r is the GNU one: it returns the text to use, which need not be in errbuf,
        // so the return value is printed and not the buffer.
        cry(conn, "cannot send file (%llu of %llu bytes sent): %s", sent,
            static_cast<unsigned long long>(promised), strerror_r(result.error, errbuf, sizeof errbuf));
        break;
    }
}

// While a file goes out, the kernel sends only full segments: the reply's head travels with
// the body's first bytes, and moving the file costs fewer, larger packets. Whatever is held
// back leaves when the reply ends.
class CorkedReply
{
public:
    explicit CorkedReply(int sock) : sock(sock) { cork(1); }
    // Runs on every way out of the scope, so bytes held back by the cork are released without a
    // call at each return.
    ~CorkedReply() { cork(0); }
    // A copy would lift the cork in its own destructor while the original still counts on it.
    CorkedReply(const CorkedReply&) = delete;
    CorkedReply& operator=(const CorkedReply&) = delete;

private:
    // The result is ignored, because a refused option changes only how the bytes are packed, not
    // what is sent.
    void cork(int on) { setsockopt(sock, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
    const int sock;
};

void send_static_file(ServerConnection* conn, const char* path)
{
    char errbuf[128];
    // Non-blocking open, so that an offered path replaced by a pipe cannot hang the
    // worker; what is not a regular file is refused below.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) {
        send_error_reply(conn, 500, "Internal Server Error", "fopen(%s): %s", path,
                         strerror_r(errno, errbuf, sizeof errbuf));
        return;
    }
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the file sent even if
    // the path was replaced after the stat in serve_request.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        send_error_reply(conn, 403, "Forbidden", "%s", "Not a regular file");
        return;
    }
    // Non-blocking mode was wanted only for the open, so it is taken off again before the file is
    // read.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // The size is taken once, and the range, the Etag and Content-Length all follow from it, so
    // the head agrees with itself even if the file changes meanwhile.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    size_t mime_len = 0;
    const char* mime_type = lookup_content_type(conn->ctx, path, &mime_len);
    uint64_t first = 0;
    uint64_t length = size;
    int status = 200;
    const char* reason = "OK";
    char range[64] = "";
    const char* range_header = get_header(&conn->request_info, "Range");
    if (range_header != nullptr) {
        // parse_range writes first and length only when it returns RANGE_PARTIAL, so with
        // RANGE_NONE they still cover the whole file and the reply stays a 200.
        switch (parse_range(range_header, size, &first, &length)) {
        case RANGE_NONE:
            break;
        case RANGE_UNSATISFIABLE:
            close(fd);
            send_range_not_satisfiable(conn, size);
            return;
        case RANGE_PARTIAL:
            status = 206;
            reason = "Partial Content";
            // "bytes=200-299" of a 1000-byte file gives first 200 and length 100, written as
            // "bytes 200-299/1000". A partial range has at least one byte, so the - 1 cannot go
            // below first.
            mg_snprintf(conn, range, sizeof range, "Content-Range: bytes %llu-%llu/%llu\r\n",
                        static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(first + length - 1),
                        static_cast<unsigned long long>(size));
            break;
        }
    }

    char date[64];
    char lm[64];
    char etag[64];
    format_http_date(date, sizeof date, time(nullptr));
    format_http_date(lm, sizeof lm, st.st_mtime);
    // Both numbers are in hex: a time of 1000 and a size of 255 give "3e8.ff". The tag changes
    // when either one does.
    mg_snprintf(conn, etag, sizeof etag, "%lx.%lx", static_cast<unsigned long>(st.st_mtime),
                static_cast<unsigned long>(st.st_size));

    conn->request_info.status_code = status;
    // Must come before the head is written and live until the function returns; otherwise the head
    // would go out in a packet of its own.
    const CorkedReply corked(conn->client.sock);
    // range is either empty or a full line with its own "\r\n", so the last "\r\n" of the format
    // makes the blank line that ends the head.
    mg_write_format(conn,
                    "HTTP/1.1 %d %s\r\n"
                    "Date: %s\r\n"
                    "Last-Modified: %s\r\n"
                    "Etag: \"%s\"\r\n"
                    "Content-Type: %.*s\r\n"
                    "Content-Length: %llu\r\n"
                    "Connection: close\r\n"
                    "Accept-Ranges: bytes\r\n"
                    "%s\r\n",
                    status, reason, date, lm, etag, static_cast<int>(mime_len), mime_type,
                    static_cast<unsigned long long>(length), range);

    // HEAD gets the same head, with the length a GET would have, but no body.
    if (strcmp(conn->request_info.request_method, "HEAD") != 0)
        log_body_end(conn, send_file_body(conn, fd, first, length, splice_file_bytes), length);
    close(fd);
}

void serve_request(ServerConnection* conn)
{
    RequestInfo* ri = &conn->request_info;
    ServerContext* ctx = conn->ctx;

    // The query is cut off before decoding, so an encoded question mark stays part of the path:
    // "/a%3Fb?x=1" becomes the URI "/a?b" and the query "x=1".
    char* question = strchr(ri->uri, '?');
    if (question != nullptr) {
        *question = '\0';
        ri->query_string = question + 1;
    }
    // Decoding has to come before the collapsing, or dots and slashes written as %2e and %2f would
    // slip past it.
    url_decode_in_place(ri->uri);
    remove_double_dots_and_double_slashes(ri->uri);

    char path[MG_PATH_MAX];
    {
        char root[MG_PATH_MAX];
        // path only serves the text of the 404 reply below. The + 1 skips the leading slash, which
        // parse_http_request has made sure of.
        get_option(ctx, OPT_ROOT, root, sizeof root);
        mg_snprintf(conn, path, sizeof path, "%s%s", root, ri->uri + 1);
    }

    // The offer as one whole: path and receiver from the same moment.
    const OfferedFile offer = offered_file_snapshot();
    // Both addresses are in host byte order. A peer of 0 means there is no receiver, so nobody
    // matches. Whoever is turned away here gets no reply, only a log entry.
    if (offer.peer == 0 || offer.peer != ri->remote_ip) {
        cry_refusal(conn, "request refused: not the receiver the file is offered to");
        return;
    }
    // The receiver asks for "/" + the percent-encoded path; decoded and collapsed that is
    // the offered path collapsed the same way, also for a path the collapsing changes.
    char offered_uri[OFFERED_FILE_PATH_SIZE];
    // An offered "/music/a.mp3" is asked for as "//music/a.mp3" once decoded, and collapsing turns
    // that into "/music/a.mp3", the same text as here.
    mg_strlcpy(offered_uri, offer.path, sizeof offered_uri);
    remove_double_dots_and_double_slashes(offered_uri);

    // The trace on standard output; the URI comes from the peer, so control bytes in it
    // are shown escaped.
    char uri_shown[MG_BUF_LEN];
    // An escaped byte takes four characters, as in \x0a, so four times the size holds the whole
    // path even if every byte is escaped.
    char path_shown[OFFERED_FILE_PATH_SIZE * 4];
    escape_for_log(ri->uri, uri_shown, sizeof uri_shown);
    escape_for_log(offer.path, path_shown, sizeof path_shown);
    fprintf(stdout, "ddddddddddddd %s -- %s\n", uri_shown, path_shown);
    // The whole text must be equal, case included. With no path offered nothing matches, and a
    // mismatch ends the connection without a reply.
    if (offer.path[0] == '\0' || strcmp(ri->uri, offered_uri) != 0) {
        fprintf(stdout, "eeeeeeeeeerrrrrr, %s -- %s --\n", uri_shown, path_shown);
        return;
    }
    fprintf(stdout, "yyyyyyyyyyyyyuuu %s -- %s\n", uri_shown, path_shown);
    const char* const file = offer.path;

    Callback cb;
    struct stat st;
    // The first branch that applies answers the request, so the order matters: the password file
    // comes before any handler, and handlers come before the checks on the file itself.
    if (!check_authorization(conn, file)) {
        send_digest_challenge(conn);
    } else if (find_callback(ctx, true, ri->uri, -1, &cb)) {
        // An authorization handler ends the chain. If embedded_auth is 0 after it ran, the
        // challenge follows; otherwise nothing more is sent from here.
        cb.func(conn, ri, cb.user_data);
        if (conn->embedded_auth == 0)
            send_digest_challenge(conn);
    } else if (find_callback(ctx, false, ri->uri, -1, &cb)) {
        // A URI handler writes the whole reply itself; the offered file is not sent after it.
        cb.func(conn, ri, cb.user_data);
    } else if (strstr(file, ".htpasswd") != nullptr) {
        // The name is looked for anywhere in the path, so a file in a folder whose name contains
        // it is refused too.
        send_error_reply(conn, 403, "Forbidden", "%s", "Access Forbidden");
    } else if (strcmp(ri->request_method, "PUT") == 0 || strcmp(ri->request_method, "DELETE") == 0) {
        // Nothing is stored or removed: both methods get the challenge even when
        // check_authorization has let the request through.
        send_digest_challenge(conn);
    } else if (stat(file, &st) != 0) {
        send_error_reply(conn, 404, "Not Found", "%s%s %s", "File not found", path, ri->uri);
    } else if (S_ISDIR(st.st_mode)) {
        const size_t n = strlen(ri->uri);
        if (n == 0 || ri->uri[n - 1] != '/') {
            conn->request_info.status_code = 301;
            mg_write_format(conn, "HTTP/1.1 301 Moved Permanently\r\nLocation: %s/\r\n\r\n", ri->uri);
        } else {
            send_error_reply(conn, 403, "Forbidden", "%s", "Directory listing denied");
        }
    } else {
        const char* ims = get_header(ri, "If-Modified-Since");
        // A date that cannot be read comes back as the last day of 1999, so a file changed after
        // that is sent in full.
        if (ims != nullptr && st.st_mtime < parse_http_date(ims))
            send_error_reply(conn, 304, "Not Modified", "%s", "");
        else
            send_static_file(conn, file);
    }
}

int hex_value(char c)
{
    // The ranges do not overlap, and anything else, the closing zero included, gives -1, which
    // url_decode_in_place relies on to stop at the end of the text.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Up to 19 digits; more saturate (a byte position no file reaches). Null when none.
const char* parse_byte_pos(const char* s, uint64_t* value)
{
    uint64_t n = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; s++, digits++) {
        // Nineteen nines still fit in 64 bits, while twenty digits may not. From the 20th digit on
        // the value stays at UINT64_MAX, and leading zeros count as digits too.
        if (digits < 19)
            n = n * 10 + static_cast<uint64_t>(*s - '0');
        else
            n = UINT64_MAX;
    }
    if (digits == 0)
        return nullptr;
    *value = n;
    return s;
}

const char* skip_blanks(const char* s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

} // namespace

// ---- parsers --------------------------------------------------------------------------

int get_request_len(const char* buf, int buflen)
{
    int len = 0;
    // e is the last byte read, so s[1] is always inside the buffer, and s[2] is looked at only
    // when s[1] is not the last one. With fewer than two bytes the loop does not run and the
    // result is 0.
    for (const char *s = buf, *e = buf + buflen - 1; len <= 0 && s < e; s++) {
        // Without the cast, bytes from 0x80 up could be negative and pass for control bytes, and
        // UTF-8 text would be rejected. A tab does count as a control byte here.
        const unsigned char c = static_cast<unsigned char>(*s);
        if ((c < 0x20 || c == 0x7f) && c != '\r' && c != '\n')
            len = -1;
        else if (s[0] == '\n' && s[1] == '\n')
            len = static_cast<int>(s - buf) + 2;
        else if (s[0] == '\n' && &s[1] < e && s[1] == '\r' && s[2] == '\n')
            len = static_cast<int>(s - buf) + 3;
    }
    return len;
}

bool parse_http_request(char* buf, RequestInfo* ri)
{
    // buf must end with a zero byte. The words are cut in place and ri points at them, so buf has
    // to stay unchanged for as long as ri is used.
    ri->request_method = skip(&buf, " ");
    ri->uri = skip(&buf, " ");
    char* version = skip(&buf, "\r\n");
    // serve_request steps over the first character of the URI without looking at it, so the
    // leading slash has to be checked here.
    if (!is_valid_http_method(ri->request_method) || ri->uri[0] != '/'
        || !parse_http_version(version, &ri->http_version_major, &ri->http_version_minor))
        return false;
    // An empty name marks the end of the head and is not counted. After 64 headers the rest are
    // left unread, so get_header does not find them.
    for (ri->num_headers = 0; ri->num_headers < MG_MAX_HEADERS; ri->num_headers++) {
        mg_http_header& h = ri->http_headers[ri->num_headers];
        h.name = skip(&buf, ": ");
        h.value = skip(&buf, "\r\n");
        if (h.name[0] == '\0')
            break;
    }
    return true;
}

void url_decode_in_place(char* s)
{
    // The decoded text is never longer than the source, so out cannot overtake in and one buffer
    // is enough.
    char* out = s;
    for (const char* in = s; *in != '\0'; in++) {
        int hi, lo;
        // The tests run from left to right: if the text ends right after the percent sign, in[1]
        // already fails and in[2] is not read. An invalid sequence such as "%4g" is copied as it
        // stands.
        if (in[0] == '%' && (hi = hex_value(in[1])) >= 0 && (lo = hex_value(in[2])) >= 0) {
            *out++ = static_cast<char>((hi << 4) | lo);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0'; // a decoded zero byte ends the text as well
}

void remove_double_dots_and_double_slashes(char* s)
{
    char* p = s;
    while (*s != '\0') {
        *p++ = *s++;
        // Only what follows a slash or backslash is dropped, so "a..b" stays as it is, while
        // "/a//b" becomes "/a/b".
        if (s[-1] == '/' || s[-1] == '\\') {
            while (*s == '/' || *s == '\\')
                s++;
            // The dots go after the slashes, and a slash behind them is then copied: "/a/../b"
            // becomes "/a//b". The result is meant for comparing with a text that went through the
            // same steps, as serve_request does.
            while (s[0] == '.' && s[1] == '.')
                s += 2;
        }
    }
    *p = '\0';
}

RangeKind parse_range(const char* header, uint64_t size, uint64_t* first, uint64_t* length)
{
    const char* s = skip_blanks(header);
    // Another unit or a malformed value gives RANGE_NONE, and the caller then sends the whole
    // file.
    if (strncmp(s, "bytes=", 6) != 0)
        return RANGE_NONE;
    s = skip_blanks(s + 6);
    uint64_t a = 0;
    uint64_t b = 0;
    if (*s == '-') {
        // The last b bytes.
        if (parse_byte_pos(s + 1, &b) == nullptr)
            return RANGE_NONE;
        // For a 1000-byte file, "bytes=-200" gives length 200 and first 800, while "bytes=-5000"
        // is cut to length 1000 and first 0.
        if (b == 0 || size == 0)
            return RANGE_UNSATISFIABLE;
        *length = b < size ? b : size;
        *first = size - *length;
        return RANGE_PARTIAL;
    }
    s = parse_byte_pos(s, &a);
    // The null test must stand first, because the second half already reads through s.
    if (s == nullptr || *(s = skip_blanks(s)) != '-')
        return RANGE_NONE;
    s = skip_blanks(s + 1);
    // "bytes=500-" has no last position, which is valid and means up to the end: for 1000 bytes,
    // first 500 and length 500. What follows the first range, such as a second one after a comma,
    // is not looked at.
    const bool has_last = parse_byte_pos(s, &b) != nullptr;
    if (has_last && b < a)
        return RANGE_NONE; // not a valid range: the header is ignored
    // Catches an empty file as well, since any position is then beyond the end, so size - 1 below
    // cannot wrap around.
    if (a >= size)
        return RANGE_UNSATISFIABLE;
    // A last position past the end is cut to the last byte: "bytes=900-5000" of 1000 bytes gives
    // 900 to 999, length 100.
    const uint64_t last = has_last && b < size - 1 ? b : size - 1;
    *first = a;
    *length = last - a + 1;
    return RANGE_PARTIAL;
}

time_t parse_http_date(const char* s)
{
    char month_str[4] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // Accepts "06/Nov/1994 08:49:37", the same with blanks or dashes in the date, and the form
    // with a weekday in front. All six fields must be read; %3s keeps the month within month_str.
    if (sscanf(s, "%d/%3s/%d %d:%d:%d", &day, month_str, &year, &hour, &minute, &second) != 6
        && sscanf(s, "%d %3s %d %d:%d:%d", &day, month_str, &year, &hour, &minute, &second) != 6
        && sscanf(s, "%*3s, %d %3s %d %d:%d:%d", &day, month_str, &year, &hour, &minute, &second) != 6
        && sscanf(s, "%d-%3s-%d %d:%d:%d", &day, month_str, &year, &hour, &minute, &second) != 6) {
        // A failed attempt may have filled some of the fields, so they are all cleared.
        day = year = hour = minute = second = 0;
        month_str[0] = '\0';
    }
    int month = -1;
    for (int i = 0; i < 12; i++)
        if (strcmp(month_str, month_names[i]) == 0)
            month = i;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // tm_year counts from 1900: 1994 becomes 94, a two-digit 94 stays 94, and 24 becomes 124,
    // which is 2024.
    if (month >= 0) {
        // Keep the fields in a range where the arithmetic below cannot overflow.
        if (year > 1900)
            year -= 1900;
        else if (year <= 69)
            year += 100;
        tm.tm_year = year < -10000 || year > 100000 ? 0 : year;
        tm.tm_mon = month;
        tm.tm_mday = day < -100000 || day > 100000 ? 0 : day;
        tm.tm_hour = hour < -100000 || hour > 100000 ? 0 : hour;
        tm.tm_min = minute < -100000 || minute > 100000 ? 0 : minute;
        tm.tm_sec = second < -100000 || second > 100000 ? 0 : second;
    } else {
        // Day 0 of January 2000: no file is modified before it.
        tm.tm_year = 100;
    }
    // timegm takes the fields as UTC, whatever the time zone of the machine, and carries over days
    // or hours outside their usual range, so day 0 of January is 31 December.
    return timegm(&tm);
}

void format_http_date(char* buf, size_t buflen, time_t t)
{
    struct tm tm;
    // gmtime_r fails when the year does not fit its field. The start of 1970 is used then, so tm
    // is filled before it is printed.
    if (gmtime_r(&t, &tm) == nullptr) {
        t = 0;
        gmtime_r(&t, &tm);
    }
    snprintf(buf, buflen, "%s, %02d %s %04d %02d:%02d:%02d GMT", day_names[tm.tm_wday % 7], tm.tm_mday,
             month_names[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char* get_header(const RequestInfo* ri, const char* name)
{
    // When a header is repeated the first one counts. The result points into the request buffer
    // and must not be freed.
    for (int i = 0; i < ri->num_headers; i++)
        if (mg_strcasecmp(name, ri->http_headers[i].name) == 0)
            return ri->http_headers[i].value;
    return nullptr;
}

const char* lookup_content_type(ServerContext*, const char* path, size_t* len)
{
    const size_t path_len = strlen(path);
    for (const ContentType* ct = builtin_mime_types; ct->extension != nullptr; ct++) {
        // The path must be longer than the extension, which also keeps the pointer inside the
        // path. Case is ignored, so "/a/x.JPG" is image/jpeg.
        if (path_len > ct->ext_len && mg_strcasecmp(path + path_len - ct->ext_len, ct->extension) == 0) {
            *len = ct->mime_type_len;
            return ct->mime_type;
        }
    }
    *len = sizeof fallback_mime_type - 1;
    return fallback_mime_type;
}

void mg_md5(char out[33], ...)
{
    // The texts are hashed as if joined into one, with nothing between them, which is why the
    // callers pass each ":" themselves.
    QCryptographicHash hash(QCryptographicHash::Md5);
    va_list ap;
    va_start(ap, out);
    for (const char* p; (p = va_arg(ap, const char*)) != nullptr;)
        hash.addData(p, static_cast<int>(strlen(p)));
    va_end(ap);
    const QByteArray hex = hash.result().toHex();
    // Sixteen digest bytes make 32 hex characters, which with the closing zero fill the 33 bytes
    // of out.
    memcpy(out, hex.constData(), 32);
    out[32] = '\0';
}

// ---- one connection -------------------------------------------------------------------

void reset_per_request_attributes(ServerConnection* conn)
{
    // remote_user is freed here, so it must be null or a heap text even on the first call.
    // post_data usually points into the request buffer, and free_post_data tells when it is a heap
    // block instead.
    free(conn->request_info.remote_user);
    if (conn->free_post_data)
        free(conn->request_info.post_data);
    conn->free_post_data = 0;
    conn->num_bytes_sent = 0;
    // Must follow the two frees, since it wipes the pointers they need.
    memset(&conn->request_info, 0, sizeof conn->request_info);
    conn->request_info.status_code = -1;
}

void process_new_connection(ServerConnection* conn)
{
    RequestInfo* ri = &conn->request_info;
    reset_per_request_attributes(conn);

    const int idle_time = get_idle_time(conn->ctx);
    // A peer that stops reading for the idle time ends the reply.
    const timeval send_timeout = {idle_time, 0};
    setsockopt(conn->client.sock, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    // The whole head must arrive within the idle time, so a silent or trickling peer
    // holds a worker no longer than that.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(idle_time);

    // The texts of request_info point into this buffer, so they are valid only until this function
    // returns; remote_user, a heap copy, is the exception.
    char buf[MG_BUF_LEN];
    int nread = 0;
    const int request_len = read_request(conn, buf, sizeof buf, &nread, deadline);
    if (request_len <= 0)
        return; // incomplete, closed, silent or invalid: no reply

    // Puts a zero over the last line feed of the head, so the parser stops there and does not run
    // on into the body.
    buf[request_len - 1] = '\0';
    // Turned into host byte order, the form in which serve_request compares it with the offer's
    // receiver.
    ri->remote_ip = ntohl(conn->client.rsa.sin.sin_addr.s_addr);
    ri->remote_port = ntohs(conn->client.rsa.sin.sin_port);
    if (!parse_http_request(buf, ri)) {
        send_error_reply(conn, 400, "Bad Request", "Can not parse request: [%.*s]", nread, buf);
    } else if (ri->http_version_major != 1 || (ri->http_version_minor != 0 && ri->http_version_minor != 1)) {
        send_error_reply(conn, 505, "HTTP version not supported", "%s", "Weird HTTP version");
    } else {
        // Covers just the body bytes that came along with the head. They lie in buf, so
        // free_post_data stays 0.
        ri->post_data = buf + request_len;
        ri->post_data_len = nread - request_len;
        conn->birth_time = time(nullptr);
        serve_request(conn);
        // No access log is kept.
        shift_to_next(conn, buf, request_len, &nread);
    }
}

void close_connection(ServerConnection* conn)
{
    // The pointer and the flag are cleared after the frees, so a later reset of the same
    // connection does not free them twice.
    free(conn->request_info.remote_user);
    conn->request_info.remote_user = nullptr;
    if (conn->free_post_data)
        free(conn->request_info.post_data);
    conn->free_post_data = 0;

    const int sock = conn->client.sock;
    // The peer sees the end of the reply once the queued bytes have arrived, while this side can
    // still read.
    shutdown(sock, SHUT_WR);
    const int flags = fcntl(sock, F_GETFL, 0);
    // If the socket cannot be made non-blocking the drain is left out, because its recv could hold
    // up the worker; the socket is closed all the same.
    if (flags < 0) {
        cry(conn, "%s: fcntl(F_GETFL): %d", "set_non_blocking_mode", errno);
    } else if (fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) {
        cry(conn, "%s: fcntl(F_SETFL): %d", "set_non_blocking_mode", errno);
    } else {
        char buf[MG_BUF_LEN];
        // Closing a socket with unread input makes TCP send a reset, which can cost the peer the
        // end of the reply. What has arrived is therefore read and thrown away; recv returns -1 as
        // soon as nothing is waiting.
        while (recv(sock, buf, sizeof buf, 0) > 0) {
        }
    }
    close(sock);
}
