#ifndef MSR_UTILS_H
#define MSR_UTILS_H

/* Text helpers and the clock of the mirror stream receiver. No state; any thread. */

#ifdef __cplusplus
extern "C" {
#endif

/* The text up to the first occurrence of the whole delimiter, which is overwritten with
 * a zero; *stringp moves behind it, or becomes null when it does not occur. */
char* utils_strsep(char** stringp, const char* delim);
/* The file size with *out a new zero-terminated copy; -1 cannot open, -2 no memory,
 * -3 short read. */
int utils_read_file(char** out, const char* path);
int utils_hwaddr_plain(char* str, int strlen, const char* hwaddr, int hwaddrlen);
int utils_hwaddr_colons(char* str, int strlen, const char* hwaddr, int hwaddrlen);

/* Milliseconds of the monotonic clock: the one time base of the idle time-out and of the
 * times at which stream and sound data arrive. */
long long utils_monotonic_ms(void);

/* Log-position helpers for the parse-error line. */
int lastIndexOf(const char* text, const char* pattern);
int indexOf_shift(const char* text, const char* pattern, int from);
/* -1 without a URL, else the last position of "rtsp://" in its lower-cased first 1023
 * characters, or -1. */
int URL_CHECK_FAILED(const char* url);

#ifdef __cplusplus
}
#endif

#endif
