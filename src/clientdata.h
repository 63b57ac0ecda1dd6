#ifndef CLIENTDATA_H
#define CLIENTDATA_H

#include <QString>

// One client device that shares the receiver, as the master-control list shows it.
// Copied by value; the list finds a device by its address.
struct ClientData
{
    QString name;
    QString ip;
    // 0 Android, 1 macOS, 2 dongle, 3 iOS, 4 macOS, 5 Windows, 6 Linux, anything else unknown.
    qint32 osType = 0;
    // Non-zero: the device holds master control.
    qint32 master = 0;
    bool fullscreen = false;
    bool mirroring = false;
    // Carried along with the record; nothing compares or shows it.
    bool extraFlag = false;
};

#endif // CLIENTDATA_H
