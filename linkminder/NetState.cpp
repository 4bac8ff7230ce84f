#include "linkminder/NetState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace linkminder {

volatile sig_atomic_t lm_stop_signal = 0;

namespace {

int g_wakePipe[2] = {-1, -1};

// Empties the wake pipe; true when it held anything.
bool drain_wake()
{
    bool woken = false;
    char buf[64];
    while (read(g_wakePipe[0], buf, sizeof buf) > 0)
        woken = true;
    return woken;
}

const char* link_state_word(uint32_t flags)
{
    if (flags & IFF_RUNNING)
        return "link on";
    if (flags & IFF_UP)
        return "link off";
    return "down";
}

bool dynamic_name(const char* name)
{
    return strncmp(name, "ppp", 3) == 0;
}

tracked_link* find_valid(net_state* st, int index)
{
    for (tracked_link& l : st->links)
        if ((l.track_flags & LINK_VALID) && l.if_index == index)
            return &l;
    return nullptr;
}

// Claims a slot for a new link; null when none is free (or its name is held by a live link).
tracked_link* link_add(net_state* st, int index, const char* name)
{
    tracked_link* slot = nullptr;
    for (tracked_link& l : st->links)
        if (strncmp(l.if_name, name, kIfNameSize - 1) == 0 && l.if_name[0]) {
            slot = &l;
            break;
        }
    if (slot && (slot->track_flags & LINK_VALID)) {
        // A slot keeps its index until the link goes away; a second link of the same name waits.
        syslog(LOG_WARNING, "link %i (%s) has the name of tracked link %i, cannot track it", index, name,
               slot->if_index);
        return nullptr;
    }
    if (!slot)
        for (tracked_link& l : st->links)
            if (!l.if_name[0]) {
                slot = &l;
                break;
            }
    if (!slot) {
        syslog(LOG_WARNING, "too many links, cannot track link %i (%s)", index, name);
        return nullptr;
    }
    if (!(slot->track_flags & LINK_FIXED_NAME)) {
        memset(slot->if_name, 0, sizeof slot->if_name);
        memcpy(slot->if_name, name, strnlen(name, kIfNameSize - 1));
    }
    slot->track_flags |= LINK_VALID;
    slot->if_index = index;
    st->nr_valid++;
    return slot;
}

void link_remove(net_state* st, tracked_link* l)
{
    syslog(LOG_INFO, "%s removed", l->if_name);
    if (l->track_flags & LINK_VALID)
        st->nr_valid--;
    if (!(l->track_flags & LINK_FIXED_NAME))
        memset(l->if_name, 0, sizeof l->if_name);
    l->track_flags &= ~(LINK_VALID | LINK_CONFIGURED);
    l->if_index = 0;
    l->if_flags = 0;
    l->in_nr_addr = 0;
    l->in_nr_zconf = 0;
}

void link_message(net_state* st, const nlmsghdr* h)
{
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return; // too short to carry a link
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    bool isNew = h->nlmsg_type == RTM_NEWLINK;
    syslog(LOG_DEBUG, "rtnetlink: %s (flags 0x%x) on link %i flags 0x%x change 0x%x",
           isNew ? "RTM_NEWLINK" : "RTM_DELLINK", h->nlmsg_flags, ifi->ifi_index, ifi->ifi_flags, ifi->ifi_change);
    tracked_link* l = find_valid(st, ifi->ifi_index);
    bool added = false;
    if (!l) {
        if (!isNew)
            return;
        const char* base = reinterpret_cast<const char*>(h);
        size_t off = NLMSG_LENGTH(sizeof(ifinfomsg));
        while (!l && off + sizeof(rtattr) <= h->nlmsg_len) {
            const auto* a = reinterpret_cast<const rtattr*>(base + off);
            if (a->rta_len < sizeof(rtattr) || off + a->rta_len > h->nlmsg_len)
                break;
            if (a->rta_type == IFLA_IFNAME) {
                char name[kIfNameSize] = {};
                size_t n = a->rta_len - sizeof(rtattr);
                memcpy(name, RTA_DATA(a), n < kIfNameSize - 1 ? n : kIfNameSize - 1);
                syslog(LOG_DEBUG, "rtnetlink: link %i is %s", ifi->ifi_index, name);
                if (!name[0])
                    break;
                l = link_add(st, ifi->ifi_index, name);
                added = l != nullptr;
                break;
            }
            off += RTA_ALIGN(a->rta_len);
        }
        if (!l)
            return;
    }
    if (!isNew) {
        link_remove(st, l);
        return;
    }
    if (ifi->ifi_flags != l->if_flags || added) {
        syslog(LOG_INFO, "%s %s: %s", l->if_name, added ? "added" : "changed", link_state_word(ifi->ifi_flags));
        l->if_flags = ifi->ifi_flags;
        if (!(ifi->ifi_flags & IFF_RUNNING)) {
            syslog(LOG_DEBUG, "%s is now %s", l->if_name, "unconfigured");
            l->track_flags &= ~LINK_CONFIGURED;
        }
    }
}

void link_add_addr(tracked_link* l, in_addr_t addr)
{
    for (int i = 0; i < l->in_nr_addr; ++i)
        if (l->in_addrs[i] == addr)
            return;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    if (l->in_nr_addr >= kMaxAddrs) {
        // The kernel allows many more; the watchdog needs only to know that one is routable.
        syslog(LOG_WARNING, "exceeded max number of IP addresses, ignoring %s on %s", text, l->if_name);
        return;
    }
    l->in_addrs[l->in_nr_addr++] = addr;
    if (is_zeroconf(addr))
        l->in_nr_zconf++;
    syslog(LOG_INFO, "new addr %s on %s", text, l->if_name);
    if (l->in_nr_addr > l->in_nr_zconf) {
        syslog(LOG_DEBUG, "%s is now %s", l->if_name, "configured");
        l->track_flags |= LINK_CONFIGURED;
    }
}

void link_del_addr(tracked_link* l, in_addr_t addr)
{
    for (int i = 0; i < l->in_nr_addr; ++i)
        if (l->in_addrs[i] == addr) {
            memmove(&l->in_addrs[i], &l->in_addrs[i + 1], (l->in_nr_addr - i - 1) * sizeof(in_addr_t));
            l->in_nr_addr--;
            if (is_zeroconf(addr))
                l->in_nr_zconf--;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &addr, text, sizeof text);
            syslog(LOG_INFO, "addr %s removed from %s", text, l->if_name);
            return;
        }
}

