// Branding: the player's display name from the branding defaults file; getVersion: the firmware
// version text from the release file. Start-up helpers; main thread.
#pragma once

#include "utils/qovlog.h"

#include <string>

extern const qovlog::LoggerPtr pBrandingLogger; // "qov.branding"

class Branding {
public:
    static constexpr const char* kDefaultName = "Lumaric Player";
    // "/usr/share/resources/default/telvora/defaults.conf"; tests point it elsewhere.
    static std::string ms_strDefaultsFile;

    // Reads the last no-namespace "player-name" element's text; never fails (errors are logged
    // and the default name stays).
    Branding();

    std::string playerName = kDefaultName;
};

// "/etc/morvanel-release"; tests point it elsewhere.
extern std::string g_strReleaseFile;
constexpr const char* kDefaultVersion = "4.9.8-39432";

// Version, "-", build from the first 512 bytes of the release file: the tokens after the first
// "version" and the first "build". The built-in default when the file cannot be read, a word is
// missing or a token is longer than 31 characters.
std::string getVersion();
std::string getVersion(const std::string& releaseFile);
