// SystemPaths: the fixed system files the updater reads, settable so tests can point them at
// fixtures. Set before the first use; main never changes them.
#pragma once

#include <string>

namespace updater {

struct SystemPaths {
    static std::string ms_strIdentifiers;       // "/etc/morvanel/identifiers"
    static std::string ms_strOsRelease;         // "/etc/os-release"
    static std::string ms_strOsReleaseFallback; // "/usr/lib/os-release"
    static std::string ms_strRandom;            // "/dev/urandom"
    static std::string ms_strCpuInfo;           // "/proc/cpuinfo"
    static std::string ms_strCredentials;       // "/etc/telvora/qovpasswd.xml"
    static std::string ms_strProxyFile;         // "/etc/network/qovproxy.conf"
    static std::string ms_strUsbUpdates;        // "/var/lib/updater/mnt-usb-updates"
    static std::string ms_strLegacyUsbUpdates;  // "/media/usb1/updates"
    // Prefix put before every EEPROM data file below /sys/bus/i2c; empty on the device.
    static std::string ms_strSysRoot;
    // PATH every child program is searched in, whatever the caller's environment.
    static std::string ms_strProgramPath; // "/usr/sbin:/usr/bin:/sbin:/bin"
};

} // namespace updater
