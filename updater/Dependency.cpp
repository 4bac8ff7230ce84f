/*
 * Decides whether two version constraints on the same name can be met together, and gives
 * dependencies their sort order and text form. Both comparisons rest on versionCompare(), but
 * overlaps() skips the release when one side lacks it, whereas operator< compares it regardless.
 */
#include "updater/Dependency.h"

#include <cstring>

namespace updater {

bool Dependency::overlaps(const Dependency& a, const Dependency& b)
{
    if (a.name != b.name)
        return false;
    if (a.flags == 0 || b.flags == 0)
        return true;
    if (a.evr.version.empty() || b.evr.version.empty())
        return true;
    int sense;
    if (a.evr.epoch != b.evr.epoch) {
        // sense places a's version relative to b's: -1 below, 1 above.
        sense = a.evr.epoch < b.evr.epoch ? -1 : 1;
    } else {
        sense = versionCompare(a.evr.version, b.evr.version);
        // A release takes part only when both sides have one.
        if (sense == 0 && !a.evr.release.empty() && !b.evr.release.empty())
            sense = versionCompare(a.evr.release, b.evr.release);
    }
    // With a below b, the ranges meet if a reaches up or b reaches down: ">= 1.0" meets "= 2.0",
    // "<= 1.0" does not.
    if (sense < 0)
        return (a.flags & SENSE_GREATER) || (b.flags & SENSE_LESS);
    if (sense > 0)
        return (a.flags & SENSE_LESS) || (b.flags & SENSE_GREATER);
    // At the same version a shared direction or equality is needed: "<= 2" (10) and ">= 2" (12)
    // share bit 8, "< 2" and "> 2" share nothing.
    return ((a.flags & SENSE_LESS) && (b.flags & SENSE_LESS)) || ((a.flags & SENSE_EQUAL) && (b.flags & SENSE_EQUAL)) ||
           ((a.flags & SENSE_GREATER) && (b.flags & SENSE_GREATER));
}

const char* senseText(int flags)
{
    switch (flags) {
    case SENSE_EQUAL:
        return "=";
    case SENSE_LESS:
        return "<";
    case SENSE_GREATER:
        return ">";
    case SENSE_LESS | SENSE_EQUAL:
        return "<=";
    case SENSE_GREATER | SENSE_EQUAL:
        return ">=";
    default:
        return "?";
    }
}

std::string Dependency::toString() const
{
    if (evr.version.empty())
        return name;
    return name + " " + senseText(flags) + " " + evr.toString();
}

bool Dependency::operator<(const Dependency& o) const
{
    // Byte-wise on the common prefix, the shorter name first.
    size_t n = std::min(name.size(), o.name.size());
    int c = n ? memcmp(name.data(), o.name.data(), n) : 0;
    if (c != 0)
        return c < 0;
    if (name.size() != o.name.size())
        return name.size() < o.name.size();
    if (evr.epoch != o.evr.epoch)
        return evr.epoch < o.evr.epoch;
    // Differently written versions can tie here, such as "1.01" and "1.1", though operator== tells
    // them apart.
    c = versionCompare(evr.version, o.evr.version);
    if (c != 0)
        return c < 0;
    c = versionCompare(evr.release, o.evr.release);
    if (c != 0)
        return c < 0;
    return flags < o.flags;
}

} // namespace updater
