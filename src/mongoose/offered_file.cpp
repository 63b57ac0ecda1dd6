/*
 * Keeps one offer, a path and its receiver's address, in a single static record behind one mutex.
 * Arguments are checked and converted before the lock is taken, so a refused call does not touch
 * the record.
 */
#include "offered_file.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex offered_file_lock;
// offered_file_path: the offered path, with the peer it is offered to.
OfferedFile offered_file_path_state = {{0}, 0};

} // namespace

bool offer_file(const char* path, const char* peer_ipv4)
{
    if (path == nullptr || peer_ipv4 == nullptr)
        return false;
    // The search stops at 2048 bytes; a path of 2047 still leaves room for its terminator.
    const size_t len = strnlen(path, OFFERED_FILE_PATH_SIZE);
    if (len >= OFFERED_FILE_PATH_SIZE)
        return false;
    in_addr addr;
    if (inet_pton(AF_INET, peer_ipv4, &addr) != 1 || addr.s_addr == 0)
        return false;
    std::lock_guard<std::mutex> guard(offered_file_lock);
    memcpy(offered_file_path_state.path, path, len);
    // Supplies the terminator and wipes what a longer previous path left behind.
    memset(offered_file_path_state.path + len, 0, OFFERED_FILE_PATH_SIZE - len);
    offered_file_path_state.peer = ntohl(addr.s_addr);
    return true;
}

void clear_offered_file()
{
    std::lock_guard<std::mutex> guard(offered_file_lock);
    memset(&offered_file_path_state, 0, sizeof offered_file_path_state);
}

OfferedFile offered_file_snapshot()
{
    std::lock_guard<std::mutex> guard(offered_file_lock);
    return offered_file_path_state;
}

bool offered_file_peer_is(uint32_t ip)
{
    std::lock_guard<std::mutex> guard(offered_file_lock);
    return offered_file_path_state.peer != 0 && offered_file_path_state.peer == ip;
}
