/*
 * Splits "epoch:version-release" text into its fields, orders the results by rpm's rules and joins
 * them back into text. parse() cuts at the first colon and then at the first dash after it, and
 * sets all three fields on every path, so nothing of an earlier parse remains. toString() leaves
 * out a zero epoch: "0:1.2-3" comes back as "1.2-3".
 */
#include "updater/EVR.h"

#include "updater/Logger.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <rpm/rpmver.h>

namespace updater {

void EVR::parse(const std::string& text)
{
    size_t start = 0;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        // strtoul stops at the first non-digit; the epoch must end exactly at the colon.
        std::string head = text.substr(0, colon);
        char* end = nullptr;
        errno = 0;
        unsigned long v = strtoul(head.c_str(), &end, 10);
        // unsigned long may be wider than 32 bits, so both limits are tested: 4294967296 is logged
        // and stored as 4294967295.
        bool tooLarge = errno == ERANGE || v > UINT32_MAX;
        epoch = tooLarge ? UINT32_MAX : static_cast<uint32_t>(v);
        // "2x:1.0" stops at the x, which is logged, and the epoch stays 2.
        if (end != head.c_str() + head.size() || tooLarge)
            logMessage(ERROR, "failed parsing epoch from EVR string");
        start = colon + 1;
    } else {
        epoch = 0;
    }
    if (start >= text.size()) {
        logMessage(ERROR, "EVR string has no version release");
        version.clear();
        release.clear();
        return;
    }
    size_t dash = text.find('-', start);
    if (dash == std::string::npos) {
        version = text.substr(start);
        release.clear();
        return;
    }
    // "1:2.0-3-4" gives version "2.0" and release "3-4"; the extra dash only causes a warning.
    version = text.substr(start, dash - start);
    if (dash + 1 == text.size()) {
        logMessage(ERROR, "empty release in EVR string");
        release.clear();
        return;
    }
    release = text.substr(dash + 1);
    if (release.find('-') != std::string::npos)
        logMessage(WARNING, "got release string with a dash when parsing EVR");
}

int versionCompare(const std::string& a, const std::string& b)
{
    return rpmvercmp(a.c_str(), b.c_str());
}

int EVR::compare(const EVR& a, const EVR& b)
{
    // The epoch outranks everything else: 1:1.0 is newer than 2.0.
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    int r = versionCompare(a.version, b.version);
    if (r != 0)
        return r;
    return versionCompare(a.release, b.release);
}

std::string EVR::toString() const
{
    if (version.empty())
        return std::string();
    std::string s;
    if (epoch != 0)
        s = std::to_string(epoch) + ":";
    s += version;
    if (!release.empty())
        s += "-" + release;
    return s;
}

std::string packageText(const std::string& name, const EVR& evr)
{
    return name + "-" + evr.toString();
}

} // namespace updater
