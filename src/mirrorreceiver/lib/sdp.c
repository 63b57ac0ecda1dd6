/*
 * Cuts a session description into lines and remembers where the values of interest begin. sdp_init
 * copies the text, writes zeros over the line ends and hands each line to parse_line, which stores
 * pointers into that copy. The getters return these pointers without copying, so sdp_destroy ends
 * the life of all of them at once.
 */
#include "sdp.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

/* data owns the text; the other members point into it, or are null when their line did not occur. */
struct sdp_s {
    char* data;
    const char* version;
    const char* origin;
    const char* connection;
    const char* session;
    const char* time;
    const char* media;
    const char* rtpmap;
    const char* fmtp;
    const char* rsaaeskey;
    const char* fpaeskey;
    const char* aesiv;
    const char* min_latency;
};

static void parse_line(sdp_t* sdp, char* line)
{
    /* A line of just "s=" passes and gives an empty value, which differs from the null of a
       missing line. */
    if (strlen(line) < 2 || line[1] != '=')
        return;
    char* value = line + 2;
    /* For these one-letter fields a repeated line replaces the earlier value: after two "m="
       lines, media is the second. */
    switch (line[0]) {
    case 'v': sdp->version = value; break;
    case 'o': sdp->origin = value; break;
    case 's': sdp->session = value; break;
    case 'c': sdp->connection = value; break;
    case 't': sdp->time = value; break;
    case 'm': sdp->media = value; break;
    case 'a': {
        /* Only the first colon separates: "a=fmtp:96 x:y" gives the name "fmtp" and the value "96
           x:y". An attribute without a colon is ignored. */
        char* colon = strchr(value, ':');
        if (!colon)
            return;
        *colon = '\0';
        const char* name = value;
        const char* attribute = colon + 1;
        /* rtpmap and fmtp: the first one describes the announced stream; keys: the last wins. */
        if (!strcmp(name, "rtpmap")) {
            if (!sdp->rtpmap)
                sdp->rtpmap = attribute;
        } else if (!strcmp(name, "fmtp")) {
            if (!sdp->fmtp)
                sdp->fmtp = attribute;
        } else if (!strcmp(name, "rsaaeskey")) {
            sdp->rsaaeskey = attribute;
        } else if (!strcmp(name, "fpaeskey")) {
            sdp->fpaeskey = attribute;
        } else if (!strcmp(name, "aesiv")) {
            sdp->aesiv = attribute;
        } else if (!strcmp(name, "min-latency")) {
            sdp->min_latency = attribute;
        }
        break;
    }
    default:
        break;
    }
}

sdp_t* sdp_init(const char* sdpdata, int sdpdatalen)
{
    if (!sdpdata || sdpdatalen < 0)
        return NULL;
    /* Zeroed memory makes each field start as null, which parse_line relies on to tell the first
       rtpmap and fmtp. */
    sdp_t* sdp = calloc(1, sizeof(sdp_t));
    if (!sdp)
        return NULL;
    sdp->data = malloc((size_t)sdpdatalen + 1);
    if (!sdp->data) {
        free(sdp);
        return NULL;
    }
    memcpy(sdp->data, sdpdata, (size_t)sdpdatalen);
    sdp->data[sdpdatalen] = '\0';

    /* Only lines ended by LF count; a zero byte inside the text ends a line's value early. */
    char* cursor = sdp->data;
    char* const end = sdp->data + sdpdatalen;
    while (cursor < end) {
        /* memchr is bounded by length and passes over zero bytes, so lines behind one are still
           found. */
        char* lf = memchr(cursor, '\n', (size_t)(end - cursor));
        if (!lf)
            break;
        *lf = '\0';
        /* The first test keeps lf[-1] inside the current line; with an empty first line it would
           lie before the buffer. */
        if (lf > cursor && lf[-1] == '\r')
            lf[-1] = '\0';
        parse_line(sdp, cursor);
        cursor = lf + 1;
    }
    return sdp;
}

void sdp_destroy(sdp_t* sdp)
{
    if (!sdp)
        return;
    free(sdp->data);
    free(sdp);
}

/* A null result means the line was absent; a null object stops at the assert in builds that keep
   asserts. */
#define GETTER(field)                                                                                  \
    const char* sdp_get_##field(sdp_t* sdp)                                                            \
    {                                                                                                  \
        assert(sdp);                                                                                   \
        return sdp->field;                                                                             \
    }
GETTER(version)
GETTER(origin)
GETTER(session)
GETTER(connection)
GETTER(time)
GETTER(media)
GETTER(rtpmap)
GETTER(fmtp)
GETTER(rsaaeskey)
GETTER(aesiv)
GETTER(min_latency)
GETTER(fpaeskey)
