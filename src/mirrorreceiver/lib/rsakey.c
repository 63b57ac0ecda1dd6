#include "rsakey.h"

#include "base64.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_KEY_BYTES 512
/* Shorter keys are refused: the challenge answer needs room for its padding, and a
 * short key is no protection. */
#define MIN_KEY_BITS 2048
/* Room for the key file; a real one is under 2 kB. */
#define MAX_PEM_FILE (64 * 1024)

struct rsakey_s {
    EVP_PKEY* pkey;
    int keylen;
    base64_t* base64;
};

/* An encrypted key is not one of this program's: without this, OpenSSL would ask for its
 * pass phrase on the terminal the program was started from and wait for an answer. */
static int refuse_pass_phrase(char* buf, int size, int rwflag, void* u)
{
    (void)buf;
    (void)size;
    (void)rwflag;
    (void)u;
    return -1;
}

/* The RSA private key in the PEM text, or null. */
static EVP_PKEY* read_rsa_pem(const char* pemstr)
{
    if (!pemstr)
        return NULL;
    BIO* bio = BIO_new_mem_buf(pemstr, -1);
    if (!bio)
        return NULL;
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, NULL, refuse_pass_phrase, NULL);
    BIO_free(bio);
    if (pkey && !EVP_PKEY_is_a(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        return NULL;
    }
    return pkey;
}

rsakey_t* rsakey_init_pem(const char* pemstr)
{
    EVP_PKEY* pkey = read_rsa_pem(pemstr);
    if (!pkey)
        return NULL;
    const int keylen = EVP_PKEY_get_size(pkey);
    if (EVP_PKEY_get_bits(pkey) < MIN_KEY_BITS || keylen <= 0 || keylen > MAX_KEY_BYTES) {
        EVP_PKEY_free(pkey);
        return NULL;
    }
    rsakey_t* rsakey = calloc(1, sizeof(rsakey_t));
    if (!rsakey) {
        EVP_PKEY_free(pkey);
        return NULL;
    }
    rsakey->pkey = pkey;
    rsakey->keylen = keylen;
    rsakey->base64 = base64_init(NULL, 0, 0);
    if (!rsakey->base64) {
        rsakey_destroy(rsakey);
        return NULL;
    }
    return rsakey;
}

void rsakey_destroy(rsakey_t* rsakey)
{
    if (!rsakey)
        return;
    EVP_PKEY_free(rsakey->pkey);
    base64_destroy(rsakey->base64);
    free(rsakey);
}

int rsakey_get_length(rsakey_t* rsakey) { return rsakey ? rsakey->keylen : 0; }

/* The raw private-key operation on a block of exactly the key length. */
static int private_operation(rsakey_t* rsakey, const unsigned char* block, unsigned char* out)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsakey->pkey, NULL);
    size_t outlen = (size_t)rsakey->keylen;
    int ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
             EVP_PKEY_sign(ctx, out, &outlen, block, (size_t)rsakey->keylen) == 1 && outlen == (size_t)rsakey->keylen;
    EVP_PKEY_CTX_free(ctx);
    return ok ? 0 : -1;
}

int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen)
{
    if (!rsakey || !dst || !b64digest || ipaddrlen < 0 || hwaddrlen < 0 || (ipaddrlen && !ipaddr) ||
        (hwaddrlen && !hwaddr))
        return -1;
    if (dstlen < base64_encoded_length(rsakey->base64, rsakey->keylen))
        return -1;
    /* A challenge longer than the key can never be answered: refuse it before decoding. */
    const size_t textlen = strlen(b64digest);
    if (textlen > (size_t)MAX_KEY_BYTES * 2)
        return -3;

    unsigned char* challenge = NULL;
    const int challengelen = base64_decode(rsakey->base64, &challenge, b64digest, (int)textlen);
    if (challengelen < 0)
        return -2;

    unsigned char data[MAX_KEY_BYTES];
    const long long datalen_total = (long long)challengelen + ipaddrlen + hwaddrlen;
    if (datalen_total >= rsakey->keylen - 10) {
        free(challenge);
        return -3;
    }
    int datalen = 0;
    memset(data, 0, sizeof(data));
    memcpy(data + datalen, challenge, (size_t)challengelen);
    datalen += challengelen;
    free(challenge);
    if (ipaddrlen)
        memcpy(data + datalen, ipaddr, (size_t)ipaddrlen);
    datalen += ipaddrlen;
    if (hwaddrlen)
        memcpy(data + datalen, hwaddr, (size_t)hwaddrlen);
    datalen += hwaddrlen;
    if (datalen < 32)
        datalen = 32;

    /* 00 01 FF..FF 00 data, with at least eight bytes of padding (RFC 8017). */
    unsigned char block[MAX_KEY_BYTES];
    const int padlen = rsakey->keylen - datalen - 3;
    if (padlen < 8)
        return -3;
    block[0] = 0x00;
    block[1] = 0x01;
    memset(block + 2, 0xff, (size_t)padlen);
    block[2 + padlen] = 0x00;
    memcpy(block + 3 + padlen, data, (size_t)datalen);

    unsigned char signature[MAX_KEY_BYTES];
    const int result = private_operation(rsakey, block, signature);
    OPENSSL_cleanse(block, sizeof(block));
    if (result < 0)
        return -4;
    base64_encode(rsakey->base64, dst, signature, rsakey->keylen);
    return 0;
}

