// NetworkCredentials: the user names and passwords of one origin (scheme, host, port), read from
// the network credentials file, and the cursor that hands them out one authentication attempt at a
// time. Passwords are never logged. Single-threaded.
#pragma once

#include <string>
#include <vector>

typedef struct _xmlNode xmlNode;

namespace updater {

struct NetworkCredential {
    std::string path = "/";
    std::string realm; // empty matches every realm
    std::string user;
    std::string password;
};

class NetworkCredentials {
public:
    NetworkCredentials() = default; // the empty class-wide set
    NetworkCredentials(const std::string& scheme, const std::string& host, unsigned port);

    // True when the file was read to its end.
    bool load(const std::string& path);
    // The same over text in memory (fuzzing, tests).
    bool loadText(const std::string& text);
    bool addElement(xmlNode* element);
    bool add(const char* uri, const char* realm, const char* user, const char* password);
    // The next entry from the cursor on for realm whose path is a parent of path; nullptr when none.
    const NetworkCredential* find(const std::string& realm, const std::string& path);
    void rewind() { m_cursor = 0; }
    void clear()
    {
        m_vEntries.clear();
        m_cursor = 0;
    }
    const std::vector<NetworkCredential>& entries() const { return m_vEntries; }
    void addEntry(const NetworkCredential& c) { m_vEntries.push_back(c); }

private:
    std::string m_strScheme;
    std::string m_strHost;
    unsigned m_port = 0;
    std::vector<NetworkCredential> m_vEntries;
    size_t m_cursor = 0;
};

} // namespace updater
