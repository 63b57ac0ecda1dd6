#ifndef SERVERINFO_H
#define SERVERINFO_H

#include <QString>

// The main window's record of the receiver it is connected or connecting to. The four
// permission values are -1 until the receiver reports them over the control channel.
class ServerInfo
{
public:
    QString name;
    QString ip;
    // The code the user typed, kept only from the start of an attempt until the server
    // information is asked for: a pincode may be the receiver's password.
    QString pincode;
    int castState = -1;  // 0 none, 1 full screen and exclusive offered, 2 full screen, 3 exclusive
    int castMode = -1;   // 0 casting forbidden, 1 allowed, 2 request needed
    int mirrorMode = -1; // 0 watching forbidden, 1 allowed, 2 watch only, 3 request needed
    int multiScreen = -1;
    bool requestModel = false; // the receiver speaks the control channel
    bool supportTVMirror = false;

    // A new receiver starts with no permissions known: nothing of the previous one may
    // decide what this one allows.
    void resetPermissions()
    {
        castState = -1;
        castMode = -1;
        mirrorMode = -1;
        multiScreen = -1;
    }
};

#endif // SERVERINFO_H
