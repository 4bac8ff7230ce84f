// The free-space floor a test's cache keeps: 1 % of its file system, for rigs whose cache sits on
// the machine's temporary folder. Header only; for tests and their rigs.
#pragma once

#include "device/resac/config/ResourceFactoryConfig.h"

#include <string>

namespace qovtest {

// A test's cache holds a few bytes on a disk that other writers fill: at the player's own 10 %
// the machine's free space, not the test, would decide whether the cache stores. Tests of the
// floor set their own.
inline constexpr float kShallowFloor = 0.01f;

inline void shallowFloor(CacheManagerConfig& config)
{
    config.minFreeSpace = kShallowFloor;
}

// A player configuration document with the cache's floor at kShallowFloor where it names none;
// the text unchanged where it names a floor (or is no configuration to add one to).
inline std::string shallowFloorConfig(const std::string& text)
{
    static const std::string kFloor = " minFreeSpace='0.01'"; // kShallowFloor
    std::string out = text;
    if (out.find("minFreeSpace") != std::string::npos)
        return out;
    if (size_t at = out.find("<cacheManager"); at != std::string::npos)
        return out.insert(at + 13, kFloor);
    const std::string element = "<cacheManager" + kFloor + "/>";
    if (size_t at = out.find("<resource"); at != std::string::npos) {
        const size_t end = out.find('>', at);
        if (end == std::string::npos)
            return text;
        if (out[end - 1] == '/') // <resource/>: no children yet
            return out.replace(end - 1, 2, ">" + element + "</resource>");
        return out.insert(end + 1, element);
    }
    if (size_t close = out.find("</configFile>"); close != std::string::npos)
        return out.insert(close, "<resource>" + element + "</resource>");
    // <configFile .../>: no children yet
    if (size_t at = out.find("<configFile"); at != std::string::npos) {
        const size_t end = out.find('>', at);
        if (end != std::string::npos && out[end - 1] == '/')
            return out.replace(end - 1, 2, "><resource>" + element + "</resource></configFile>");
    }
    return text;
}

} // namespace qovtest
