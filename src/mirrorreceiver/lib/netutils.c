/*
 * Opens bound sockets, and turns numeric address text into a socket address and a socket address
 * into its raw bytes. Nothing is kept between calls, so netutils_init and netutils_cleanup have
 * nothing to do. The port argument works both ways: it carries the wanted port in and the bound
 * one out.
 */
#include "netutils.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

int netutils_init(void) { return 0; }

void netutils_cleanup(void) {}

int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp)
{
    if (!port)
        return -1;
    const int family = use_ipv6 ? AF_INET6 : AF_INET;
    /* Close-on-exec is set as the socket is made, so no program started from another thread can
       inherit it. */
    const int type = (use_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    int fd = socket(family, type, use_udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (fd < 0)
        return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0)
        goto fail;

    struct sockaddr_storage address;
    socklen_t length;
    memset(&address, 0, sizeof(address));
    if (use_ipv6) {
        struct sockaddr_in6* sin6 = (struct sockaddr_in6*)&address;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(*port);
        length = sizeof(*sin6);
    } else {
        struct sockaddr_in* sin = (struct sockaddr_in*)&address;
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(*port);
        length = sizeof(*sin);
    }
    if (bind(fd, (struct sockaddr*)&address, length) < 0)
        goto fail;
    /* bind used the length of one family's structure; getsockname needs the full room here. With
       port 0 the chosen number is known only after this call. */
    length = sizeof(address);
    if (getsockname(fd, (struct sockaddr*)&address, &length) < 0)
        goto fail;
    *port = use_ipv6 ? ntohs(((struct sockaddr_in6*)&address)->sin6_port)
                     : ntohs(((struct sockaddr_in*)&address)->sin_port);
    return fd;

fail:
    close(fd);
    return -1;
}

unsigned char* netutils_get_address(void* sockaddr, int* length)
{
    /* An IPv4-mapped IPv6 address is these 12 bytes followed by the four IPv4 bytes, so a peer
       gives the same 4-byte result over either socket family. */
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    struct sockaddr* address = sockaddr;
    if (length)
        *length = 0;
    if (!address || !length)
        return NULL;
    if (address->sa_family == AF_INET) {
        *length = 4;
        return (unsigned char*)&((struct sockaddr_in*)address)->sin_addr;
    }
    if (address->sa_family == AF_INET6) {
        unsigned char* bytes = ((struct sockaddr_in6*)address)->sin6_addr.s6_addr;
        if (memcmp(bytes, mapped_prefix, sizeof(mapped_prefix)) == 0) {
            *length = 4;
            /* Points into the caller's structure: valid only as long as that is, and not to be
               freed. */
            return bytes + 12;
        }
        *length = 16;
        return bytes;
    }
    return NULL;
}

int netutils_parse_address(int family, const char* src, void* dst, int dstlen)
{
    if (family != AF_INET && family != AF_INET6)
        return -1;
    if (!src || !dst || dstlen <= 0)
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    /* AI_NUMERICHOST keeps getaddrinfo from looking up names, so a host name fails at once instead
       of waiting on the network. */
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    struct addrinfo* result = NULL;
    if (getaddrinfo(src, NULL, &hints, &result) != 0)
        return -1;
    int copied = -1;
    for (struct addrinfo* it = result; it; it = it->ai_next) {
        /* What is copied is the whole socket address, not the bare address bytes, so dstlen must
           cover a sockaddr_in or sockaddr_in6. */
        if (it->ai_family == family && (int)it->ai_addrlen <= dstlen) {
            memcpy(dst, it->ai_addr, it->ai_addrlen);
            copied = (int)it->ai_addrlen;
            break;
        }
    }
    freeaddrinfo(result);
    return copied;
}
