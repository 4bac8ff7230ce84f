// DhcpClient: the DHCP client process of the watched interface, known only by its PID file
// and its process. Stateless helpers; the watch loop keeps the PID.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

namespace linkminder {

std::string dhcpcd_pid_path(const char* ifname);
// Reads the PID from an open PID file: the PID (> 0), 0 when the file holds no number, -1 for
// a number of 0 or less and -2 for one past the range of a process id; `raw` gets the number.
long parse_pid_file(FILE* f, long* raw);
// True when the process exists and its command name is the DHCP client's; a PID file can be
// stale and its number reused, and the watchdog runs as root.
bool is_dhcp_client(pid_t pid);
// Finds the client of `ifname`: the PID to watch, 0 for none, -1 when the loop must end.
pid_t find_dhcp_client(const char* ifname);
// Stops a watched client (SIGTERM up to 11 times, then SIGKILL) and removes its PID file.
void stop_dhcp_client(pid_t pid, const char* ifname);

} // namespace linkminder
