/*
 * Turns bytes into Base64 text and back, with the alphabet, padding and white space handling taken
 * from a codec. The length, encode and decode functions first pass their codec through
 * codec_or_default, so a null codec means the standard alphabet without padding. Encoding reads
 * the alphabet directly; decoding needs the reverse table, which build_charmap fills at a codec's
 * first decode. The decoder works on a private copy of the text brought to whole groups of four,
 * and hands out a buffer only when the whole text was valid.
 */
#include "base64.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#define DEFAULT_CHARLIST "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
/* Letters map to 0..63, so 64 and 0x80 can mark "=" and foreign characters in the same byte table. */
#define PAD_VALUE 64
#define BAD_VALUE 0x80

struct base64_s {
    char charlist[65];
    unsigned char charmap[256];
    int charmap_init;
    int use_padding;
    int skip_spaces;
};

static base64_t default_base64 = {DEFAULT_CHARLIST, {0}, 0, 0, 0};

/* The result may point at local, so local must live as long as the codec is used. With a null
   codec the reverse table is therefore rebuilt at each decode. */
static base64_t* codec_or_default(base64_t* base64, base64_t* local)
{
    if (base64)
        return base64;
    /* The shared default is never written: its table is built in the caller's copy. */
    *local = default_base64;
    return local;
}

base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces)
{
    if (!charlist)
        charlist = DEFAULT_CHARLIST;
    if (strlen(charlist) != 64)
        return NULL;
    /* "=" cannot be a letter, because build_charmap gives its table entry to PAD_VALUE and the
       letter would be lost. */
    for (int i = 0; i < 64; i++) {
        if (charlist[i] == '\n' || charlist[i] == '\r' || charlist[i] == '=')
            return NULL;
    }
    base64_t* base64 = calloc(1, sizeof(base64_t));
    if (!base64)
        return NULL;
    memcpy(base64->charlist, charlist, 64);
    base64->charlist[64] = '\0';
    base64->use_padding = use_padding;
    base64->skip_spaces = skip_spaces;
    return base64;
}

void base64_destroy(base64_t* base64) { free(base64); }

/* For 4 bytes: with padding ((4 + 2) / 3) * 4 + 1 = 9, without it 4 + 2 + 1 = 7. */
int base64_encoded_length(base64_t* base64, int srclen)
{
    base64_t local;
    base64 = codec_or_default(base64, &local);
    if (srclen < 0)
        return -1;
    if (base64->use_padding)
        return ((srclen + 2) / 3) * 4 + 1;
    int length = (srclen / 3) * 4;
    if (srclen % 3 == 1)
        length += 2;
    else if (srclen % 3 == 2)
        length += 3;
    return length + 1;
}

int base64_encode(base64_t* base64, char* dst, const unsigned char* src, int srclen)
{
    base64_t local;
    base64 = codec_or_default(base64, &local);
    if (!dst || (!src && srclen > 0) || srclen < 0)
        return -1;
    const char* alphabet = base64->charlist;
    int out = 0;
    int i = 0;
    for (; i + 3 <= srclen; i += 3) {
        /* Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
           which gives 19, 22, 5, 46 and so "TWFu". */
        const unsigned v = ((unsigned)src[i] << 16) | ((unsigned)src[i + 1] << 8) | src[i + 2];
        dst[out++] = alphabet[(v >> 18) & 63];
        dst[out++] = alphabet[(v >> 12) & 63];
        dst[out++] = alphabet[(v >> 6) & 63];
        dst[out++] = alphabet[v & 63];
    }
    const int rest = srclen - i;
    /* The missing low bits count as zero: the single byte 0x4D gives indexes 19 and 16, "TQ", and
       "==" follows only in a padding codec. */
    if (rest == 1) {
        const unsigned v = (unsigned)src[i] << 16;
        dst[out++] = alphabet[(v >> 18) & 63];
        dst[out++] = alphabet[(v >> 12) & 63];
        if (base64->use_padding) {
            dst[out++] = '=';
            dst[out++] = '=';
        }
    } else if (rest == 2) {
        const unsigned v = ((unsigned)src[i] << 16) | ((unsigned)src[i + 1] << 8);
        dst[out++] = alphabet[(v >> 18) & 63];
        dst[out++] = alphabet[(v >> 12) & 63];
        dst[out++] = alphabet[(v >> 6) & 63];
        if (base64->use_padding)
            dst[out++] = '=';
    }
    dst[out] = '\0';
    return out;
}

