#ifndef OFFERED_FILE_H
#define OFFERED_FILE_H

// The file on offer and the one receiver allowed to fetch it, shared between the thread
// that offers (the GUI thread) and the file server's threads.
//
// The path and the peer are replaced together under one lock, and the server's threads
// take a copy of both under the same lock, so a request sees either the old offer or the
// new one, never a mix or a half-written path.

#include <cstddef>
#include <cstdint>

enum { OFFERED_FILE_PATH_SIZE = 2048 };

struct OfferedFile {
    char path[OFFERED_FILE_PATH_SIZE]; // UTF-8, zero-terminated; empty when nothing is offered
    uint32_t peer;                     // IPv4 in host byte order; 0 when nobody may fetch
};

// Offers the file at the absolute local path (UTF-8, at most 2047 bytes) to the receiver
// at peer_ipv4 (dotted IPv4 text). False, and the previous offer kept, when the path is
// too long (it is never cut short) or the address is not an IPv4 address. Any thread.
bool offer_file(const char* path, const char* peer_ipv4);

// Withdraws the offer: nobody may fetch anything until the next offer_file. Any thread.
void clear_offered_file();

// A copy of the current offer. Any thread.
OfferedFile offered_file_snapshot();

// Whether ip (host byte order) is the receiver of the current offer. Any thread.
bool offered_file_peer_is(uint32_t ip);

#endif // OFFERED_FILE_H
