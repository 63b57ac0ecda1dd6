#ifndef MSR_RSAKEY_H
#define MSR_RSAKEY_H

/* The receiver's RSA private key and its two uses: the answer to an RTSP challenge (a PKCS#1
 * type-1 block over challenge, local address and hardware address, RFC 8017) and the
 * decryption of an announced AES key (RSAES-OAEP with SHA-1). The key itself is made per
 * installation (rsakey_load_or_create_file) and never leaves this module except as the
 * PEM file.
 *
 * Threads: a key is read-only after rsakey_init_pem and may be used from any thread. */

#include "logger.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rsakey_s rsakey_t;

/* Null when the text holds no readable RSA private key, or one under 2048 bits. */
rsakey_t* rsakey_init_pem(const char* pemstr);
void rsakey_destroy(rsakey_t* rsakey);
/* Modulus length in bytes. */
int rsakey_get_length(rsakey_t* rsakey);

/* 0, or -1 output too small, -2 challenge not Base64, -3 challenge too long for the key,
 * -4 key operation failed. The answer is unpadded Base64. */
int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen);
/* The message length, or -1 bad arguments, -2 not Base64 or longer than the key,
 * -3 decryption failed, -5 message longer than dstlen. */
int rsakey_decrypt(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input);
/* The decoded length; -1 bad arguments or Base64, -2 longer than dstlen. */
int rsakey_parseiv(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input);
int rsakey_base64_decode(rsakey_t* rsakey, unsigned char** output, const char* b64input);

/* A new 2048-bit key as PKCS#1 PEM text (malloc'd), or null. */
char* rsakey_generate_pem(void);

/* The installation's key: reads the PEM file at `path` (at most 64 KiB of it). When
 * nothing is there, a new key is generated and written there with mode 0600; a stored key
 * that serves is used (its mode tightened to 0600 when others could read it and the file
 * is in the form this program writes; another form gets a log line instead). Only a
 * key file of this program's that is spoiled (it begins with the PKCS#1 block's first
 * line, as this program writes it, is not encrypted and holds no key) is replaced by a new
 * key. Anything else is left exactly as it is and a key made for this run serves: a file
 * that holds no key of this program (a document named by mistake, an empty file, a public
 * key, a certificate, a key of another kind or size, an encrypted key), a file that cannot
 * be read or is larger than a key file, and anything that is not a regular file (a device
 * node, a pipe, a symbolic link, a folder). Each case gets a log line, never the key.
 * Returns the PEM text (malloc'd), or null when no key could be made. A key that cannot be
 * stored still serves this run. */
char* rsakey_load_or_create_file(const char* path, logger_t* logger);

#ifdef __cplusplus
}
#endif

#endif
