#ifndef CONNECTMESSAGE_H
#define CONNECTMESSAGE_H

// The short codes that the main window and the control channel (Messenger) exchange: one
// numbering for both directions. MainWindow::Send_connect_messages(short) carries
// commands into Messenger::Send_connect_messages(short); Messenger::Proces_connect_messages
// (short) carries results back. 9 is not used.
enum ConnectMessage : short {
    CAST_CONNECT_REQUEST = 0,    // the main window's own: create and start the channel
    CAST_CONNECT_SUCCESS = 1,    // first heartbeat reply of the connection
    CAST_CONNECT_FAIL = 2,       // the channel failed
    CAST_DIS_CONNECT = 3,        // disconnect (command), disconnected (result)
    CAST_ASK_CAST = 4,           // ask to cast (command), casting permitted (result)
    CAST_ASK_DISCAST = 5,        // stop casting
    CAST_GET_MODERATOR_LIST = 6, // ask for the moderator list (command only)
    MIRROR_STOP_CONNECT = 7,     // the receiver stopped the cast (the channel's own)
    CAST_ASK_MIRROR = 8,         // ask to watch the receiver's screen / watching permitted
    CAST_ASK_FULLSCREEN = 10,    // ask for full screen (command only)
    CAST_EXIT_FULLSCREEN = 11,   // leave full screen (command only)
    CAST_ASK_PLAYFILE = 12,      // ask to open a file on the receiver / opening permitted
    CAST_RESTART_MIRROR = 13,    // the main window's own: restart after a stream error
    CAST_MIRROR_SUCCESS = 14,    // the main window's own: the video stream is up
    CAST_ASK_EXCLUSIVE = 15,     // ask for exclusive casting (command only)
    CAST_EXIT_EXCLUSIVE = 16,    // leave exclusive casting (command only)
};

#endif // CONNECTMESSAGE_H
