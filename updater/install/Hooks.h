// runHook: runs the host system's hook program at the fixed points of an update and maps its exit
// to 0 (done, or not startable), 1 (killed) or -2 (failed).
#pragma once

#include <string>
#include <vector>

namespace updater {

constexpr const char* kUpdaterVersion = "1.19";

int runHook(const std::string& name, const std::vector<std::string>& extra = {});

} // namespace updater
