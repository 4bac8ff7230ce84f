// The metadata signature check: the keys the rpm database trusts go into a temporary keyring
// and gpgv decides whether a detached signature is good.
#pragma once

#include "updater/install/RpmDB.h"

#include <string>

namespace updater {

bool loadTrustedKeys(KeyList& keys);
// Creates the temporary keyring (mode 0600) and gives back its path.
bool writeKeyringFile(const KeyList& keys, std::string& path);
bool verifyWithGpgv(const KeyList& keys, const std::string& file, const std::string& signature);

} // namespace updater
