// runUpdate: the update driver. Runs the passes of one update (check, download, preliminary
// packages, everything else, add-ons), restarting for a firmware upgrade package or for the
// updater alone, and returns 0, 1, 2 or -1 (done, reboot needed).
#pragma once

#include "updater/Package.h"
#include "updater/UpdaterConfig.h"

namespace updater {

int runUpdate(const UpdaterConfig& config, const NameSet& requested);

// The seed of the random wait's generator from 8 random octets, and one draw in [0, max].
uint32_t minstdSeed(uint64_t octets);
uint32_t minstdNext(uint32_t& state);
long drawUniform(uint32_t& state, long max);

} // namespace updater
