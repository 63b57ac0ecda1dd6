#ifndef DESKTOP_DEVICE_H
#define DESKTOP_DEVICE_H

#include <QString>

// One receiver as discovery found it or the history remembers it. A plain value: copies
// carry all seven fields. Lists of these travel between threads on the heap; whoever
// receives such a list frees it.
class desktop_device
{
public:
    QString name; // the receiver's display name
    QString ip;   // its IPv4 address, dotted text
    QString sn;   // its feature word, hexadecimal text (see readFeatureWord in common.h)
    QString time; // when a remembered connection was made, "yyyy.MM.dd hh:mm:ss"
    // Spare; nothing sets or reads them.
    int spare1 = 0;
    int spare2 = 0;
    int spare3 = 0;
};

#endif // DESKTOP_DEVICE_H
