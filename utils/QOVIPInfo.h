// QOVIPInfo: a snapshot of the device's network interfaces of a recognised kind (type, running
// flag, hardware address, IPv4 and IPv6 addresses as numeric text). Plain value holder: each user
// makes its own, calls init and reads `interfaces`; any thread, no shared state.
#pragma once

#include <list>
#include <map>
#include <string>

struct udev;

class QOVIPInfo {
public:
    enum InterfaceType {
        TYPE_OTHER = 0, // never kept
        TYPE_ETHERNET = 1,
        TYPE_PPP = 2,
        TYPE_WLAN = 3,
        TYPE_WWAN = 4
    };

    struct IPAddress {
        std::string address;
        std::string netmask;
        std::string broadcast;
        std::string destination;
    };

    struct IpInterface {
        bool running = false;
        int type = TYPE_OTHER;
        std::string mac; // "xx:xx:xx:xx:xx:xx", empty when the hardware scan did not qualify it
        std::list<IPAddress> ipv4;
        std::list<IPAddress> ipv6;
    };

    QOVIPInfo();
    virtual ~QOVIPInfo();

    // Replaces `interfaces` with a fresh snapshot. Never throws; failures are logged and leave a
    // partial or empty map.
    virtual void init();

    // The kind of the named interface as udev and sysfs describe it; TYPE_OTHER when unknown.
    static int interfaceType(struct udev* udev, const std::string& name);

    std::map<std::string, IpInterface> interfaces;
};