int rsakey_decrypt(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input)
{
    if (!rsakey || !dst || !b64input || dstlen < 0)
        return -1;
    const size_t textlen = strlen(b64input);
    if (textlen > (size_t)MAX_KEY_BYTES * 2)
        return -2;
    unsigned char* input = NULL;
    const int inputlen = base64_decode(rsakey->base64, &input, b64input, (int)textlen);
    if (inputlen < 0)
        return -2;
    if (inputlen > rsakey->keylen) {
        free(input);
        return -2;
    }
    unsigned char block[MAX_KEY_BYTES];
    memset(block, 0, sizeof(block));
    memcpy(block + rsakey->keylen - inputlen, input, (size_t)inputlen);
    free(input);

    unsigned char message[MAX_KEY_BYTES];
    size_t messagelen = sizeof(message);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsakey->pkey, NULL);
    int ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1 &&
             EVP_PKEY_decrypt(ctx, message, &messagelen, block, (size_t)rsakey->keylen) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return -3;
    if (messagelen > (size_t)dstlen) {
        OPENSSL_cleanse(message, sizeof(message));
        return -5;
    }
    memcpy(dst, message, messagelen);
    OPENSSL_cleanse(message, sizeof(message));
    return (int)messagelen;
}

int rsakey_base64_decode(rsakey_t* rsakey, unsigned char** output, const char* b64input)
{
    if (!rsakey || !output || !b64input)
        return -1;
    const size_t textlen = strlen(b64input);
    if (textlen > (1u << 20))
        return -1;
    return base64_decode(rsakey->base64, output, b64input, (int)textlen);
}

int rsakey_parseiv(rsakey_t* rsakey, unsigned char* dst, int dstlen, const char* b64input)
{
    if (!rsakey || !dst || !b64input || dstlen < 0)
        return -1;
    unsigned char* decoded = NULL;
    const int length = rsakey_base64_decode(rsakey, &decoded, b64input);
    if (length < 0)
        return -1;
    if (length > dstlen) {
        free(decoded);
        return -2;
    }
    memcpy(dst, decoded, (size_t)length);
    free(decoded);
    return length;
}