static void build_charmap(base64_t* base64)
{
    if (base64->charmap_init)
        return;
    memset(base64->charmap, BAD_VALUE, sizeof(base64->charmap));
    for (int i = 0; i < 64; i++)
        base64->charmap[(unsigned char)base64->charlist[i]] = (unsigned char)i;
    base64->charmap['='] = PAD_VALUE;
    base64->charmap_init = 1;
}

/* On success the caller owns *dst and releases it with free. Empty text succeeds too: length 0,
   with a buffer of one byte that is not null. */
int base64_decode(base64_t* base64, unsigned char** dst, const char* src, int srclen)
{
    base64_t local;
    base64 = codec_or_default(base64, &local);
    if (!dst || !src || srclen < 0)
        return -1;
    *dst = NULL;
    /* Room for the text and up to two padding characters; bounded by the caller's int. */
    if (srclen > (1 << 28))
        return -1;
    char* text = malloc((size_t)srclen + 3);
    if (!text)
        return -4;
    int length = 0;
    for (int i = 0; i < srclen; i++) {
        if (base64->skip_spaces && isspace((unsigned char)src[i]))
            continue;
        text[length++] = src[i];
    }
    /* Without padding the "=" signs are filled in here, so that the loop below sees only whole
       groups. Text that already carries them has a length divisible by 4 and passes unchanged. */
    if (!base64->use_padding) {
        if (length % 4 == 1) {
            free(text);
            return -2;
        }
        if (length % 4 == 2) {
            text[length++] = '=';
            text[length++] = '=';
        } else if (length % 4 == 3) {
            text[length++] = '=';
        }
    }
    if (length % 4 != 0) {
        free(text);
        return -3;
    }
    /* Each trailing "=" stands for one byte less: "TQ==" gives 3 - 2 = 1. */
    int outlen = length / 4 * 3;
    if (length >= 1 && text[length - 1] == '=')
        outlen--;
    if (length >= 2 && text[length - 2] == '=')
        outlen--;
    unsigned char* out = malloc((size_t)outlen + 1);
    if (!out) {
        free(text);
        return -4;
    }
    build_charmap(base64);

    int written = 0;
    int error = 0;
    int ended = 0;
    for (int i = 0; i < length && !error; i += 4) {
        unsigned char v[4];
        for (int k = 0; k < 4; k++) {
            v[k] = base64->charmap[(unsigned char)text[i + k]];
            if (v[k] == BAD_VALUE)
                error = -5;
        }
        if (error)
            break;
        /* Padding may stand only in the last two places of a group, and a group after a padded one
           is refused. */
        if (ended || v[0] == PAD_VALUE || v[1] == PAD_VALUE) {
            error = -6;
            break;
        }
        /* Nothing may follow a group that ends early. */
        if (v[2] == PAD_VALUE && v[3] != PAD_VALUE) {
            error = -6;
            break;
        }
        const unsigned bits = ((unsigned)v[0] << 18) | ((unsigned)v[1] << 12) |
                              ((unsigned)(v[2] == PAD_VALUE ? 0 : v[2]) << 6) | (v[3] == PAD_VALUE ? 0 : v[3]);
        if (written >= outlen) {
            error = -7;
            break;
        }
        out[written++] = (unsigned char)(bits >> 16);
        /* "xx==" carries one byte and "xxx=" two, so the group stops here or after the second
           byte. */
        if (v[2] == PAD_VALUE) {
            ended = 1;
            continue;
        }
        if (written >= outlen) {
            error = -7;
            break;
        }
        out[written++] = (unsigned char)(bits >> 8);
        if (v[3] == PAD_VALUE) {
            ended = 1;
            continue;
        }
        if (written >= outlen) {
            error = -7;
            break;
        }
        out[written++] = (unsigned char)bits;
    }
    free(text);
    if (!error && written != outlen)
        error = -7;
    if (error) {
        free(out);
        return error;
    }
    *dst = out;
    return written;
}
