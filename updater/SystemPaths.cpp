#include "updater/SystemPaths.h"

namespace updater {

std::string SystemPaths::ms_strIdentifiers = "/etc/morvanel/identifiers";
std::string SystemPaths::ms_strOsRelease = "/etc/os-release";
std::string SystemPaths::ms_strOsReleaseFallback = "/usr/lib/os-release";
std::string SystemPaths::ms_strRandom = "/dev/urandom";
std::string SystemPaths::ms_strCpuInfo = "/proc/cpuinfo";
std::string SystemPaths::ms_strCredentials = "/etc/telvora/qovpasswd.xml";
std::string SystemPaths::ms_strProxyFile = "/etc/network/qovproxy.conf";
std::string SystemPaths::ms_strUsbUpdates = "/var/lib/updater/mnt-usb-updates";
std::string SystemPaths::ms_strLegacyUsbUpdates = "/media/usb1/updates";
std::string SystemPaths::ms_strSysRoot;
std::string SystemPaths::ms_strProgramPath = "/usr/sbin:/usr/bin:/sbin:/bin";

} // namespace updater
