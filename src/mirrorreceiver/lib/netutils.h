#ifndef MSR_NETUTILS_H
#define MSR_NETUTILS_H

/* Socket set-up and address handling shared by the RTSP connection server and the RTP
 * audio session. No state; any thread. */

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

int netutils_init(void);
void netutils_cleanup(void);

/* A TCP (or, with use_udp, UDP) socket of the IPv4 (or IPv6) family with SO_REUSEADDR,
 * bound to the any-address and *port (0: the system chooses); the bound port is written
 * back. Returns the socket, or -1. */
int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp);

/* The address bytes inside a socket address: 4 for IPv4 and IPv4-mapped IPv6, 16 for
 * other IPv6; null and length 0 for any other family. */
unsigned char* netutils_get_address(void* sockaddr, int* length);

/* Resolves a numeric IPv4 or IPv6 text into `out`; returns the copied length or -1. */
int netutils_parse_address(int family, const char* src, void* dst, int dstlen);

#ifdef __cplusplus
}
#endif

#endif
