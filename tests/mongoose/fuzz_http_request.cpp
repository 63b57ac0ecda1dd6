// Fuzz target: one connection's request, from the head parser to the reply, through
// process_new_connection on a socket pair. The first input byte picks the offer (bit 0:
// a digest password file beside the offered file); every "$F" in the rest stands for the
// offered file's path, so that inputs reach the file reply, ranges and dates.
#include "mongoose_internal.h"
#include "offered_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

ServerContext* ctx = nullptr;
std::string dir;
std::string plainFile;
std::string guardedFile;

void writeFile(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "w");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

void removeFiles()
{
    remove(plainFile.c_str());
    remove(guardedFile.c_str());
    remove((dir + "/guarded/.htpasswd").c_str());
    rmdir((dir + "/plain").c_str());
    rmdir((dir + "/guarded").c_str());
    rmdir(dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The trace and the error log would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    ctx = mg_start();
    ctx->error_log = fopen("/dev/null", "w");
    mg_set_option(ctx, "root", "");
    mg_set_option(ctx, "idle_time", "1");

    char tmpl[] = "/tmp/tvc-fuzz-http-XXXXXX";
    dir = mkdtemp(tmpl);
    mkdir((dir + "/plain").c_str(), 0700);
    mkdir((dir + "/guarded").c_str(), 0700);
    plainFile = dir + "/plain/Talk.pdf";
    guardedFile = dir + "/guarded/Talk.pdf";
    std::string content(1000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 13);
    writeFile(plainFile, content);
    writeFile(guardedFile, content);
    char ha1[33];
    mg_md5(ha1, "user", ":", MG_DEFAULT_AUTH_REALM, ":", "pw", nullptr);
    writeFile(dir + "/guarded/.htpasswd", std::string("user:") + MG_DEFAULT_AUTH_REALM + ":" + ha1 + "\n");
    atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const std::string& offered = (data[0] & 1) ? guardedFile : plainFile;
    offer_file(offered.c_str(), "127.0.0.1");
    std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at = 0; (at = request.find("$F", at)) != std::string::npos; at += offered.size())
        request.replace(at, 2, offered);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    const int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (write(sv[0], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        abort();
    shutdown(sv[0], SHUT_WR);

    ServerConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.ctx = ctx;
    conn.client.sock = sv[1];
    conn.client.rsa.sin.sin_family = AF_INET;
    conn.client.rsa.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    process_new_connection(&conn);
    close_connection(&conn);

    char buf[65536];
    while (read(sv[0], buf, sizeof buf) > 0) {
    }
    close(sv[0]);
    return 0;
}
