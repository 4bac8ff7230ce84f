// EVR: a package's epoch, version and release, compared the way rpm compares them. Value type.
#pragma once

#include <cstdint>
#include <string>

namespace updater {

struct EVR {
    uint32_t epoch = 0;
    std::string version;
    std::string release;

    // Never fails: problems are logged and the fields keep what was read.
    void parse(const std::string& text);
    // Negative, 0 or positive; epoch first, then rpmvercmp of version, then of release.
    static int compare(const EVR& a, const EVR& b);
    // Empty when the version is empty; "[epoch:]version[-release]".
    std::string toString() const;

    bool operator==(const EVR& o) const = default;
};

// rpm's published segment comparison of two version texts.
int versionCompare(const std::string& a, const std::string& b);

// name "-" EVR text: the form every package takes in messages.
std::string packageText(const std::string& name, const EVR& evr);

} // namespace updater
