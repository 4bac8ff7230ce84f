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
    // Files of an update run.
    static std::string ms_strStatusFile;       // "/var/lib/updater/status"
    static std::string ms_strUpdateStateFile;  // "/var/lib/updater/update-state"
    static std::string ms_strLockFile;         // "/var/lock/updater"
    static std::string ms_strNoRunFile;        // "/var/run/updater.norun"
    static std::string ms_strLastLog;          // "/var/log/updater/lastlog"
    static std::string ms_strDefaultsFile;     // "/usr/share/resources/default/updater/defaults.conf"
    static std::string ms_strConfigFile;       // "/etc/updater.conf"
    static std::string ms_strExternalPackages; // "/var/run/updater/external.xml"
    static std::string ms_strHookProgram;      // "/usr/libexec/updater/hook"
    static std::string ms_strInstaller;        // "/usr/libexec/qovpkg/install"
    static std::string ms_strKeyringTemplate;  // "/tmp/updater.XXXXXX"
    // PATH every child program is searched in, whatever the caller's environment.
    static std::string ms_strProgramPath; // "/usr/sbin:/usr/bin:/sbin:/bin"
};

} // namespace updater
