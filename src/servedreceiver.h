#ifndef SERVEDRECEIVER_H
#define SERVEDRECEIVER_H

#include <QString>

// The receiver that the mirror stream receiver serves (its screen stream, its sound): the
// one this PC is connected to, and nobody while it is connected to none. The main window
// sets it when a connection is made and clears it when the connection ends, however it
// ends; the servers' peer filter reads it, and each server closes the connections of a
// receiver no longer served at its next look (about once a second).
//
// Kept apart from the connection record (ConnectionInfo), which goes on naming the last
// receiver after a disconnect for the log and the error reports.
//
// Threads: serve and serveNone run on the GUI thread; isServed on any thread (lock-free,
// and usable until the process ends).
class ServedReceiver
{
public:
    // ip: the receiver's IPv4 address as text; anything else serves nobody.
    static void serve(const QString& ip);
    static void serveNone();
    // Whether the peer at ip (dotted IPv4 text, as the servers write a peer's address) is
    // the receiver served.
    static bool isServed(const char* ip);
};

#endif // SERVEDRECEIVER_H
