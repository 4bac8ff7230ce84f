// Device identifier readers: values of the identifiers file, the processor serial number, the device
// serial number and the firmware version. Stateless, callable from any thread; never throw for file
// problems (they log through GLib without a domain and return what was found, usually "").
#pragma once

#include <string>

// The system's own files; every reader takes its path as a defaulted argument so that tests and
// tools can point it elsewhere.
inline constexpr const char* MORVANEL_IDENTIFIERS_PATH = "/etc/morvanel/identifiers";
inline constexpr const char* CPUINFO_PATH = "/proc/cpuinfo";
inline constexpr const char* OS_RELEASE_PATH = "/etc/os-release";
inline constexpr const char* OS_RELEASE_FALLBACK_PATH = "/usr/lib/os-release";

// The first non-empty, shell-unquoted value of a "key=value" line whose key (leading white space
// dropped) equals key. A missing file gives "" silently.
std::string read_morvanel_identifier(const char* key, const char* path = MORVANEL_IDENTIFIERS_PATH);

// The "Serial" value of the processor information, trimmed.
std::string read_cpuinfo_serial_nr(const char* cpuinfoPath = CPUINFO_PATH);

// The processor serial number, else the identifiers file's QOV_SN.
std::string read_serial_nr(const char* cpuinfoPath = CPUINFO_PATH,
                           const char* identifiersPath = MORVANEL_IDENTIFIERS_PATH);

// VERSION_ID of the release file (the fallback is read only when the first does not exist), with
// quotes turned into blanks and the ends trimmed.
std::string read_firmware_version(const char* path = OS_RELEASE_PATH,
                                  const char* fallbackPath = OS_RELEASE_FALLBACK_PATH);
