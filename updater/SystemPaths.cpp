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
std::string SystemPaths::ms_strStatusFile = "/var/lib/updater/status";
std::string SystemPaths::ms_strUpdateStateFile = "/var/lib/updater/update-state";
std::string SystemPaths::ms_strLockFile = "/var/lock/updater";
std::string SystemPaths::ms_strNoRunFile = "/var/run/updater.norun";
std::string SystemPaths::ms_strLastLog = "/var/log/updater/lastlog";
std::string SystemPaths::ms_strDefaultsFile = "/usr/share/resources/default/updater/defaults.conf";
std::string SystemPaths::ms_strConfigFile = "/etc/updater.conf";
std::string SystemPaths::ms_strExternalPackages = "/var/run/updater/external.xml";
std::string SystemPaths::ms_strHookProgram = "/usr/libexec/updater/hook";
std::string SystemPaths::ms_strInstaller = "/usr/libexec/qovpkg/install";
std::string SystemPaths::ms_strKeyringTemplate = "/tmp/updater.XXXXXX";
std::string SystemPaths::ms_strProgramPath = "/usr/sbin:/usr/bin:/sbin:/bin";

} // namespace updater
