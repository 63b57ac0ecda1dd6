/*
 * Computes and checks HTTP Digest answers with MD5, and makes the nonces for them. A server hands
 * out a nonce from digest_generate_nonce, then gives the same nonce to digest_is_valid with the
 * client's "Authorization" value. That check takes the quoted fields apart, compares realm, nonce
 * and uri with the server's own, and recomputes the answer through digest_get_response. Nothing is
 * kept between calls, so the caller has to remember the nonce.
 */
#include "digest.h"

#include "utils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Hashes the strings as if they were joined, so that no buffer sized for user name, password or
   uri is needed. */
static void md5_parts(const char* const* parts, int count, unsigned char out[16])
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    memset(out, 0, 16);
    if (!ctx)
        return;
    if (EVP_DigestInit_ex(ctx, EVP_md5(), NULL) == 1) {
        for (int i = 0; i < count; i++)
            EVP_DigestUpdate(ctx, parts[i], strlen(parts[i]));
        EVP_DigestFinal_ex(ctx, out, &length);
    }
    EVP_MD_CTX_free(ctx);
}

void digest_md5_to_hex(const unsigned char* md5buf, char* md5hex)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        md5hex[2 * i] = hex[md5buf[i] >> 4];
        md5hex[2 * i + 1] = hex[md5buf[i] & 15];
    }
}

void digest_get_response(const char* username, const char* realm, const char* password, const char* nonce,
                         const char* method, const char* uri, char* response)
{
    unsigned char md5[16];
    /* 33 zeroed bytes: digest_md5_to_hex writes 32 characters and no end, and md5_parts takes the
       length with strlen. */
    char ha1[33] = {0};
    char ha2[33] = {0};

    const char* a1[] = {username, ":", realm, ":", password};
    md5_parts(a1, 5, md5);
    digest_md5_to_hex(md5, ha1);

    const char* a2[] = {method, ":", uri};
    md5_parts(a2, 3, md5);
    digest_md5_to_hex(md5, ha2);

    /* The outer hash runs over the hexadecimal text of the two inner ones, not over their 16 raw
       bytes. */
    const char* all[] = {ha1, ":", nonce, ":", ha2};
    md5_parts(all, 5, md5);
    digest_md5_to_hex(md5, response);
    response[32] = '\0';
}

void digest_generate_nonce(char* result, int resultlen)
{
    if (!result || resultlen <= 0)
        return;
    memset(result, 0, (size_t)resultlen);
    unsigned char seed[4];
    if (RAND_bytes(seed, sizeof(seed)) != 1) {
        const unsigned long t = (unsigned long)time(NULL) ^ (unsigned long)clock();
        memcpy(seed, &t, sizeof(seed));
    }
    unsigned char md5[16];
    unsigned int length = 0;
    EVP_Digest(seed, sizeof(seed), md5, &length, EVP_md5(), NULL);
    char hex[33] = {0};
    digest_md5_to_hex(md5, hex);
    /* One byte stays for the terminating zero set by memset: a size of 17 gives 16 characters, 33
       or more gives 32. */
    const int copy = resultlen - 1 < 32 ? resultlen - 1 : 32;
    memcpy(result, hex, (size_t)copy);
}

/* Cuts in place and returns a pointer into text, which need not be its start and so must not be
   freed. */
static char* trim(char* text)
{
    while (*text == ' ')
        text++;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    return text;
}

int digest_is_valid(const char* our_realm, const char* password, const char* our_nonce, const char* method,
                    const char* our_uri, const char* authorization)
{
    if (!our_realm || !password || !our_nonce || !method || !our_uri || !authorization)
        return 0;
    if (strncmp(authorization, "Digest", 6) != 0)
        return 0;
    char* copy = strdup(authorization + 6);
    if (!copy)
        return 0;
    const char *username = NULL, *realm = NULL, *nonce = NULL, *uri = NULL, *response = NULL;
    static const struct {
        const char* prefix;
        int slot;
    } keys[] = {{"username=\"", 0}, {"realm=\"", 1}, {"nonce=\"", 2}, {"uri=\"", 3}, {"response=\"", 4}};
    const char** slots[] = {&username, &realm, &nonce, &uri, &response};

    /* The found fields point into copy, so it is freed only after the comparison; cursor moves
       while copy keeps the start. */
    char* cursor = copy;
    char* part;
    while ((part = utils_strsep(&cursor, ",")) != NULL) {
        part = trim(part);
        size_t length = strlen(part);
        /* Fields without a closing quote, such as algorithm=MD5, are passed over. If a field comes
           twice, the later one counts. */
        if (length == 0 || part[length - 1] != '"')
            continue;
        part[length - 1] = '\0';
        for (size_t k = 0; k < sizeof(keys) / sizeof(keys[0]); k++) {
            const size_t prefix = strlen(keys[k].prefix);
            if (strncmp(part, keys[k].prefix, prefix) == 0)
                *slots[keys[k].slot] = part + prefix;
        }
    }
    int valid = 0;
    if (username && realm && nonce && uri && response && strcmp(realm, our_realm) == 0 &&
        strcmp(nonce, our_nonce) == 0 && strcmp(uri, our_uri) == 0) {
        char expected[33];
        digest_get_response(username, realm, password, nonce, method, uri, expected);
        /* Compared in constant time, so the answer cannot be found byte by byte. */
        valid = strlen(response) == 32 && CRYPTO_memcmp(expected, response, 32) == 0;
    }
    free(copy);
    return valid;
}
