// NetState: linkminder's model of the kernel's links and their IPv4 addresses, kept from
// rtnetlink. Plain data and functions; one thread (the daemon's only one).
#pragma once

#include <csignal>
#include <cstdint>
#include <netinet/in.h>

namespace linkminder {

constexpr int kMaxLinks = 16;         // slots in the model; slot 0 is the watched interface
constexpr int kMaxAddrs = 8;          // IPv4 addresses kept per link
constexpr int kIfNameSize = 16;       // kernel interface name with its NUL
constexpr int kRecvBufferSize = 8192; // one rtnetlink datagram
constexpr int kRequestSize = 512;     // one dump request

// tracked_link::track_flags
constexpr uint32_t LINK_CONFIGURED = 0x1; // ifup succeeded or a non-zeroconf address appeared
constexpr uint32_t LINK_VALID = 0x2;      // the slot tracks a link that exists
constexpr uint32_t LINK_FIXED_NAME = 0x4; // the name belongs to the slot

struct tracked_link {
    char if_name[kIfNameSize]; // empty: a free slot
    int32_t if_index;
    uint32_t if_flags; // IFF_UP and IFF_RUNNING are interpreted
    uint32_t track_flags;
    int32_t in_nr_addr;
    int32_t in_nr_zconf;
    in_addr_t in_addrs[kMaxAddrs]; // network byte order, in order of arrival
};

struct net_state {
    uint32_t seq; // of the last dump request sent
    int32_t nr_valid;
    tracked_link links[kMaxLinks];
};

// Set by the daemon's signal handler when a stop signal arrived; a set flag cuts a rebuild short.
extern volatile sig_atomic_t lm_stop_signal;

// Ends a wait of read_rtmsgs from a signal handler, which calls lm_wake() after setting its
// flags: a signal that lands after the caller looked at its flags but before the wait began
// still ends that wait at once (a pipe the wait also polls). lm_wake_init() makes the pipe,
// once; false (logged) when it cannot. lm_wake() is async-signal-safe.
bool lm_wake_init();
void lm_wake();

// The rtnetlink socket bound to the link and IPv4 address groups; -1 after logging.
int rtnl_open();
// Sends one dump request (RTM_GETLINK or RTM_GETADDR); 0, or -1 after logging.
int rtnl_request(int fd, uint16_t type, net_state* st);
// Waits up to timeoutMs for messages and applies all that are queued; -1 completes the dump
// just requested. A signal's lm_wake() ends the wait early. 0, or -1 when anything failed (the
// caller then rebuilds).
int read_rtmsgs(int fd, net_state* st, int timeoutMs);
// Rebuilds the model from fresh dumps; slot 0 keeps its name. `initial` restarts the sequence.
int get_network_state(int fd, net_state* st, bool initial);
// Prepares an empty model watching `name` (at most 15 characters are kept).
void net_state_init(net_state* st, const char* name);

// Status of the watched link as an errno value (0: configured with a routable address).
int link_status(const net_state* st);
const char* link_status_text(const net_state* st, int status);
// Logs "iface <name> <status text>[, <note>]" at the given priority.
void log_iface_status(int priority, const net_state* st, const char* note);

bool is_zeroconf(in_addr_t addr);

} // namespace linkminder
