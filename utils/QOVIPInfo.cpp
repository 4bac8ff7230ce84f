#include "utils/QOVIPInfo.h"

#include "utils/internal/UdevModule.h"
#include "utils/qovlog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils.ipinfo"));

QOVIPInfo::QOVIPInfo() = default;
QOVIPInfo::~QOVIPInfo() = default;

int QOVIPInfo::interfaceType(struct udev* udev, const std::string& name)
{
    std::string path = "/sys/class/net/" + name;
    struct udev_device* dev = qov::udev().udev_device_new_from_syspath(udev, path.c_str());
    if (!dev)
        return TYPE_OTHER;
    int type = TYPE_OTHER;
    const char* devtype = qov::udev().udev_device_get_devtype(dev);
    if (devtype && *devtype) {
        if (strcmp(devtype, "wlan") == 0)
            type = TYPE_WLAN;
        else if (strcmp(devtype, "wwan") == 0)
            type = TYPE_WWAN;
    } else {
        const char* t = qov::udev().udev_device_get_sysattr_value(dev, "type");
        if (t && strcmp(t, "1") == 0)
            type = TYPE_ETHERNET;
        else if (t && strcmp(t, "512") == 0)
            type = TYPE_PPP;
    }
    qov::udev().udev_device_unref(dev);
    return type;
}

namespace {

// Adds the interface of the request when its hardware address is a universal unicast Ethernet
// address and udev knows its kind.
void qualify(int sock, struct ifreq& req, struct udev* udev, std::map<std::string, QOVIPInfo::IpInterface>& map)
{
    if (ioctl(sock, SIOCGIFHWADDR, &req) < 0)
        return;
    if (req.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    if ((a[0] & 3) != 0)
        return;
    char name[IFNAMSIZ + 1];
    memcpy(name, req.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = 0;
    int type = QOVIPInfo::interfaceType(udev, name);
    if (type == QOVIPInfo::TYPE_OTHER)
        return;
    QOVIPInfo::IpInterface entry;
    entry.type = type;
    entry.mac = strfmt("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    map[name] = entry;
}

socklen_t addressLength(int family)
{
    return family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
}

std::string numericHost(const struct sockaddr* sa, int family)
{
    if (!sa)
        return std::string();
    char host[1025];
    if (getnameinfo(sa, addressLength(family), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return host;
}

} // namespace

void QOVIPInfo::init()
{
    interfaces.clear();
    struct udev* udev = qov::udev().udev_new();
    if (!udev) {
        QOVLOG_WARN(s_log, "udev_new() failed");
        return;
    }

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock >= 0) {
        struct ifreq reqs[16];
        memset(reqs, 0, sizeof reqs);
        struct ifconf conf;
        conf.ifc_len = sizeof reqs;
        conf.ifc_req = reqs;
        if (ioctl(sock, SIOCGIFCONF, &conf) >= 0 && conf.ifc_len > 0) {
            int n = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
            for (int i = 0; i < n; ++i) {
                QOVLOG_DEBUG(s_log, "Name: %.*s", IFNAMSIZ, reqs[i].ifr_name);
                qualify(sock, reqs[i], udev, interfaces);
            }
        }
        // The list above holds only interfaces with an IPv4 address and at most 16 of them.
        struct if_nameindex* names = if_nameindex();
        if (names) {
            for (struct if_nameindex* p = names; p->if_index != 0 || p->if_name; ++p) {
                if (!p->if_name)
                    break;
                QOVLOG_DEBUG(s_log, "More Name: %s", p->if_name);
                struct ifreq req;
                memset(&req, 0, sizeof req);
                strncpy(req.ifr_name, p->if_name, IFNAMSIZ - 1);
                qualify(sock, req, udev, interfaces);
            }
            if_freenameindex(names);
        }
        close(sock);
    }

    struct ifaddrs* addrs = nullptr;
    if (getifaddrs(&addrs) != 0) {
        QOVLOG_WARN(s_log, "getifaddrs() failed");
        qov::udev().udev_unref(udev);
        return;
    }
    for (struct ifaddrs* ifa = addrs; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !ifa->ifa_name)
            continue;
        int type = interfaceType(udev, ifa->ifa_name);
        if (type == TYPE_OTHER)
            continue;
        if (!(ifa->ifa_flags & IFF_UP)) {
            interfaces.erase(ifa->ifa_name);
            continue;
        }
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        IpInterface& entry = interfaces[ifa->ifa_name];
        entry.running = (ifa->ifa_flags & IFF_RUNNING) != 0;
        entry.type = type;

        char host[1025];
        int rc = getnameinfo(ifa->ifa_addr, addressLength(family), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            QOVLOG_WARN(s_log, "getnameinfo() failed: %s", gai_strerror(rc));
            break;
        }
        IPAddress ip;
        ip.address = host;
        ip.netmask = numericHost(ifa->ifa_netmask, family);
        if (ifa->ifa_flags & IFF_POINTOPOINT)
            ip.destination = numericHost(ifa->ifa_dstaddr, family);
        else if (ifa->ifa_flags & IFF_BROADCAST)
            ip.broadcast = numericHost(ifa->ifa_broadaddr, family);
        if (family == AF_INET) {
            entry.ipv4.push_back(ip);
            QOVLOG_DEBUG(s_log, "AF_INET: %s", host);
        } else {
            entry.ipv6.push_back(ip);
            QOVLOG_DEBUG(s_log, "AF_INET6: %s", host);
        }
    }
    freeifaddrs(addrs);
    qov::udev().udev_unref(udev);
}
