// Paths: every file and program linkminder touches, in one place. Constants only.
#pragma once

namespace linkminder {

constexpr const char* kInterfacesFile = "/etc/network/interfaces";
constexpr const char* kPidFile = "/var/run/linkminder.pid";
constexpr const char* kDhcpcdPidFormat = "/run/dhcpcd/%s.pid";
constexpr const char* kDhcpcdName = "dhcpcd";
// Run by absolute path so that no caller's PATH decides which program a root daemon starts.
constexpr const char* kIfupProgram = "/sbin/ifup";
constexpr const char* kShutdownProgram = "/sbin/shutdown";
constexpr const char* kCpuinfoFile = "/proc/cpuinfo";
constexpr const char* kIdentifiersFile = "/etc/morvanel/identifiers";
constexpr const char* kRedLedDir = "/sys/class/leds/wireless:red:wlan/";
constexpr const char* kGreenLedDir = "/sys/class/leds/wireless:green:wlan/";

// Line limits of the files read (longer lines are refused or cut as each reader says).
constexpr int kInterfacesLineMax = 255;
constexpr int kCpuinfoLineMax = 2047;
constexpr int kIdentifiersLineMax = 127;

} // namespace linkminder