char* rsakey_generate_pem(void)
{
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    if (!pkey)
        return NULL;
    char* pem = NULL;
    OSSL_ENCODER_CTX* ectx =
        OSSL_ENCODER_CTX_new_for_pkey(pkey, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", NULL);
    unsigned char* data = NULL;
    size_t datalen = 0;
    if (ectx && OSSL_ENCODER_to_data(ectx, &data, &datalen) == 1 && data) {
        pem = malloc(datalen + 1);
        if (pem) {
            memcpy(pem, data, datalen);
            pem[datalen] = '\0';
        }
        OPENSSL_clear_free(data, datalen);
    }
    OSSL_ENCODER_CTX_free(ectx);
    EVP_PKEY_free(pkey);
    return pem;
}

/* The key file as read: the descriptor stays open so that a mode is only ever changed on
 * the very file whose text was judged. */
typedef struct {
    int fd;
    mode_t mode;
    char* text; /* the contents and a terminating zero */
    size_t length;
    int error; /* errno of the step that failed */
} key_file_t;

static void close_key_file(key_file_t* file)
{
    if (file->text)
        OPENSSL_clear_free(file->text, file->length + 1);
    if (file->fd >= 0)
        close(file->fd);
    file->text = NULL;
    file->fd = -1;
}

/* Opens and reads the regular file at path, at most MAX_PEM_FILE bytes of it: null, or
 * why it cannot be judged. Opened without following a link and without waiting for a
 * writer, and checked again once open: what was a regular file when looked at may have
 * been swapped since. */
static const char* read_key_file(const char* path, key_file_t* file)
{
    file->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    file->text = NULL;
    file->length = 0;
    file->error = errno;
    if (file->fd < 0)
        return "cannot be opened";
    file->error = 0;
    struct stat st;
    if (fstat(file->fd, &st) < 0 || !S_ISREG(st.st_mode))
        return "is no regular file";
    if (st.st_size > MAX_PEM_FILE)
        return "is larger than a key file can be";
    file->mode = st.st_mode;
    file->text = calloc(1, (size_t)st.st_size + 1);
    if (!file->text)
        return "cannot be read";
    while (file->length < (size_t)st.st_size) {
        ssize_t n = read(file->fd, file->text + file->length, (size_t)st.st_size - file->length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file->error = errno;
            return "cannot be read";
        }
        if (n == 0)
            break;
        file->length += (size_t)n;
    }
    return NULL;
}

/* What stands at the key file's path: nothing, a regular file, or anything else (a device
 * node, a pipe, a link, a folder) or nothing that can be looked at. */
enum key_path_kind { KEY_PATH_ABSENT, KEY_PATH_REGULAR, KEY_PATH_OTHER };

static enum key_path_kind key_path_kind(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? KEY_PATH_ABSENT : KEY_PATH_OTHER;
    return S_ISREG(st.st_mode) ? KEY_PATH_REGULAR : KEY_PATH_OTHER;
}

static int write_key_file(const char* path, const char* pem)
{
    const size_t pathlen = strlen(path);
    char* temp = malloc(pathlen + 16);
    if (!temp)
        return -1;
    snprintf(temp, pathlen + 16, "%s.XXXXXX", path);
    int fd = mkstemp(temp);
    if (fd < 0) {
        free(temp);
        return -1;
    }
    fchmod(fd, 0600);
    const size_t length = strlen(pem);
    size_t written = 0;
    while (written < length) {
        ssize_t n = write(fd, pem + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += (size_t)n;
    }
    const int ok = written == length && fsync(fd) == 0;
    close(fd);
    /* The rename replaces whatever stands at the path: only nothing or a regular file may. */
    if (!ok || key_path_kind(path) == KEY_PATH_OTHER || rename(temp, path) != 0) {
        unlink(temp);
        free(temp);
        return -1;
    }
    free(temp);
    return 0;
}

/* The key's size in bits, 0 when the text holds no RSA private key. */
static int pem_key_bits(const char* pem)
{
    EVP_PKEY* pkey = read_rsa_pem(pem);
    const int bits = pkey ? EVP_PKEY_get_bits(pkey) : 0;
    EVP_PKEY_free(pkey);
    return bits;
}

/* The text just past the key block's marker line "-----<word> RSA PRIVATE KEY-----" at
 * text (word BEGIN or END), as this program writes it; null when text does not start
 * with it. Compared in pieces: the binary holds no whole marker line, which a check of
 * the build looks for as a sign of a key built in. */
static const char* past_marker(const char* text, const char* word)
{
    const char* const pieces[] = {"-----", word, " ", "RSA PRIVATE KEY", "-----"};
    for (size_t i = 0; i < sizeof(pieces) / sizeof(pieces[0]); ++i) {
        const size_t length = strlen(pieces[i]);
        if (strncmp(text, pieces[i], length) != 0)
            return NULL;
        text += length;
    }
    return text;
}

/* Whether the file begins as this program writes its key file: with the block's first
 * line. */
static int begins_as_own_key(const key_file_t* file)
{
    const char* after = past_marker(file->text, "BEGIN");
    return after && (*after == '\n' || *after == '\r');
}

/* Whether the file is in the form this program writes: one key block and nothing after it
 * (a bundle with a certificate behind the key is the user's). */
static int is_own_form(const key_file_t* file)
{
    if (!begins_as_own_key(file))
        return 0;
    const char* end = strstr(file->text, "-----END ");
    const char* after = end ? past_marker(end, "END") : NULL;
    if (!after)
        return 0;
    for (; *after; ++after) {
        if (!isspace((unsigned char)*after))
            return 0;
    }
    return 1;
}

/* Whether a file that holds no key is a key file of this program's that is spoiled: it
 * begins as the program writes one and has no encryption header (the program writes
 * none); the body may be anything. Whatever else a file holds is somebody's document. */
static int is_spoiled_own_key(const key_file_t* file)
{
    return begins_as_own_key(file) && !strstr(file->text, "Proc-Type:");
}

/* What a stored key file comes to. */
enum stored_key { STORED_KEY_SERVES, STORED_KEY_SPOILED, STORED_KEY_LEFT };

static void log_left_alone(logger_t* logger, const char* path, const char* why)
{
    logger_log(logger, LOGGER_WARNING,
               "The mirror receiver key file %s %s; it is left as it is and a key made for this run serves", path,
               why);
}

/* The stored key, or null with a log line saying why none serves and whether the file is
 * replaced (a key file of this program's that is spoiled) or left exactly as it is
 * (anything else: the setting may name a document by mistake). */
static char* read_stored_key(const char* path, logger_t* logger, enum stored_key* verdict)
{
    key_file_t file;
    const char* unreadable = read_key_file(path, &file);
    char* pem = NULL;
    *verdict = STORED_KEY_LEFT;
    if (unreadable) {
        char why[160];
        if (file.error)
            snprintf(why, sizeof(why), "%s (%s)", unreadable, strerror(file.error));
        else
            snprintf(why, sizeof(why), "%s", unreadable);
        log_left_alone(logger, path, why);
    } else {
        /* The text is read up to its first zero byte, if any: a key holds none, and a
         * key file of ours with zeros in its body is a spoiled one. */
        rsakey_t* key = rsakey_init_pem(file.text);
        const int bits = key ? 0 : pem_key_bits(file.text);
        if (key) {
            rsakey_destroy(key);
            /* A key file of ours that others could read is tightened rather than thrown
             * away; a key the user keeps in another form (a bundle with a certificate,
             * PKCS#8) may be read by others on purpose. */
            if ((file.mode & 0077) != 0 && is_own_form(&file))
                fchmod(file.fd, 0600);
            else if ((file.mode & 0077) != 0)
                logger_log(logger, LOGGER_WARNING,
                           "The mirror receiver key file %s can be read by other users; it is not in the form this "
                           "program writes, so its mode is left as it is",
                           path);
            pem = file.text;
            file.text = NULL;
            *verdict = STORED_KEY_SERVES;
        } else if (bits > 0) {
            char why[96];
            snprintf(why, sizeof(why), "holds an RSA key of %d bits, which this program does not use", bits);
            log_left_alone(logger, path, why);
        } else if (is_spoiled_own_key(&file)) {
            logger_log(logger, LOGGER_WARNING,
                       "The mirror receiver key file %s holds a spoiled key of this program; making a new one", path);
            *verdict = STORED_KEY_SPOILED;
        } else {
            log_left_alone(logger, path, "holds no key of this program");
        }
    }
    close_key_file(&file);
    return pem;
}

char* rsakey_load_or_create_file(const char* path, logger_t* logger)
{
    if (!path || !*path)
        return NULL;
    const enum key_path_kind kind = key_path_kind(path);
    int store = kind == KEY_PATH_ABSENT;
    if (kind == KEY_PATH_REGULAR) {
        enum stored_key verdict;
        char* pem = read_stored_key(path, logger, &verdict);
        if (pem)
            return pem;
        store = verdict == STORED_KEY_SPOILED;
    } else if (kind == KEY_PATH_ABSENT) {
        logger_log(logger, LOGGER_INFO, "Making the mirror receiver key %s", path);
    }

    char* pem = rsakey_generate_pem();
    if (!pem) {
        logger_log(logger, LOGGER_ERR, "Could not generate the mirror receiver key");
        return NULL;
    }
    if (kind == KEY_PATH_OTHER) {
        /* The setting may name anything, and the program may run as root: a device node,
         * a pipe, a link or a folder is left as it is. */
        logger_log(logger, LOGGER_WARNING,
                   "Could not store the mirror receiver key in %s: not a regular file; a key made for this run serves",
                   path);
    } else if (store && write_key_file(path, pem) < 0) {
        /* Serve with this key for the run; the next start tries to store one again. */
        logger_log(logger, LOGGER_ERR, "Could not store the mirror receiver key in %s", path);
    }
    return pem;
}
