#ifndef FILE_BODY_H
#define FILE_BODY_H

// The body of a file reply: a run of bytes of an open file sent to the connection's
// socket. Runs on a worker thread.
//
// The bytes go from the page cache straight to the socket (splice through a pipe of the
// worker's, or sendfile), so the worker copies nothing; where the kernel cannot do that
// for the file, they are read and written in pieces instead.

#include <sys/types.h>

#include <cstdint>

struct ServerConnection;

// Moves bytes from a file to a socket, with the contract of sendfile(2); tests pass
// their own to make it refuse, stop short or be interrupted.
typedef ssize_t (*move_file_bytes_fn)(int out_fd, int in_fd, off_t* offset, size_t count);

// The mover the server uses: the contract of sendfile(2), done with splice(2) through a
// pipe of the calling thread's, 1 MiB at a time. sendfile goes through a pipe of 64 KiB,
// so for a large file this takes a sixteenth of the rounds through the kernel. Without a
// pipe (no descriptors left) it is sendfile itself.
ssize_t splice_file_bytes(int out_fd, int in_fd, off_t* offset, size_t count);

enum FileBodyEnd {
    BODY_COMPLETE,    // every byte asked for was sent
    BODY_FILE_SHRANK, // the file ended before them: it was cut while being sent
    BODY_PEER_GONE,   // the peer closed, or took nothing for the idle time
    BODY_FAILED,      // the file could not be read (error holds the system error)
};

struct FileBodyResult {
    FileBodyEnd end;
    int error;
};

// Sends length bytes of fd from offset to conn's socket. Bytes sent are added to
// conn->num_bytes_sent. The socket may be blocking (with its send time-out) or not: a
// send that would block waits for the socket, and the body ends when the peer has taken
// nothing for the server's idle time.
FileBodyResult send_file_body(ServerConnection* conn, int fd, uint64_t offset, uint64_t length,
                              move_file_bytes_fn move_bytes);

#endif // FILE_BODY_H