void addr_message(net_state* st, const nlmsghdr* h)
{
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    bool isNew = h->nlmsg_type == RTM_NEWADDR;
    syslog(LOG_DEBUG, "rtnetlink: %s (flags 0x%x) on link %i family %u", isNew ? "RTM_NEWADDR" : "RTM_DELADDR",
           h->nlmsg_flags, ifa->ifa_index, ifa->ifa_family);
    tracked_link* l = find_valid(st, static_cast<int>(ifa->ifa_index));
    if (!l || ifa->ifa_family != AF_INET)
        return;
    const char* base = reinterpret_cast<const char*>(h);
    size_t off = NLMSG_LENGTH(sizeof(ifaddrmsg));
    while (off + sizeof(rtattr) <= h->nlmsg_len) {
        const auto* a = reinterpret_cast<const rtattr*>(base + off);
        if (a->rta_len < sizeof(rtattr) || off + a->rta_len > h->nlmsg_len)
            break;
        if (a->rta_type == IFA_LOCAL && a->rta_len >= RTA_LENGTH(sizeof(in_addr_t))) {
            in_addr_t addr;
            memcpy(&addr, RTA_DATA(a), sizeof addr);
            if (isNew)
                link_add_addr(l, addr);
            else
                link_del_addr(l, addr);
        }
        off += RTA_ALIGN(a->rta_len);
    }
}

} // namespace

