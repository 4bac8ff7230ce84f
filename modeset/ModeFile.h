// modeset::loadModeFile: reads the JSON mode settings file into per-output requests. Never throws
// for file content: problems are logged to the given logger and drop an entry or the whole list.
#pragma once

#include "modeset/Logger.h"
#include "modeset/OutputModeRequest.h"

#include <cstddef>
#include <string>
#include <vector>

namespace modeset {

inline constexpr const char* MODE_SETTINGS_PATH = "/etc/panelwright/config.json";

std::vector<OutputModeRequest> loadModeFile(const std::string& path, flog::Logger& logger);
// The same over bytes in memory; name stands for the path in the messages.
std::vector<OutputModeRequest> loadModeData(const char* data, size_t length, const std::string& name,
                                            flog::Logger& logger);

} // namespace modeset
