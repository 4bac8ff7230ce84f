// The device facts read from the processor information (serial, hardware revision and type) and
// the default device credentials derived from them and from the board EEPROMs. Filled once at
// start-up; the derived password is never logged.
#pragma once

#include "updater/downloader/NetworkCredentials.h"

#include <string>

namespace updater {

enum HardwareType { HW_NONE = 0, HW_QUENDAL = 1, HW_OSTREL = 2, HW_TESSARO = 3, HW_UNKNOWN = 4 };

struct DeviceFacts {
    std::string serial;
    std::string revision;
    HardwareType hardware = HW_NONE;
};

// The process-wide facts, filled by readCpuInfo.
DeviceFacts& deviceFacts();
void readCpuInfo();
// productName "-" revision, or empty without a revision.
std::string defaultUserName(const std::string& productName);
// 12 characters, or empty when the hardware or its data does not allow one.
std::string deriveDefaultPassword();
// The class-wide default credentials: at most one entry.
NetworkCredentials& defaultCredentials();
// False only when half of the default credentials could be made.
bool setupDefaultCredentials(const std::string& productName);

// The 64 characters a digest octet's low six bits pick from; fixed, not a secret.
extern const char kDefaultPasswordAlphabet[65];

} // namespace updater