bool is_zeroconf(in_addr_t addr)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&addr);
    return b[0] == 169 && b[1] == 254;
}

void net_state_init(net_state* st, const char* name)
{
    memset(st, 0, sizeof *st);
    memcpy(st->links[0].if_name, name, strnlen(name, kIfNameSize - 1));
    st->links[0].track_flags = LINK_FIXED_NAME;
}

int rtnl_open()
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
    if (fd < 0) {
        syslog(LOG_ERR, "rtnetlink socket open failed: %m");
        syslog(LOG_ERR, "failed to set up rtnetlink, exiting");
        return -1;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        syslog(LOG_WARNING, "close-on-exec failed on rtnetlink socket: %m");
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        syslog(LOG_ERR, "rtnetlink socket bind failed: %m");
        close(fd);
        syslog(LOG_ERR, "failed to set up rtnetlink, exiting");
        return -1;
    }
    return fd;
}

int rtnl_request(int fd, uint16_t type, net_state* st)
{
    st->seq++;
    alignas(nlmsghdr) char buf[kRequestSize] = {};
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    h->nlmsg_type = type;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_MATCH;
    h->nlmsg_seq = st->seq;
    h->nlmsg_pid = 0;
    if (type == RTM_GETLINK) {
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        static_cast<ifinfomsg*>(NLMSG_DATA(h))->ifi_change = 0xffffffffu;
    } else {
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        static_cast<ifaddrmsg*>(NLMSG_DATA(h))->ifa_family = AF_INET;
    }
    syslog(LOG_DEBUG, "rtnetlink: sending request for %s messages",
           type == RTM_GETLINK ? "RTM_GETLINK" : "RTM_GETADDR");
    if (send(fd, buf, h->nlmsg_len, 0) != static_cast<ssize_t>(h->nlmsg_len)) {
        syslog(LOG_ERR, "rtnetlink send failed: %m");
        return -1;
    }
    return 0;
}

bool lm_wake_init()
{
    if (g_wakePipe[0] >= 0)
        return true;
    if (pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "cannot create the signal wake-up pipe: %m");
        g_wakePipe[0] = g_wakePipe[1] = -1;
        return false;
    }
    return true;
}

void lm_wake()
{
    if (g_wakePipe[1] < 0)
        return;
    const int saved = errno;
    const char c = 1;
    ssize_t ignored = write(g_wakePipe[1], &c, 1); // a full pipe already wakes the wait
    (void)ignored;
    errno = saved;
}

int read_rtmsgs(int fd, net_state* st, int timeoutMs)
{
    const bool dump = timeoutMs == -1;
    int result = 0;
    int wait = timeoutMs;
    alignas(nlmsghdr) static char buf[kRecvBufferSize];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
        int r = poll(p, g_wakePipe[0] >= 0 ? 2 : 1, wait);
        if (r == 0)
            return result;
        if (r < 0)
            return errno == EINTR ? result : -1;
        if (g_wakePipe[0] >= 0 && (p[1].revents & POLLIN) && drain_wake())
            return result; // a signal came: the caller looks at its flags
        if (p[0].revents != POLLIN)
            return -1;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return result;
        if (n < 0)
            return (errno == EAGAIN || errno == EINTR) ? result : -1;
        bool complete = false;
        size_t off = 0;
        const size_t len = static_cast<size_t>(n);
        // `off` can pass `len` by the alignment padding of the last message.
        while (off < len && len - off >= sizeof(nlmsghdr)) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(buf + off);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > len - off)
                break;
            switch (h->nlmsg_type) {
            case NLMSG_DONE:
                if (dump && h->nlmsg_seq == st->seq && h->nlmsg_pid == static_cast<uint32_t>(getpid()))
                    complete = true;
                break;
            case NLMSG_ERROR:
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    int code = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                    if (code != 0) {
                        // Negated in a wider type: a sender may put INT_MIN there.
                        long negated = -static_cast<long>(code);
                        syslog(LOG_ERR, "rtnetlink error: %s",
                               strerror(negated > INT_MAX ? INT_MAX : static_cast<int>(negated)));
                        result = -1;
                    }
                } else {
                    syslog(LOG_ERR, "rtnetlink error: %s", "truncated error message");
                    result = -1;
                }
                break;
            case NLMSG_NOOP:
                break;
            case RTM_NEWLINK:
            case RTM_DELLINK:
                link_message(st, h);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                addr_message(st, h);
                break;
            default:
                syslog(LOG_ERR, "unknown rtnetlink message %u", h->nlmsg_type);
                result = -1;
                break;
            }
            off += NLMSG_ALIGN(h->nlmsg_len);
        }
        if (complete)
            return result;
        wait = dump ? -1 : 0;
    }
}

