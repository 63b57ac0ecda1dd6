#ifndef MSR_DIGEST_H
#define MSR_DIGEST_H

/* HTTP Digest authentication (RFC 2617 without "qop", the form RFC 7616 keeps for MD5).
 * No state; any thread. */

#ifdef __cplusplus
extern "C" {
#endif

/* 32 lower-case hexadecimal characters, no terminating zero. */
void digest_md5_to_hex(const unsigned char* md5buf, char* md5hex);
/* `response` holds 33 bytes. */
void digest_get_response(const char* username, const char* realm, const char* password, const char* nonce,
                         const char* method, const char* uri, char* response);
/* Clears `size` bytes and writes at most size - 1 characters of a fresh nonce. */
void digest_generate_nonce(char* result, int resultlen);
/* 1 when the "Authorization" value answers the nonce for this password, else 0. */
int digest_is_valid(const char* our_realm, const char* password, const char* our_nonce, const char* method,
                    const char* our_uri, const char* authorization);

#ifdef __cplusplus
}
#endif

#endif
