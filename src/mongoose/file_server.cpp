#include "file_server.h"

#include "mongoose.h"

#include <cstdio>

namespace {

const int kHighestPort = 65535;

} // namespace

bool fileServerStart(ServerContext** ctx, int* port_counter)
{
    if (*ctx != nullptr)
        return true;
    ServerContext* server = mg_start();
    if (server == nullptr)
        return false;
    mg_set_option(server, "root", "");
    // The "ports" option takes a port number's low 16 bits: past 65535 the search would
    // wrap round to a port nobody was told about.
    for (int port = *port_counter; port >= 0 && port <= kHighestPort; port++) {
        char text[16];
        snprintf(text, sizeof text, "%d", port);
        if (mg_set_option(server, "ports", text) != 0) {
            *port_counter = port;
            *ctx = server;
            return true;
        }
    }
    mg_stop(server);
    return false;
}

void fileServerErrorHandler(ServerConnection* conn, const RequestInfo*, void*)
{
    mg_write_format(conn, "%s", "HTTP/1.1 200 OK\r\n");
    mg_write_format(conn, "%s", "Content-Type: text/plain\r\n\r\n");
    mg_write_format(conn, "%s", "Oops. File not found! ");
    mg_write_format(conn, "%s", "This is a custom error handler.");
}