int get_network_state(int fd, net_state* st, bool initial)
{
    uint32_t seq = initial ? 0 : st->seq;
    char name[kIfNameSize];
    memcpy(name, st->links[0].if_name, sizeof name);
    net_state_init(st, name);
    st->seq = seq;
    int rc = 0;
    if (!lm_stop_signal) {
        rc = rtnl_request(fd, RTM_GETLINK, st);
        if (rc == 0)
            rc = read_rtmsgs(fd, st, -1);
    }
    if (rc == 0 && st->nr_valid > 0 && !lm_stop_signal) {
        rc = rtnl_request(fd, RTM_GETADDR, st);
        if (rc == 0)
            rc = read_rtmsgs(fd, st, -1);
    }
    if (rc != 0) {
        syslog(LOG_ERR, "failed to get network state");
        return -1;
    }
    for (const tracked_link& l : st->links) {
        if (!l.if_name[0])
            continue;
        if (l.track_flags & LINK_VALID)
            syslog(LOG_INFO, "%s on iface #%i (flags 0x%x, %s) has %i IP addrs (%i zeroconf)", l.if_name, l.if_index,
                   l.if_flags, link_state_word(l.if_flags), l.in_nr_addr, l.in_nr_zconf);
        else
            syslog(LOG_INFO, "%s not found", l.if_name);
    }
    return 0;
}

int link_status(const net_state* st)
{
    const tracked_link& l = st->links[0];
    if (!(l.track_flags & LINK_VALID))
        return ENODEV;
    if (!(l.if_flags & IFF_UP))
        return ENETDOWN;
    if ((l.track_flags & LINK_CONFIGURED) && l.in_nr_addr > l.in_nr_zconf)
        return 0;
    if (!(l.if_flags & IFF_RUNNING))
        return ENOLINK;
    if (l.track_flags & LINK_CONFIGURED)
        return EADDRNOTAVAIL;
    return ENETRESET;
}

const char* link_status_text(const net_state* st, int status)
{
    const tracked_link& l = st->links[0];
    switch (status) {
    case ENODEV:
        return "is a nonexistent device";
    case ENETDOWN:
        return dynamic_name(l.if_name)
                   ? "is down"
                   : "is down (this should not happen, something is wrong, some routes may be lost)";
    case 0:
        return (l.if_flags & IFF_RUNNING) ? "OK (link on)" : "OK (link off)";
    case ENOLINK:
        return "link not present";
    case EADDRNOTAVAIL:
        return l.in_nr_zconf > 0 ? "has only a zeroconf IP address" : "has no IP address";
    default:
        return "pending configuration";
    }
}

void log_iface_status(int priority, const net_state* st, const char* note)
{
    const char* text = link_status_text(st, link_status(st));
    if (note)
        syslog(priority, "iface %s %s, %s", st->links[0].if_name, text, note);
    else
        syslog(priority, "iface %s %s", st->links[0].if_name, text);
}

} // namespace linkminder
