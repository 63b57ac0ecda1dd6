/*
 * Parses HTTP and RTSP requests from a byte stream that may arrive cut at any point.
 * http_parser_execute runs a state machine one byte at a time, handing body data on in blocks, and
 * keeps what it must remember in the parser, so the next call goes on where the last one ended.
 * Names, values, URL and body go to the callbacks as pointers into the caller's data, without a
 * copy. After each message reset_for_next makes the parser ready for the next request on the
 * connection. An error is final until http_parser_init is called.
 */
#include "http_parser.h"

#include <string.h>

/* Written from RFC 7230 (message syntax) and RFC 2326 (RTSP/1.0 methods). Every length
 * that comes from the peer (Content-Length, chunk sizes, the size of the head) is checked
 * before it is used, so a hostile peer can only make the parser fail. */

static const char* const method_strings[] = {
    "DELETE", "GET", "HEAD", "POST", "PUT", "CONNECT", "OPTIONS", "TRACE", "COPY", "LOCK",
    "MKCOL", "MOVE", "PROPFIND", "PROPPATCH", "SEARCH", "UNLOCK", "REPORT", "MKACTIVITY",
    "CHECKOUT", "MERGE", "M-SEARCH", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "PATCH", "PURGE",
    "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER",
    "SET_PARAMETER", "REDIRECT", "RECORD", "FLUSH",
};
/* A method is stored in the parser as its index in method_strings and turned back by
   http_method_str, so a changed order changes the numbers that callers see. */
#define METHOD_COUNT ((int)(sizeof(method_strings) / sizeof(method_strings[0])))

/* Indexed by the error number: the entries must stand in the order of the HPE_ codes, or names and
   descriptions shift against the errors. */
static const struct {
    const char* name;
    const char* description;
} errno_table[] = {
    {"HPE_OK", "success"},
    {"HPE_CB_message_begin", "the on_message_begin callback failed"},
    {"HPE_CB_url", "the on_url callback failed"},
    {"HPE_CB_header_field", "the on_header_field callback failed"},
    {"HPE_CB_header_value", "the on_header_value callback failed"},
    {"HPE_CB_headers_complete", "the on_headers_complete callback failed"},
    {"HPE_CB_body", "the on_body callback failed"},
    {"HPE_CB_message_complete", "the on_message_complete callback failed"},
    {"HPE_INVALID_EOF_STATE", "stream ended at an unexpected time"},
    {"HPE_HEADER_OVERFLOW", "too many header bytes seen; overflow detected"},
    {"HPE_CLOSED_CONNECTION", "data received after completed connection: close message"},
    {"HPE_INVALID_VERSION", "invalid HTTP version"},
    {"HPE_INVALID_STATUS", "invalid HTTP status code"},
    {"HPE_INVALID_METHOD", "invalid HTTP method"},
    {"HPE_INVALID_URL", "invalid URL"},
    {"HPE_INVALID_HOST", "invalid host"},
    {"HPE_INVALID_PORT", "invalid port"},
    {"HPE_INVALID_PATH", "invalid path"},
    {"HPE_INVALID_QUERY_STRING", "invalid query string"},
    {"HPE_INVALID_FRAGMENT", "invalid fragment"},
    {"HPE_LF_EXPECTED", "LF character expected"},
    {"HPE_INVALID_HEADER_TOKEN", "invalid character in header"},
    {"HPE_INVALID_CONTENT_LENGTH", "invalid character in content-length header"},
    {"HPE_INVALID_CHUNK_SIZE", "invalid character in chunk size header"},
    {"HPE_INVALID_CONSTANT", "invalid constant string"},
    {"HPE_INVALID_INTERNAL_STATE", "encountered unexpected internal state"},
    {"HPE_STRICT", "strict mode assertion failed"},
    {"HPE_PAUSED", "parser is paused"},
    {"HPE_UNKNOWN", "an unknown error occurred"},
};
#define ERRNO_COUNT ((int)(sizeof(errno_table) / sizeof(errno_table[0])))

/* The order matters: http_parser_execute counts a byte against the head limit when its state is
   below s_body_identity, so a new state of the request line or headers belongs above that one. 0
   is no state, so a parser that was merely zeroed ends in HPE_INVALID_INTERNAL_STATE. */
