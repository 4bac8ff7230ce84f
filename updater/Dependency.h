// Dependency: a name with an optional version constraint (requires, recommends, provides,
// obsoletes), its rpm range-overlap rule and the strict ordering of every dependency set. Value type.
#pragma once

#include "updater/EVR.h"

#include <string>

namespace updater {

enum DependencySense { SENSE_ANY = 0, SENSE_LESS = 2, SENSE_GREATER = 4, SENSE_EQUAL = 8 };

struct Dependency {
    std::string name;
    EVR evr;
    int flags = SENSE_ANY;

    // The rpm range-overlap rule; an entry without flags or without version matches any version.
    static bool overlaps(const Dependency& a, const Dependency& b);
    // Name alone, or "name op evr".
    std::string toString() const;
    bool operator<(const Dependency& o) const;
    bool operator==(const Dependency& o) const = default;
};

// "=", "<", ">", "<=", ">=" for the sense bits; "?" for anything else.
const char* senseText(int flags);

} // namespace updater
