#include "updater/install/Resolver.h"

#include "updater/Logger.h"
#include "updater/SignalRegistry.h"
#include "updater/install/RpmDB.h"

#include <set>
#include <vector>

namespace updater {

namespace {

const char* const kRequirementsPackage = "os-update-requirements";

using DepIndex = std::set<Dependency>;

Dependency nameKey(const std::string& name)
{
    Dependency d;
    d.name = name;
    return d;
}

// A record's own provide: name = EVR.
Dependency selfProvide(const Package& p)
{
    Dependency d;
    d.name = p.name;
    d.evr = p.evr;
    d.flags = SENSE_EQUAL;
    return d;
}

bool isObsoletedBy(const Package& record, const DepIndex& obsoletes)
{
    Dependency self = selfProvide(record);
    for (auto it = obsoletes.lower_bound(nameKey(record.name)); it != obsoletes.end() && it->name == record.name; ++it)
        if (Dependency::overlaps(*it, self))
            return true;
    return false;
}

void collectUnsatisfied(const DepIndex& provides, const Package& p, bool recommends, DependencySet& out)
{
    const DependencySet& deps = recommends ? p.recommends : p.requirements;
    for (const auto& dep : deps) {
        bool met = false;
        for (auto it = provides.lower_bound(nameKey(dep.name)); it != provides.end() && it->name == dep.name; ++it) {
            if (Dependency::overlaps(*it, dep)) {
                met = true;
                break;
            }
        }
        if (!met) {
            out.insert(dep);
            if (logEnabled(DEBUG))
                logMessage(DEBUG, "failed dep: %s is %s by %s", dep.toString().c_str(),
                           recommends ? "recommended" : "required", p.toString().c_str());
        }
    }
}

} // namespace

bool matchesPattern(const std::string& pattern, const std::string& name)
{
    if (pattern.empty())
        return name.empty();
    if (pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == name;
}

bool onlyFileDependencies(const DependencySet& set)
{
    logMessage(DEBUG, "checking for file-only requires");
    for (const auto& d : set)
        if (d.name.empty() || d.name[0] != '/')
            return false;
    return true;
}

Resolver::Resolver(const UpdaterConfig& config, unsigned excludedTypes, const PackageMap& available)
    : m_available(available), m_strReleasePackage(config.firmwareReleasePackage),
      m_bCheckDatabaseHeaders(config.checkDatabaseHeaders), m_bIgnoreRecommends(config.ignoreRecommends),
      m_excludedTypes(excludedTypes)
{
}

Resolver::~Resolver() = default;

bool Resolver::init(const PackageMap& external, const NameSet& include, const NameSet& exclude,
                    const NameSet& groups, const NameSet& pull)
{
    if (m_installed) {
        logMessage(ERROR, "attempted to reinitilize a resolver");
        return false;
    }
    std::unique_ptr<PackageMap> installed;
    {
        RpmDB db;
        if (!db.open(!m_bCheckDatabaseHeaders)) {
            logMessage(ERROR, "failed opening rpm database");
            return false;
        }
        installed = db.installedPackages();
        if (!installed) {
            logMessage(ERROR, "failed getting list of installed packages");
            return false;
        }
    }
    return initWithInstalled(std::move(installed), external, include, exclude, groups, pull);
}

bool Resolver::initWithInstalled(std::unique_ptr<PackageMap> installed, const PackageMap& external,
                                 const NameSet& include, const NameSet& exclude, const NameSet& groups,
                                 const NameSet& pull)
{
    if (m_installed) {
        logMessage(ERROR, "attempted to reinitilize a resolver");
        return false;
    }
    m_installed = installed ? std::move(installed) : std::make_unique<PackageMap>();
    for (const auto& [name, p] : external) {
        logMessage(DEBUG, "adding external package %s to installed packages", p.toString().c_str());
        addPackage(*m_installed, p);
    }
    m_bRestricted = !include.empty();
    m_bReleaseLower = availableReleaseIsLower();
    if (m_bReleaseLower)
        logMessage(WARNING, "available packages are from a lower firmware release, ignoring");
    else
        findNewerPackages(include, exclude, groups, pull);
    return true;
}

bool Resolver::availableReleaseIsLower() const
{
    if (m_strReleasePackage.empty()) {
        logMessage(WARNING, "firmware release package name not set, cannot check if updating to lower firmware");
        return false;
    }
    const char* name = m_strReleasePackage.c_str();
    const Package* installed = nullptr;
    auto ir = m_installed->equal_range(m_strReleasePackage);
    for (auto it = ir.first; it != ir.second; ++it) {
        if (!installed) {
            installed = &it->second;
            continue;
        }
        logMessage(WARNING,
                   "found multiple installed firmware release version packages %s: %s in addition to %s, keeping "
                   "highest",
                   name, it->second.evr.toString().c_str(), installed->evr.toString().c_str());
        if (EVR::compare(it->second.evr, installed->evr) > 0)
            installed = &it->second;
    }
    if (!installed) {
        logMessage(WARNING, "firmware release version package '%s' is not installed", name);
        return false;
    }
    const Package* available = nullptr;
    auto ar = m_available.equal_range(m_strReleasePackage);
    for (auto it = ar.first; it != ar.second; ++it) {
        if (!available) {
            available = &it->second;
            continue;
        }
        logMessage(WARNING,
                   "found multiple firmware release version packages %s in available updates: %s in addition to %s, "
                   "keeping lowest",
                   name, it->second.evr.toString().c_str(), available->evr.toString().c_str());
        if (EVR::compare(it->second.evr, available->evr) < 0)
            available = &it->second;
    }
    if (!available) {
        logMessage(WARNING, "firmware release version package '%s' is not available in updates", name);
        return false;
    }
    logMessage(DEBUG, "firmware release package check found installed %s and available %s",
               installed->toString().c_str(), available->toString().c_str());
    return EVR::compare(installed->evr, available->evr) > 0;
}

bool Resolver::obsoletesInstalled(const Package& p) const
{
    for (const auto& ob : p.obsoletes) {
        if (logEnabled(TRACE))
            logMessage(TRACE, "checking obsoletes '%s'", ob.toString().c_str());
        auto r = m_installed->equal_range(ob.name);
        for (auto it = r.first; it != r.second; ++it) {
            if (Dependency::overlaps(ob, selfProvide(it->second))) {
                logMessage(DEBUG, "considering %s newer than %s due to obsoletes", p.toString().c_str(),
                           it->second.toString().c_str());
                return true;
            }
        }
    }
    return false;
}

bool Resolver::updatesInstalled(const Package& p) const
{
    auto r = m_installed->equal_range(p.name);
    if (r.first == r.second)
        return obsoletesInstalled(p);
    for (auto it = r.first; it != r.second; ++it)
        if (EVR::compare(it->second.evr, p.evr) >= 0)
            return false;
    return true;
}

const Package* Resolver::bestOfRun(PackageMap::const_iterator first, PackageMap::const_iterator last) const
{
    const Package* best = nullptr;
    for (auto it = first; it != last; ++it)
        if (!best || EVR::compare(it->second.evr, best->evr) > 0)
            best = &it->second;
    return best;
}

void Resolver::findNewerPackages(const NameSet& include, const NameSet& exclude, const NameSet& groups,
                                 const NameSet& pull)
{
    logMessage(DEBUG, "resolving for newer packages");
    for (const auto& pat : include)
        logMessage(DEBUG, "including packages matching pattern '%s'", pat.c_str());
    NameSet obsoletedByExcluded;
    for (auto run = m_available.begin(); run != m_available.end();) {
        auto end = m_available.upper_bound(run->first);
        const Package* cand = &run->second;
        for (auto it = std::next(run); it != end; ++it) {
            if (EVR::compare(it->second.evr, cand->evr) > 0) {
                if (logEnabled(TRACE))
                    logMessage(TRACE, "dropping update %s for newer %s", cand->toString().c_str(),
                               it->second.toString().c_str());
                cand = &it->second;
            } else if (logEnabled(TRACE)) {
                logMessage(TRACE, "dropping update %s, has newer %s", it->second.toString().c_str(),
                           cand->toString().c_str());
            }
        }
        run = end;
        const Package& c = *cand;
        if (logEnabled(TRACE))
            logMessage(TRACE, "checking update %s (group %s)", c.toString().c_str(), c.group.c_str());
        if (excludedType(c.type)) {
            logMessage(TRACE, "skipping package excluded by type");
            continue;
        }
        if (!include.empty()) {
            bool matched = false;
            for (const auto& pat : include) {
                logMessage(TRACE, "checking include set pattern '%s' for package '%s'", pat.c_str(), c.name.c_str());
                if (matchesPattern(pat, c.name)) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                logMessage(TRACE, "skipping package not in include set");
                continue;
            }
        }
        if (exclude.count(c.name) || (!c.group.empty() && groups.count(c.group)) || obsoletedByExcluded.count(c.name)) {
            logMessage(TRACE, "skipping package in exclude set");
            for (const auto& ob : c.obsoletes) {
                logMessage(TRACE, "adding %s to exclude set, obsoleted by excluded package", ob.name.c_str());
                obsoletedByExcluded.insert(ob.name);
                m_new.erase(ob.name);
            }
            continue;
        }
        auto inst = m_installed->equal_range(c.name);
        if (inst.first == inst.second) {
            if (pull.count(c.name))
                logMessage(DEBUG, "considering %s as newer because in pull set", c.toString().c_str());
            else if (!obsoletesInstalled(c))
                continue;
        } else {
            if (c.name == kRequirementsPackage) {
                logMessage(WARNING, "special %s is available in repository but also installed, ignoring",
                           c.name.c_str());
                continue;
            }
            bool older = false;
            for (auto it = inst.first; it != inst.second; ++it) {
                if (logEnabled(TRACE))
                    logMessage(TRACE, "checking installed %s", it->second.toString().c_str());
                if (EVR::compare(it->second.evr, c.evr) >= 0) {
                    older = true;
                    break;
                }
            }
            if (older)
                continue;
        }
        auto [pos, added] = m_new.emplace(c.name, c);
        if (added)
            logMessage(DEBUG, "found newer package %s", c.toString().c_str());
        else
            logMessage(ERROR, "internal error: failed including package %s, already have %s", c.toString().c_str(),
                       pos->second.toString().c_str());
    }
    // Obsoletes among the new packages themselves.
    std::vector<std::string> names;
    for (const auto& [name, p] : m_new)
        names.push_back(name);
    for (const auto& name : names) {
        auto n = m_new.find(name);
        if (n == m_new.end() || n->second.obsoletes.empty())
            continue;
        logMessage(TRACE, "checking if %s obsoletes any new packages", n->second.toString().c_str());
        const Package newer = n->second;
        for (const auto& ob : newer.obsoletes) {
            if (logEnabled(TRACE))
                logMessage(TRACE, "checking obsoletes '%s'", ob.toString().c_str());
            auto e = m_new.find(ob.name);
            if (e == m_new.end() || e->first == newer.name)
                continue;
            if (Dependency::overlaps(ob, selfProvide(e->second))) {
                logMessage(DEBUG, "removing %s from new packages, obsoleted by %s", e->second.toString().c_str(),
                           newer.toString().c_str());
                m_new.erase(e);
            }
        }
    }
    logMessage(DEBUG, "done resolving for newer packages");
}

bool Resolver::hasNewPackage(const std::string& name, int type) const
{
    auto it = m_new.find(name);
    return it != m_new.end() && (type == 0 || it->second.type == type);
}

bool Resolver::checkProvide(const Dependency& provide, DependencySet& failed) const
{
    failed.clear();
    for (const auto& [name, p] : m_new) {
        for (auto it = p.requirements.lower_bound(nameKey(provide.name));
             it != p.requirements.end() && it->name == provide.name; ++it) {
            if (!Dependency::overlaps(provide, *it)) {
                failed.insert(*it);
                logMessage(DEBUG, "failed satisfy of '%s': %s is needed by %s", provide.toString().c_str(),
                           it->toString().c_str(), p.toString().c_str());
            }
        }
    }
    return failed.empty();
}

bool Resolver::checkDependencies(DependencySet& unmetRequires, DependencySet& recommends)
{
    logMessage(DEBUG, "checking dependencies for %zu new packages", m_new.size());
    unmetRequires.clear();
    recommends.clear();
    DepIndex obsoletes;
    for (const auto& [name, p] : m_new)
        obsoletes.insert(p.obsoletes.begin(), p.obsoletes.end());
    std::vector<std::pair<const Package*, bool>> system; // record, is new
    for (const auto& [name, p] : *m_installed)
        if (!m_new.count(name) && !isObsoletedBy(p, obsoletes))
            system.emplace_back(&p, false);
    for (const auto& [name, p] : m_new)
        system.emplace_back(&p, true);
    DepIndex provides;
    for (const auto& [p, isNew] : system)
        provides.insert(p->provides.begin(), p->provides.end());
    if (logEnabled(TRACE))
        for (const auto& d : provides)
            logMessage(TRACE, "dep %s", d.toString().c_str());
    for (const auto& [p, isNew] : system) {
        collectUnsatisfied(provides, *p, false, unmetRequires);
        if (!m_bIgnoreRecommends && !(m_bRestricted && !isNew))
            collectUnsatisfied(provides, *p, true, recommends);
    }
    return unmetRequires.empty() && recommends.empty();
}

bool Resolver::pullPackages(int kind, DependencySet& set, PackageSet* pulled, bool single)
{
    if (set.empty())
        return false;
    const char* kindText = kind == PULL_ALL       ? "all available"
                           : kind == PULL_UPDATES ? "updates only"
                           : kind == PULL_NON_UPDATES ? "skip updates"
                                                      : "unknown";
    logMessage(DEBUG, "resolving dependencies (%s, single package = %i)", kindText, single ? 1 : 0);
    size_t count = 0;
    for (auto run = m_available.begin(); run != m_available.end();) {
        auto end = m_available.upper_bound(run->first);
        const std::string& name = run->first;
        auto first = run;
        run = end;
        if (m_new.count(name)) {
            logMessage(TRACE, "package %s already in", name.c_str());
            continue;
        }
        if (m_bad.count(name)) {
            logMessage(TRACE, "package %s in bad updates", name.c_str());
            continue;
        }
        logMessage(TRACE, "checking package %s", name.c_str());
        const Package* cand = bestOfRun(first, end);
        if (logEnabled(TRACE))
            logMessage(TRACE, "found %s as best", cand->toString().c_str());
        if (excludedType(cand->type)) {
            logMessage(TRACE, "skipping package excluded by type");
            continue;
        }
        if (kind == PULL_UPDATES && !updatesInstalled(*cand)) {
            logMessage(TRACE, "skip package %s which does not update installed package", cand->toString().c_str());
            continue;
        }
        if (kind == PULL_NON_UPDATES && updatesInstalled(*cand)) {
            logMessage(TRACE, "skip package %s which updates installed package", cand->toString().c_str());
            continue;
        }
        bool taken = false;
        for (const auto& prov : cand->provides) {
            if (logEnabled(TRACE))
                logMessage(TRACE, "check prov %s", prov.toString().c_str());
            for (auto it = set.lower_bound(nameKey(prov.name)); it != set.end() && it->name == prov.name;) {
                if (logEnabled(DEBUG))
                    logMessage(DEBUG, "checking provide %s", prov.toString().c_str());
                if (!Dependency::overlaps(prov, *it)) {
                    ++it;
                    continue;
                }
                if (!taken) {
                    taken = true;
                    logMessage(DEBUG, "pulling package %s to satisfy '%s'", cand->toString().c_str(),
                               it->toString().c_str());
                    m_new.emplace(cand->name, *cand);
                    if (pulled)
                        pulled->emplace(cand->name, *cand);
                    ++count;
                }
                logMessage(DEBUG, "removing require '%s', provided by pulled package", it->toString().c_str());
                it = set.erase(it);
            }
        }
        if (single && taken)
            break;
    }
    logMessage(DEBUG, "pulled %zu packages", count);
    return count != 0;
}

bool Resolver::pullRecommended(DependencySet& recommends, PackageSet& pulled, bool single)
{
    pulled.clear();
    bool first = pullPackages(PULL_UPDATES, recommends, &pulled, single);
    if (single && first)
        return true;
    bool second = pullPackages(PULL_NON_UPDATES, recommends, &pulled, single);
    return first || second;
}

void Resolver::reportFailure(const DependencySet& unmetRequires) const
{
    logMessage(ERROR, "unsatisfied non-file dependencies:");
    for (const auto& d : unmetRequires)
        if (d.name.empty() || d.name[0] != '/')
            logMessage(ERROR, "\t%s", d.toString().c_str());
    logMessage(ERROR, "cannot update");
}

bool Resolver::resolve()
{
    if (m_bReleaseLower)
        return true;
    PackageSet recommendedPulled;
    PackageSet snapshot;
    DependencySet unmetRequires, recommends;
    for (;;) {
        if (checkDependencies(unmetRequires, recommends))
            return !terminationRequested();
        logMessage(DEBUG, "resolving unsatisfied required dependencies");
        bool a = pullPackages(PULL_UPDATES, unmetRequires, nullptr, false);
        bool b = pullPackages(PULL_NON_UPDATES, unmetRequires, nullptr, false);
        if (!a && !b) {
            if (!recommendedPulled.empty() && !onlyFileDependencies(unmetRequires)) {
                for (const auto& [name, p] : recommendedPulled) {
                    logMessage(name == kRequirementsPackage ? DEBUG : INFO,
                               "dropping recommended %s as it leads to unsatisfiable dependency", p.toString().c_str());
                    auto [pos, added] = m_bad.emplace(name, p);
                    if (!added) {
                        logMessage(ERROR, "internal error: failed adding package %s to bad update list, already have %s",
                                   p.toString().c_str(), pos->second.toString().c_str());
                        return false;
                    }
                }
                m_new = snapshot;
                recommendedPulled.clear();
            } else {
                logMessage(DEBUG, "resolving unsatisfied recommended dependencies");
                snapshot = m_new;
                if (!pullRecommended(recommends, recommendedPulled, true)) {
                    if (unmetRequires.empty()) {
                        logMessage(DEBUG, "only recommends dependencies are left unsatisfied");
                        return !terminationRequested();
                    }
                    if (onlyFileDependencies(unmetRequires)) {
                        logMessage(DEBUG, "only file dependencies are left unsatisfied, assuming all are satisfied");
                        return !terminationRequested();
                    }
                    if (!terminationRequested())
                        reportFailure(unmetRequires);
                    return false;
                }
            }
        }
        if (terminationRequested())
            return false;
    }
}

} // namespace updater
