#ifndef MSR_BASE64_H
#define MSR_BASE64_H

/* Base64 (RFC 4648) with a selectable alphabet, optional padding and optional skipping
 * of white space. A codec is read-only after its first decode; one thread at a time. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct base64_s base64_t;

/* Null alphabet: the standard one. Null when the alphabet is not 64 characters long or
 * holds "\n", "\r" or "=". */
base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces);
/* Output size including the terminating zero. */
int base64_encoded_length(base64_t* base64, int srclen);
/* Returns the text length; `dst` must hold base64_encoded_length bytes. */
int base64_encode(base64_t* base64, char* dst, const unsigned char* src, int srclen);
/* The decoded length with a new buffer in *dst, or a negative error: -1 bad arguments,
 * -2 length 1 mod 4 without padding, -3 length not a multiple of 4, -4 no memory,
 * -5 character outside the alphabet, -6 misplaced "=", -7 length mismatch. */
int base64_decode(base64_t* base64, unsigned char** dst, const char* src, int srclen);
void base64_destroy(base64_t* base64);

#ifdef __cplusplus
}
#endif

#endif
