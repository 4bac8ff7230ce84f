// PublicSuffix: the public-suffix rule set that decides whether a cookie's Domain attribute may
// carry cookies. One shared instance (CookieJar::ms_oPublicSuffix); any thread.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

class PublicSuffix {
public:
    // The system's copy of the list, read when the shared data directory has no
    // "public_suffix_list.txt". Set before the first question.
    static std::string ms_strSystemFile;
    // Where the rules are read from on the first question: the shared data directory's
    // "public_suffix_list.txt", else ms_strSystemFile.
    static std::string defaultFile();

    PublicSuffix() = default;
    PublicSuffix(const PublicSuffix&) = delete;
    PublicSuffix& operator=(const PublicSuffix&) = delete;

    // Replaces the rules by those of the file (the format of the public list); not while other
    // threads ask. False when the file cannot be opened: the table is then empty and every
    // question answers false until a later read succeeds. Counts as the load, so the default
    // file is not read afterwards.
    bool read(const std::string& path);

    // Whether a domain (canonical, without leading or trailing dots) may carry cookies: not a
    // listed suffix, not covered by a wildcard of its parent unless excepted, and holding a dot.
    // Loads defaultFile() on first use; fails closed (false, one warning) when no rules loaded.
    bool isRegistrable(std::string domain);

private:
    bool readLocked(const std::string& path);

    bool m_bLoaded = false; // the load has been started; set once
    bool m_bHaveRules = false;
    std::mutex m_lock;                              // guards the load; the table is only read once loaded
    std::unordered_map<std::string, bool> m_mRules; // rule to exception flag
};
