// The deployment's cloud settings: API keys by key set and the table of servers that get
// account tokens, read from a JSON file the installation provides. Main thread, start-up.
#pragma once

#include "device/resac/ResourceFactory.h"

#include <map>
#include <string>

struct CloudSettings {
    std::map<std::string, std::string> apiKeys; // key set to key
    std::map<std::string, ResourceFactory::AuthorizedServer> authorizedServers;
};

// Text: {"apiKeys": {"<key set>": "<key>", ...},
//        "authorizedServers": {"<host>": {"version": 1|2, "service": "...", "tokenParameter": "..."}}}.
// Without the file: no keys and the default server table (true). A file that is not such a
// document gives false with a log line and the same defaults; a bad entry is skipped.
bool readCloudSettings(const std::string& path, CloudSettings& out);
// The same from the text itself (fuzzing and tests).
bool parseCloudSettings(const std::string& text, CloudSettings& out);
