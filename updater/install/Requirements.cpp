#include "updater/install/Requirements.h"

#include "updater/DeviceFiles.h"
#include "updater/Logger.h"
#include "updater/install/RepositoryMirror.h"

#include <cstring>

namespace updater {

namespace {
const char* const kRequirementsPackage = "os-update-requirements";
const char* const kFirmwareRequirement = "os-update-requirement/firmware";
const char* const kRequirementPrefix = "os-update-requirement/";
} // namespace

Dependency firmwareProvide(const std::string& versionId)
{
    Dependency d;
    d.name = kFirmwareRequirement;
    std::string v = versionId;
    size_t first = v.find('-');
    if (first != std::string::npos) {
        size_t second = v.find('-', first + 1);
        if (second != std::string::npos)
            v.resize(second);
    }
    if (!v.empty()) {
        d.evr.parse(v);
        d.flags = SENSE_EQUAL;
    }
    return d;
}

DependencySet checkUpdateRequirements(const RepositoryMirror& repo)
{
    return checkUpdateRequirements(repo.packages(), firmwareVersion());
}

DependencySet checkUpdateRequirements(const PackageMap& packages, const std::string& versionId)
{
    DependencySet unmet;
    const Package* chosen = nullptr;
    auto range = packages.equal_range(kRequirementsPackage);
    for (auto it = range.first; it != range.second; ++it)
        if (!chosen || EVR::compare(chosen->evr, it->second.evr) < 0)
            chosen = &it->second;
    if (!chosen) {
        logMessage(INFO, "package %s not found in repository, no update requirements to check", kRequirementsPackage);
        return unmet;
    }
    Dependency provide = firmwareProvide(versionId);
    if (versionId.empty())
        logMessage(WARNING, "cannot read current firmware version to check update requirements");
    logMessage(DEBUG, "checking update requirements with provides %s", provide.toString().c_str());
    logMessage(DEBUG, "using package %s for list of update requirements", chosen->toString().c_str());
    for (const auto& req : chosen->requirements) {
        std::string text = req.toString();
        logMessage(TRACE, "checking update requirement %s", text.c_str());
        if (Dependency::overlaps(provide, req)) {
            logMessage(TRACE, "update requirement %s satisfied by %s", text.c_str(), provide.toString().c_str());
        } else {
            logMessage(DEBUG, "update requirement %s is unsatisfied", text.c_str());
            unmet.insert(req);
        }
    }
    return unmet;
}

void reportUnmetRequirements(const DependencySet& unmet)
{
    for (const auto& d : unmet) {
        std::string text = d.toString();
        if (text.rfind(kRequirementPrefix, 0) == 0)
            text.erase(0, strlen(kRequirementPrefix));
        logMessage(ERROR, "requirement not met: %s is required to update", text.c_str());
    }
}

} // namespace updater
