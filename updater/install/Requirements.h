// Update requirements: the repository's "os-update-requirements" package states what the running
// firmware must provide before the repository may update it.
#pragma once

#include "updater/Package.h"

namespace updater {

class RepositoryMirror;

// The provide the running firmware offers: "os-update-requirement/firmware" = VERSION_ID.
Dependency firmwareProvide(const std::string& versionId);
DependencySet checkUpdateRequirements(const RepositoryMirror& repo);
DependencySet checkUpdateRequirements(const PackageMap& packages, const std::string& versionId);
void reportUnmetRequirements(const DependencySet& unmet);

} // namespace updater
