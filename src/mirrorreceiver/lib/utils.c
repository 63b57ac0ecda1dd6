/*
 * Small helpers for splitting and searching text, reading a file whole, printing hardware
 * addresses and measuring time. They share no state. The search functions return an index from the
 * start of the text, or -1, so 0 is a match.
 */
#include "utils.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The delimiter is matched as a whole string, not as a set of characters: "a, b" split by ", "
   gives "a", then "b", then null. The text is cut in place, so it must be writable. */
char* utils_strsep(char** stringp, const char* delim)
{
    if (!stringp || !*stringp || !delim)
        return NULL;
    char* token = *stringp;
    char* found = *delim ? strstr(token, delim) : NULL;
    if (!found) {
        *stringp = NULL;
        return token;
    }
    *found = '\0';
    *stringp = found + strlen(delim);
    return token;
}

int utils_read_file(char** out, const char* path)
{
    if (!out || !path)
        return -1;
    *out = NULL;
    FILE* file = fopen(path, "rb");
    if (!file)
        return -1;
    if (fseek(file, 0, SEEK_END) != 0) {
        fclose(file);
        return -1;
    }
    long size = ftell(file);
    /* The 16 MiB limit also keeps the size within the int that is returned. */
    if (size < 0 || size > (1L << 24)) {
        fclose(file);
        return -1;
    }
    rewind(file);
    char* buffer = malloc((size_t)size + 1);
    if (!buffer) {
        fclose(file);
        return -2;
    }
    size_t got = fread(buffer, 1, (size_t)size, file);
    fclose(file);
    if (got != (size_t)size) {
        free(buffer);
        return -3;
    }
    /* The added zero lets callers treat the contents as a string; it is not counted in the result.
       The caller frees the buffer. */
    buffer[size] = '\0';
    *out = buffer;
    return (int)size;
}

int utils_hwaddr_plain(char* str, int strlen_, const char* hwaddr, int hwaddrlen)
{
    /* Two digits a byte plus the zero: 6 bytes need room for 13, and 13 is returned, as the zero
       is counted. */
    if (!str || hwaddrlen < 0 || strlen_ <= hwaddrlen * 2)
        return -1;
    int j = 0;
    for (int i = 0; i < hwaddrlen; i++) {
        /* Without the cast, a negative char would be widened and print as eight digits, cut here
           to "FF". */
        snprintf(str + j, 3, "%02X", (unsigned char)hwaddr[i]);
        j += 2;
    }
    str[j] = '\0';
    return j + 1;
}

int utils_hwaddr_colons(char* str, int strlen_, const char* hwaddr, int hwaddrlen)
{
    /* Each byte takes two digits and either a colon or the final zero, so 6 bytes need 18. The
       last test leaves room for the zero when there are no bytes. */
    if (!str || hwaddrlen < 0 || strlen_ < hwaddrlen * 3 || strlen_ < 1)
        return -1;
    int j = 0;
    for (int i = 0; i < hwaddrlen; i++) {
        if (i > 0)
            str[j++] = ':';
        snprintf(str + j, 3, "%02x", (unsigned char)hwaddr[i]);
        j += 2;
    }
    str[j] = '\0';
    return hwaddrlen ? hwaddrlen * 3 : 1;
}

int indexOf_shift(const char* text, const char* pattern, int from)
{
    if (!text || !pattern || from < 0)
        return -1;
    const int tlen = (int)strlen(text);
    const int plen = (int)strlen(pattern);
    /* Keeps text + from within the string; from equal to the length is allowed and points at the
       final zero. */
    if (tlen < plen || tlen < from)
        return -1;
    const char* found = strstr(text + from, pattern);
    return found ? (int)(found - text) : -1;
}

int lastIndexOf(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return -1;
    const int tlen = (int)strlen(text);
    const int plen = (int)strlen(pattern);
    if (plen > tlen)
        return -1;
    /* Starts at the last place the pattern fits, so "ab" in "abab" gives 2. */
    for (int i = tlen - plen; i >= 0; i--) {
        if (memcmp(text + i, pattern, (size_t)plen) == 0)
            return i;
    }
    return -1;
}

int URL_CHECK_FAILED(const char* url)
{
    if (!url)
        return -1;
    char lowered[1024];
    size_t i = 0;
    /* Lowering a copy makes the search ignore case; only the first 1023 characters take part. */
    for (; url[i] && i < sizeof(lowered) - 1; i++)
        lowered[i] = (char)tolower((unsigned char)url[i]);
    lowered[i] = '\0';
    return lastIndexOf(lowered, "rtsp://");
}

long long utils_monotonic_ms(void)
{
    struct timespec ts;
    /* This clock does not jump when the system time is set, so differences between two readings
       are meaningful, not the value itself. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
