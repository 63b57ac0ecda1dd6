#ifndef RUNTIMECONFIG_H
#define RUNTIMECONFIG_H

#include <QString>

// This PC's own address facts, asked of the "ip" tool each time. No state: make one on the
// stack where needed. Each call blocks the calling thread until "ip" has answered.
class RuntimeConfig
{
public:
    // The destination asked about in "ip route get": any public address will do, no
    // traffic is sent to it; the answer's source address is this PC's address.
    static const char routingProbeAddress[];
    // Both facts read this when they cannot be found.
    static const char unknown[];

    // This PC's IPv4 address, or "UNKNOWN IP".
    QString ipAddress() const;
    // The first Ethernet-type link's MAC address as "ip" prints it ("aa:bb:..."), or
    // "UNKNOWN IP".
    QString macAddress() const;
    QString hostName() const;

    // The readers of the two "ip" answers, without running it.
    static QString ipAddressFromRoute(const QString& routeOutput);
    static QString macAddressFromLinks(const QString& linkOutput);
};

#endif // RUNTIMECONFIG_H
