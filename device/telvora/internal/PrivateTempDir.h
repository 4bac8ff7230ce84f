// PrivateTempDir: the offline modes' scratch folder, made sure to be this user's alone.
// Value type; owns the fallback folder it had to make and removes it when destroyed.
#pragma once

#include <string>

class PrivateTempDir {
public:
    // `wanted` is the folder's usual path under a shared, sticky folder such as /var/tmp. It is
    // used when it is a real folder (not a link) owned by this user that no one else may write;
    // it is made with mode 0700 when missing. Otherwise a fresh folder "<wanted>.XXXXXX" is made
    // beside it, and a warning names both.
    explicit PrivateTempDir(const std::string& wanted);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    // The folder with a trailing '/', or "" when no private folder could be had.
    const std::string& path() const { return m_strPath; }
    bool isFallback() const { return m_bOwned; }

private:
    std::string m_strPath;
    bool m_bOwned = false; // m_strPath was made by mkdtemp and is removed with its contents
};
