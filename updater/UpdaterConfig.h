// UpdaterConfig: every setting of one updater run, its built-in defaults, and the reader of the
// "updater" configuration files and of the proxy file. Single-threaded value record.
#pragma once

#include "updater/Logger.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _xmlNode xmlNode;

namespace updater {

struct Repository {
    std::string id;
    std::string name;
    std::string location;
    bool enabled = true;
    bool replaceable = false;
};

struct UpdaterConfig {
    bool quiet = false;
    bool cacheOnly = false;
    bool checkOnly = false;
    bool test = false;
    bool skipPackageSignatures = false;
    bool skipMetadataSignatures = false;
    bool install = false;
    bool ignoreRecommends = false;
    bool noReboot = false;
    bool checkDatabaseHeaders = false;
    bool noCacheClean = false;
    int lockTimeout = 120;
    std::string cacheDirectory = "/var/cache/updater/";
    int maximumWait = 600;
    bool background = false;
    LogLevel logLevel = INFO;
    bool logToStderr = false;
    bool logToSyslog = false;
    int syslogFacility = 0; // LOG_DAEMON, set by initConfig
    std::string productName;
    std::string firmwareReleasePackage;
    std::string firmwareUpgradePackage;
    std::vector<std::string> repoRequiredPackages;
    std::vector<std::string> preliminaryPackages;
    std::vector<std::string> addonPackages;
    std::vector<std::string> addonGroups;
    std::vector<Repository> repositories;
    std::string proxyServer; // empty: no proxy
    uint16_t proxyPort = 0;
    bool proxyBypassLocalNetwork = true;
    std::string proxyUser;
    std::string proxyPassword; // never logged
    std::string userAgentBase;
    std::string userAgentProductName;
};

void initConfig(UpdaterConfig& config);
// Reads one configuration file; the configuration file proper (defaults false) then pulls in the
// proxy file. False when the file cannot be read or breaks the grammar; values read before stay.
bool parseConfigFile(UpdaterConfig& config, const std::string& path, bool defaults);
// The same over text already in memory; name is used in messages.
bool parseConfigText(UpdaterConfig& config, const std::string& text, bool defaults, const std::string& name);
// Reads the proxy file into the proxy fields; problems only end its reading.
void parseProxyFile(UpdaterConfig& config, const std::string& path);
void parseProxyText(UpdaterConfig& config, const std::string& text);

Repository* findRepository(UpdaterConfig& config, const std::string& id);

// Element text (all text children, entities substituted); false for an element without children.
bool xmlNodeText(xmlNode* element, std::string& text);
// Attribute value without namespace; false when absent.
bool xmlNodeAttribute(xmlNode* element, const char* name, std::string& text);
// Names of the package and group elements among first and its following siblings; groups go to
// groups, or are dropped with a warning when groups is null.
bool readPackageNames(xmlNode* first, std::vector<std::string>& packages, std::vector<std::string>* groups);

// A settings file read whole, refusing one past kMaxSettingsFileBytes. nullopt with errno set.
std::optional<std::string> readSettingsFile(const std::string& path);

} // namespace updater