enum state {
    s_dead = 1,
    s_start_req,
    s_req_method,
    s_req_url_start,
    s_req_url,
    s_req_proto_start,
    s_req_proto_skip,
    s_req_major_start,
    s_req_major,
    s_req_minor_start,
    s_req_minor,
    s_req_line_almost_done,
    s_header_field_start,
    s_header_field,
    s_header_value_start,
    s_header_value,
    s_header_almost_done,
    s_headers_almost_done,
    /* Everything below is the body: its bytes do not count against the head limit. */
    s_body_identity,
    s_chunk_size_start,
    s_chunk_size,
    s_chunk_params,
    s_chunk_size_almost_done,
    s_chunk_data,
    s_chunk_data_almost_done,
    s_chunk_data_done,
    s_trailer_start,
    s_trailer_line,
    s_trailer_almost_done,
    s_trailer_end_almost_done,
};

/* What the current header line is known to be. The h_ states follow the name as its letters
   arrive; at the colon they turn into a v_ state, which decides how the value is read. */
enum header_state {
    h_start = 0,
    h_general,
    h_matching_content_length,
    h_matching_transfer_encoding,
    h_content_length,
    h_transfer_encoding,
    /* value states */
    v_general,
    v_content_length,
    v_content_length_ws,
    v_transfer_encoding,
};

#define CR '\r'
#define LF '\n'
/* Marks a message without Content-Length. The limit on the digits keeps a parsed length below half
   of the range, so it can never equal this mark. */
#define NO_LENGTH UINT64_MAX

/* These must be lower case, because the incoming letters go through lower() before the comparison. */
static const char k_content_length[] = "content-length";
static const char k_transfer_encoding[] = "transfer-encoding";
static const char k_chunked[] = "chunked";

static int is_blank(char c) { return c == ' ' || c == '\t'; }
static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }
static int is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Whether a Content-Length header was seen in the current message. Kept in a flag bit
 * beside the others: F_SKIPBODY is never used for requests. */
#define F_HAVE_LENGTH F_SKIPBODY

/* The caller's data pointer is read before the structure is cleared and then put back, so it
   survives a new start. */
void http_parser_init(http_parser* parser, enum http_parser_type type)
{
    void* data = parser->data;
    memset(parser, 0, sizeof(*parser));
    parser->data = data;
    parser->type = type;
    parser->state = s_start_req;
    parser->content_length = NO_LENGTH;
    parser->http_errno = HPE_OK;
}

const char* http_method_str(int method)
{
    if (method < 0 || method >= METHOD_COUNT)
        return "<unknown>";
    return method_strings[method];
}

const char* http_errno_name(int err)
{
    if (err < 0 || err >= ERRNO_COUNT)
        return "HPE_UNKNOWN";
    return errno_table[err].name;
}

const char* http_errno_description(int err)
{
    if (err < 0 || err >= ERRNO_COUNT)
        return errno_table[HPE_UNKNOWN].description;
    return errno_table[err].description;
}

/* Leaves method and version as they are, so the caller can still read them after
   http_parser_execute has returned for a finished message. */
static void reset_for_next(http_parser* parser)
{
    parser->state = s_start_req;
    parser->flags = 0;
    parser->header_state = h_start;
    parser->index = 0;
    parser->nread = 0;
    parser->content_length = NO_LENGTH;
}

/* Leaves http_parser_execute with 0, which is also what it returns when all input was used. Only
   http_errno tells the two apart. */
#define FAIL(e)                                                                                        \
    do {                                                                                               \
        parser->http_errno = (e);                                                                      \
        parser->state = s_dead;                                                                        \
        return 0;                                                                                      \
    } while (0)

/* Hands a pending piece to its callback. Clearing the mark keeps the same piece from being sent
   again at the end of the buffer. */
#define EMIT(cb, mark, len, err)                                                                       \
    do {                                                                                               \
        if ((mark) && settings->cb && settings->cb(parser, (mark), (len)) != 0)                        \
            FAIL(err);                                                                                 \
        (mark) = NULL;                                                                                 \
    } while (0)

#define NOTIFY(cb, err)                                                                                \
    do {                                                                                               \
        if (settings->cb && settings->cb(parser) != 0)                                                 \
            FAIL(err);                                                                                 \
    } while (0)

/* Returns how many bytes at the end of data were left over after a finished message, not how many
   were used. If the first request in 100 bytes ends with the 60th, the result is 40 and the caller
   goes on at data + 60. 0 means that nothing is left or that parsing failed, so http_errno must be
   checked after each call. At most one message is finished per call. */
