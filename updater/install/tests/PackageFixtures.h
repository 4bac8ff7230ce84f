// Test helper: package records and dependency entries written in one line each, for the resolver
// and closure tables.
#pragma once

#include "updater/Package.h"

#include <initializer_list>
#include <string>

namespace updater::test {

// "name", "name >= 1.0", "name = 2.0-r0", "name < 3"; the version part is parsed by EVR.
inline Dependency dep(const std::string& text)
{
    Dependency d;
    size_t sp = text.find(' ');
    if (sp == std::string::npos) {
        d.name = text;
        return d;
    }
    d.name = text.substr(0, sp);
    size_t sp2 = text.find(' ', sp + 1);
    std::string op = text.substr(sp + 1, sp2 - sp - 1);
    d.evr.parse(text.substr(sp2 + 1));
    d.flags = (op.find('<') != std::string::npos ? SENSE_LESS : 0) | (op.find('>') != std::string::npos ? SENSE_GREATER : 0) |
              (op.find('=') != std::string::npos ? SENSE_EQUAL : 0);
    return d;
}

struct PkgSpec {
    std::string name, evr;
    std::initializer_list<const char*> requires_ = {};
    std::initializer_list<const char*> provides = {};
    std::initializer_list<const char*> obsoletes = {};
    std::initializer_list<const char*> recommends = {};
    PackageType type = PACKAGE_RPM;
    std::string group = {};
    std::string location = {};
};

// Every package provides itself at its own version, as rpm and createrepo_c record it.
inline Package pkg(const PkgSpec& s)
{
    Package p;
    p.name = s.name;
    p.evr.parse(s.evr);
    p.type = s.type;
    p.group = s.group;
    p.location = s.location.empty() ? s.name + "-" + s.evr + ".rpm" : s.location;
    Dependency self;
    self.name = p.name;
    self.evr = p.evr;
    self.flags = SENSE_EQUAL;
    p.provides.insert(self);
    for (auto r : s.requires_)
        p.requirements.insert(dep(r));
    for (auto r : s.provides)
        p.provides.insert(dep(r));
    for (auto r : s.obsoletes)
        p.obsoletes.insert(dep(r));
    for (auto r : s.recommends)
        p.recommends.insert(dep(r));
    return p;
}

inline PackageMap packages(std::initializer_list<PkgSpec> specs)
{
    PackageMap m;
    for (const auto& s : specs)
        addPackage(m, pkg(s));
    return m;
}

} // namespace updater::test
