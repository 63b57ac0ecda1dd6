#ifndef FILE_SERVER_H
#define FILE_SERVER_H

// What the main window needs to start the file server for a file offer, without the
// window: the start with its port search, and its (unregistered) custom error page.

struct ServerContext;
struct ServerConnection;
struct RequestInfo;

// Starts the server when *ctx is null: mg_start, "root" set to "", then "ports" set to
// *port_counter, adding one after each port that cannot be opened, up to 65535. True when
// the server listens, *port_counter then holding its port; with *ctx already set it
// returns true at once. False when mg_start fails or no port up to 65535 can be opened:
// then *ctx is null (a half-started server is stopped) and *port_counter is as it was,
// so a later offer searches again. GUI thread.
bool fileServerStart(ServerContext** ctx, int* port_counter);

// A custom error page: "Oops. File not found!" as plain text. Never registered.
void fileServerErrorHandler(ServerConnection* conn, const RequestInfo* info, void* user_data);

#endif // FILE_SERVER_H
