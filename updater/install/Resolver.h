// Resolver: chooses, for one update pass, the newest available version of every package that
// updates, obsoletes or is pulled for an installed one, refuses a lower firmware release, and
// closes the result over required and recommended dependencies.
#pragma once

#include "updater/Package.h"
#include "updater/UpdaterConfig.h"

#include <map>
#include <memory>

namespace updater {

// Bit n excludes packages of type n.
constexpr unsigned kExcludeTypeUnknown = 1u << PACKAGE_UNKNOWN;
constexpr unsigned kExcludeTypeQovpkg = 1u << PACKAGE_QOVPKG;

// Records unique by name, in name order.
using PackageSet = std::map<std::string, Package>;

bool matchesPattern(const std::string& pattern, const std::string& name);
bool onlyFileDependencies(const DependencySet& set);

class Resolver {
public:
    enum PullKind { PULL_ALL = 0, PULL_UPDATES = 1, PULL_NON_UPDATES = 2 };

    Resolver(const UpdaterConfig& config, unsigned excludedTypes, const PackageMap& available);
    ~Resolver();

    // Reads the installed packages from the rpm database.
    bool init(const PackageMap& external, const NameSet& include, const NameSet& exclude, const NameSet& groups,
              const NameSet& pull);
    // The same over installed packages the caller read.
    bool initWithInstalled(std::unique_ptr<PackageMap> installed, const PackageMap& external, const NameSet& include,
                           const NameSet& exclude, const NameSet& groups, const NameSet& pull);
    bool resolve();

    bool hasNewPackage(const std::string& name, int type) const;
    bool checkProvide(const Dependency& provide, DependencySet& failed) const;
    const PackageSet& newPackages() const { return m_new; }
    const PackageSet& badUpdates() const { return m_bad; }
    bool releaseLower() const { return m_bReleaseLower; }

    bool availableReleaseIsLower() const;
    void findNewerPackages(const NameSet& include, const NameSet& exclude, const NameSet& groups, const NameSet& pull);
    bool obsoletesInstalled(const Package& p) const;
    bool updatesInstalled(const Package& p) const;
    bool checkDependencies(DependencySet& unmetRequires, DependencySet& recommends);
    bool pullPackages(int kind, DependencySet& set, PackageSet* pulled, bool single);
    bool pullRecommended(DependencySet& recommends, PackageSet& pulled, bool single);

private:
    bool excludedType(int type) const { return type >= 0 && type < 3 && (m_excludedTypes >> type) & 1u; }
    const Package* bestOfRun(PackageMap::const_iterator first, PackageMap::const_iterator last) const;
    void reportFailure(const DependencySet& unmetRequires) const;

    const PackageMap& m_available;
    PackageSet m_new;
    PackageSet m_bad;
    std::unique_ptr<PackageMap> m_installed;
    std::string m_strReleasePackage;
    bool m_bCheckDatabaseHeaders;
    bool m_bIgnoreRecommends;
    bool m_bRestricted = false;
    bool m_bReleaseLower = false;
    unsigned m_excludedTypes;
};

} // namespace updater
