// The updater's package records: Package with its dependency sets, the repository index entries
// (MetadataEntry) and the ordered maps and name sets passed between the driver and the resolver.
// Plain value types; copies are deep.
#pragma once

#include "updater/Checksum.h"
#include "updater/Dependency.h"
#include "updater/EVR.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace updater {

enum PackageType { PACKAGE_UNKNOWN = 0, PACKAGE_RPM = 1, PACKAGE_QOVPKG = 2, PACKAGE_FLASHEDFW = 3 };

using DependencySet = std::set<Dependency>;

struct Package {
    std::string name;
    std::string group;
    PackageType type = PACKAGE_UNKNOWN;
    EVR evr;
    DependencySet requirements; // "requires" is a keyword
    DependencySet recommends;
    DependencySet provides;
    DependencySet obsoletes;
    std::string location;  // relative to the repository URI
    std::string localFile; // in the package cache; empty when not known
    Checksum checksum;
    int64_t installedSize = 0;

    std::string toString() const { return packageText(name, evr); }
};

// Several packages of one name are all kept in insertion order; find() gives the first.
using PackageMap = std::multimap<std::string, Package>;

struct MetadataEntry {
    std::string type; // "primary", "qovdata" or another
    std::string location;
    std::string localFile;
    Checksum checksum;
    Checksum openChecksum;
    uint64_t timestamp = 0;
};

// The first entry added for a type stays (use emplace/insert, which never replace).
using MetadataMap = std::map<std::string, MetadataEntry>;

using NameSet = std::set<std::string>;

// Adds a package behind those of the same name.
inline void addPackage(PackageMap& map, const Package& p)
{
    map.emplace(p.name, p);
}
inline bool addMetadataEntry(MetadataMap& map, const MetadataEntry& e)
{
    return map.emplace(e.type, e).second;
}

} // namespace updater