size_t http_parser_execute(http_parser* parser, const http_parser_settings* settings, const char* data,
                           size_t len)
{
    if (parser->http_errno != HPE_OK || parser->state == s_dead)
        return 0;
    /* An empty call changes nothing; it does not tell the parser that the stream has ended. */
    if (len == 0)
        return 0;

    /* When the last call ended inside a URL, name or value, its next piece starts at the first
       byte of this buffer. Callbacks must therefore join the pieces, of which one can be empty: if
       "GET /a" and " RTSP/1.0" come separately, on_url gets "/a" and then 0 bytes. */
    const char* url_mark = parser->state == s_req_url ? data : NULL;
    const char* field_mark = parser->state == s_header_field ? data : NULL;
    const char* value_mark = parser->state == s_header_value ? data : NULL;
    const char* const end = data + len;
    const char* p;

    for (p = data; p < end; p++) {
        const char ch = *p;
        const unsigned char uch = (unsigned char)ch;

        /* Counts the request line and all headers together, line ends included. Trailer lines come
           in later states and do their own counting. */
        if (parser->state < s_body_identity) {
            parser->nread++;
            if (parser->nread > HTTP_MAX_HEADER_SIZE)
                FAIL(HPE_HEADER_OVERFLOW);
        }

    /* Jumping here looks at the same byte again in a new state. The label stands after the
       counter, so the byte is not counted twice. */
    reexecute:
        switch (parser->state) {
        case s_start_req:
            /* Empty lines before a request are skipped and do not use up the head limit. */
            if (ch == CR || ch == LF) {
                parser->nread = 0;
                break;
            }
            if (ch < 'A' || ch > 'Z')
                FAIL(HPE_INVALID_METHOD);
            /* The method is not read yet at this point, so on_message_begin cannot rely on
               parser->method. */
            NOTIFY(on_message_begin, HPE_CB_message_begin);
            parser->flags = 0;
            parser->content_length = NO_LENGTH;
            memset(parser->method_buf, 0, sizeof(parser->method_buf));
            parser->method_buf[0] = ch;
            parser->index = 1;
            parser->state = s_req_method;
            break;

        case s_req_method:
            if (ch == ' ') {
                /* method_buf was cleared at the first letter and its last byte is never written,
                   so it is a terminated string here. The comparison is case-sensitive. */
                int found = -1;
                for (int i = 0; i < METHOD_COUNT; i++) {
                    if (strcmp(method_strings[i], parser->method_buf) == 0) {
                        found = i;
                        break;
                    }
                }
                if (found < 0)
                    FAIL(HPE_INVALID_METHOD);
                parser->method = (unsigned char)found;
                parser->state = s_req_url_start;
                break;
            }
            if (!((ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '-'))
                FAIL(HPE_INVALID_METHOD);
            if (parser->index >= sizeof(parser->method_buf) - 1)
                FAIL(HPE_INVALID_METHOD);
            parser->method_buf[parser->index++] = ch;
            break;

        case s_req_url_start:
            if (ch == ' ' || is_ctl(uch))
                FAIL(HPE_INVALID_URL);
            url_mark = p;
            parser->state = s_req_url;
            break;

        case s_req_url:
            if (ch == ' ') {
                EMIT(on_url, url_mark, (size_t)(p - url_mark), HPE_CB_url);
                parser->state = s_req_proto_start;
                break;
            }
            /* A line that ends after the URL has no version, hence this error and not
               HPE_INVALID_URL. */
            if (ch == CR || ch == LF)
                FAIL(HPE_INVALID_VERSION);
            if (is_ctl(uch))
                FAIL(HPE_INVALID_URL);
            break;

        case s_req_proto_start:
            /* "HTTP/" and "RTSP/" both pass: only the first letter is looked at. */
            if (ch != 'H' && ch != 'R')
                FAIL(HPE_INVALID_VERSION);
            parser->index = 0;
            parser->state = s_req_proto_skip;
            break;

        case s_req_proto_skip:
            if (ch == CR || ch == LF)
                FAIL(HPE_INVALID_VERSION);
            /* The first letter was taken in the state before, so four more bytes lead up to the
               digit: "TTP/" or "TSP/". */
            if (++parser->index == 4)
                parser->state = s_req_major_start;
            break;

        case s_req_major_start:
            if (ch < '1' || ch > '9')
                FAIL(HPE_INVALID_VERSION);
            parser->http_major = (unsigned short)(ch - '0');
            parser->state = s_req_major;
            break;

        case s_req_major:
            if (ch == '.') {
                parser->state = s_req_minor_start;
                break;
            }
            if (ch < '0' || ch > '9')
                FAIL(HPE_INVALID_VERSION);
            parser->http_major = (unsigned short)(parser->http_major * 10 + (ch - '0'));
            /* Checked after every digit, so the value is at most 9999 before it is refused and
               fits an unsigned short. */
            if (parser->http_major > 999)
                FAIL(HPE_INVALID_VERSION);
            break;

        case s_req_minor_start:
            if (ch < '0' || ch > '9')
                FAIL(HPE_INVALID_VERSION);
            parser->http_minor = (unsigned short)(ch - '0');
            parser->index = 1;
            parser->state = s_req_minor;
            break;

        case s_req_minor:
            if (ch == CR) {
                parser->state = s_req_line_almost_done;
                break;
            }
            if (ch == LF) {
                parser->state = s_header_field_start;
                break;
            }
            /* index counts the digits, since leading zeros would escape a check of the value:
               "1.001" passes and a fourth digit fails. */
            if (ch < '0' || ch > '9' || parser->index >= 3)
                FAIL(HPE_INVALID_VERSION);
            parser->index++;
            parser->http_minor = (unsigned short)(parser->http_minor * 10 + (ch - '0'));
            break;

        case s_req_line_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            parser->state = s_header_field_start;
            break;

        case s_header_field_start:
            if (ch == CR) {
                parser->state = s_headers_almost_done;
                break;
            }
            if (ch == LF) {
                /* A bare LF also ends the head. The next state expects exactly this LF, so it is
                   given the byte again. */
                parser->state = s_headers_almost_done;
                goto reexecute;
            }
            field_mark = p;
            parser->header_state = h_start;
            parser->index = 0;
            parser->state = s_header_field;
            /* fall through */

        case s_header_field:
            if (ch == ':') {
                EMIT(on_header_field, field_mark, (size_t)(p - field_mark), HPE_CB_header_field);
                /* The name is complete. A name that matched only in part, such as "content", is
                   still in a matching state and falls to the default. */
                switch (parser->header_state) {
                case h_content_length:
                    /* Two lengths for one body: the peer is confused or lying. */
                    if (parser->flags & F_HAVE_LENGTH)
                        FAIL(HPE_INVALID_CONTENT_LENGTH);
                    parser->flags |= F_HAVE_LENGTH;
                    /* Replaces NO_LENGTH, so that the digits of the value add up from zero. */
                    parser->content_length = 0;
                    parser->header_state = v_content_length;
                    break;
                case h_transfer_encoding:
                    parser->header_state = v_transfer_encoding;
                    break;
                default:
                    parser->header_state = v_general;
                    break;
                }
                parser->index = 0;
                parser->state = s_header_value_start;
                break;
            }
            if (ch == CR || ch == LF || (is_ctl(uch) && ch != '\t'))
                FAIL(HPE_INVALID_HEADER_TOKEN);
            {
                const char c = lower(ch);
                switch (parser->header_state) {
                case h_start:
                    if (is_blank(c))
                        break;
                    /* The first letter picks the one candidate, and index is the position of the
                       next letter to compare. "Connection" follows content-length for three
                       letters and becomes h_general at the fourth. */
                    if (c == 'c') {
                        parser->header_state = h_matching_content_length;
                        parser->index = 1;
                    } else if (c == 't') {
                        parser->header_state = h_matching_transfer_encoding;
                        parser->index = 1;
                    } else {
                        parser->header_state = h_general;
                    }
                    break;
                case h_matching_content_length:
                    if (c == k_content_length[parser->index]) {
                        if (++parser->index == sizeof(k_content_length) - 1)
                            parser->header_state = h_content_length;
                    } else {
                        parser->header_state = h_general;
                    }
                    break;
                case h_matching_transfer_encoding:
                    if (c == k_transfer_encoding[parser->index]) {
                        if (++parser->index == sizeof(k_transfer_encoding) - 1)
                            parser->header_state = h_transfer_encoding;
                    } else {
                        parser->header_state = h_general;
                    }
                    break;
                case h_content_length:
                case h_transfer_encoding:
                    /* Blanks between name and colon are accepted; any other byte makes it a
                       longer, different name. */
                    if (!is_blank(c))
                        parser->header_state = h_general;
                    break;
                default:
                    break;
                }
            }
            break;

        case s_header_value_start:
            /* Blanks before the value are not passed on. Those behind it stay part of what
               on_header_value gets. */
            if (is_blank(ch))
                break;
            value_mark = p;
            parser->state = s_header_value;
            if (ch == CR || ch == LF) {
                /* An empty value still pairs with its name. */
                if (settings->on_header_value && settings->on_header_value(parser, p, 0) != 0)
                    FAIL(HPE_CB_header_value);
                /* The value was just reported; without this the code below would report it a
                   second time. */
                value_mark = NULL;
            }
            /* fall through */

        case s_header_value:
            if (ch == CR || ch == LF) {
                EMIT(on_header_value, value_mark, (size_t)(p - value_mark), HPE_CB_header_value);
                /* index is 0 as long as no digit came, so this refuses a Content-Length with an
                   empty value. */
                if (parser->header_state == v_content_length && parser->index == 0)
                    FAIL(HPE_INVALID_CONTENT_LENGTH);
                /* Set only when the value is exactly "chunked" in any case, with blanks allowed
                   after it. */
                if (parser->header_state == v_transfer_encoding && parser->index == sizeof(k_chunked) - 1)
                    parser->flags |= F_CHUNKED;
                parser->header_state = h_start;
                if (ch == CR) {
                    parser->state = s_header_almost_done;
                } else {
                    parser->state = s_header_field_start;
                }
                break;
            }
            if (is_ctl(uch) && ch != '\t')
                FAIL(HPE_INVALID_HEADER_TOKEN);
            switch (parser->header_state) {
            case v_content_length:
                if (ch >= '0' && ch <= '9') {
                    /* Checked before the multiplication, so the sum cannot overflow: the largest
                       result stays under UINT64_MAX / 2. */
                    if (parser->content_length > (UINT64_MAX / 2 - 10) / 10)
                        FAIL(HPE_INVALID_CONTENT_LENGTH);
                    parser->content_length = parser->content_length * 10 + (uint64_t)(ch - '0');
                    /* Here index only says that a digit was seen. After a blank no further digit
                       is allowed, so "12 34" fails. */
                    parser->index = 1;
                } else if (is_blank(ch) && parser->index) {
                    parser->header_state = v_content_length_ws;
                } else {
                    FAIL(HPE_INVALID_CONTENT_LENGTH);
                }
                break;
            case v_content_length_ws:
                if (!is_blank(ch))
                    FAIL(HPE_INVALID_CONTENT_LENGTH);
                break;
            case v_transfer_encoding:
                if (parser->index < sizeof(k_chunked) - 1 && lower(ch) == k_chunked[parser->index]) {
                    parser->index++;
                } else if (!(is_blank(ch) && parser->index == sizeof(k_chunked) - 1)) {
                    parser->header_state = v_general;
                }
                break;
            default:
                break;
            }
            break;

        case s_header_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            parser->state = s_header_field_start;
            break;

        case s_headers_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            /* Chunks and a length would give two answers to where the body ends, so the request is
               refused before on_headers_complete. */
            if ((parser->flags & F_CHUNKED) && (parser->flags & F_HAVE_LENGTH))
                FAIL(HPE_INVALID_CONTENT_LENGTH);
            /* Any return other than 0 is a failure here; there is no value that asks to skip the
               body. content_length still holds NO_LENGTH when no length was sent. */
            NOTIFY(on_headers_complete, HPE_CB_headers_complete);
            /* The trailer of a chunked body gets a full limit of its own. */
            parser->nread = 0;
            if (parser->flags & F_CHUNKED) {
                parser->state = s_chunk_size_start;
                break;
            }
            /* A request without a length has no body, so it ends with this line feed and does not
               wait for the connection to close. */
            if (parser->content_length == NO_LENGTH || parser->content_length == 0)
                goto message_done;
            parser->state = s_body_identity;
            break;

        /* Plain bodies and chunks share this code: content_length is what remains of the body or
           of the current chunk, and it is above 0 on entry. With 10 bytes remaining and 4 in the
           buffer, on_body gets 4 and the next call starts with 6 remaining. */
        case s_body_identity:
        case s_chunk_data: {
            size_t available = (size_t)(end - p);
            uint64_t take = parser->content_length < available ? parser->content_length : available;
            if (settings->on_body && settings->on_body(parser, p, (size_t)take) != 0)
                FAIL(HPE_CB_body);
            parser->content_length -= take;
            /* Stops on the last byte taken, because the loop adds one itself and message_done
               counts the rest from p + 1. */
            p += take - 1;
            if (parser->content_length == 0) {
                if (parser->state == s_body_identity)
                    goto message_done;
                parser->state = s_chunk_data_almost_done;
            }
            break;
        }

        /* At least one hexadecimal digit is required, so an empty size line fails. */
        case s_chunk_size_start: {
            int v = hex_value(ch);
            if (v < 0)
                FAIL(HPE_INVALID_CHUNK_SIZE);
            parser->content_length = (uint64_t)v;
            parser->state = s_chunk_size;
            break;
        }

        case s_chunk_size: {
            if (ch == CR) {
                parser->state = s_chunk_size_almost_done;
                break;
            }
            if (ch == LF) {
                parser->state = s_chunk_size_almost_done;
                goto reexecute;
            }
            if (ch == ';' || is_blank(ch)) {
                parser->state = s_chunk_params;
                break;
            }
            int v = hex_value(ch);
            /* With at most UINT64_MAX >> 5 before this step, the result is at most 2^63 - 1. For
               "1a" the value goes from 1 to 1 * 16 + 10 = 26. */
            if (v < 0 || parser->content_length > (UINT64_MAX >> 5))
                FAIL(HPE_INVALID_CHUNK_SIZE);
            parser->content_length = parser->content_length * 16 + (uint64_t)v;
            break;
        }

        /* Chunk extensions are skipped up to the line end and reach no callback. */
        case s_chunk_params:
            if (ch == CR) {
                parser->state = s_chunk_size_almost_done;
            } else if (ch == LF) {
                parser->state = s_chunk_size_almost_done;
                goto reexecute;
            }
            break;

        case s_chunk_size_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            /* A chunk of size 0 is the last one; the optional trailer lines and an empty line
               follow it. */
            parser->state = parser->content_length == 0 ? s_trailer_start : s_chunk_data;
            break;

        case s_chunk_data_almost_done:
            if (ch == CR) {
                parser->state = s_chunk_data_done;
                break;
            }
            /* The CR after the chunk data may be missing. The byte is then examined again as the
               LF, which is required. */
            parser->state = s_chunk_data_done;
            goto reexecute;

        case s_chunk_data_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            parser->state = s_chunk_size_start;
            break;

        case s_trailer_start:
            /* Counted here because the trailer states lie after s_body_identity, where the check
               at the top of the loop does not apply. */
            if (++parser->nread > HTTP_MAX_HEADER_SIZE)
                FAIL(HPE_HEADER_OVERFLOW);
            if (ch == CR) {
                parser->state = s_trailer_end_almost_done;
            } else if (ch == LF) {
                /* An empty line ends the trailer and with it the message. */
                goto message_done;
            } else {
                parser->state = s_trailer_line;
            }
            break;

        /* The content of trailer lines is dropped: only their length and line ends matter. */
        case s_trailer_line:
            if (++parser->nread > HTTP_MAX_HEADER_SIZE)
                FAIL(HPE_HEADER_OVERFLOW);
            if (ch == CR)
                parser->state = s_trailer_almost_done;
            else if (ch == LF)
                parser->state = s_trailer_start;
            break;

        case s_trailer_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            parser->state = s_trailer_start;
            break;

        case s_trailer_end_almost_done:
            if (ch != LF)
                FAIL(HPE_LF_EXPECTED);
            goto message_done;

        /* s_dead was turned away at the start of the call, so only a state value that no case
           knows arrives here. */
        default:
            FAIL(HPE_INVALID_INTERNAL_STATE);
        }
        /* A break in the switch lands here and goes on with the next byte; message_done is reached
           by goto alone. */
        continue;

    message_done:
        /* Called before the reset, so the callback still sees the flags of the message it is told
           about. */
        NOTIFY(on_message_complete, HPE_CB_message_complete);
        reset_for_next(parser);
        /* p is the last byte of the message, and everything behind it belongs to the next request. */
        return (size_t)(end - (p + 1));
    }

    /* The marks point into the caller's buffer, which need not exist at the next call, so an
       unfinished piece is handed out now. At most one of the three marks is set. */
    EMIT(on_url, url_mark, (size_t)(end - url_mark), HPE_CB_url);
    EMIT(on_header_field, field_mark, (size_t)(end - field_mark), HPE_CB_header_field);
    EMIT(on_header_value, value_mark, (size_t)(end - value_mark), HPE_CB_header_value);
    return 0;
}
