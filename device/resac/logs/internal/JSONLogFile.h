// JSONLogFile: one of the factory's JSON log files (network, cookie, cache): a document with one
// array that entries are appended to, completed when the log is switched off. Any thread; one
// lock per log.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class JSON;

namespace resac {

class JSONLogFile {
public:
    // key: the array's member name ("log", "cookies", "cache"); kind: the word in the open
    // failure message ("network", "cookie", "cache").
    JSONLogFile(const char* key, const char* kind) : m_pKey(key), m_pKind(kind) {}
    ~JSONLogFile() { enable(false, nullptr); }
    JSONLogFile(const JSONLogFile&) = delete;
    JSONLogFile& operator=(const JSONLogFile&) = delete;

    // Completes an open file, then (enable and a path) truncates and starts the file at path.
    // A path that cannot be opened is logged; the log stays enabled and drops entries.
    void enable(bool on, const char* path);
    bool isEnabled() const;
    // Appends one entry when a file is open.
    void append(const JSON& entry);

    // For filters that need the lock: whether a file is open. Call with lock() held.
    std::mutex& lock() { return m_lock; }
    bool isOpenLocked() const { return m_pFile != nullptr; }
    void appendLocked(const JSON& entry);

private:
    const char* m_pKey;
    const char* m_pKind;
    mutable std::mutex m_lock; // guards every member below
    bool m_bEnabled = false;
    FILE* m_pFile = nullptr;
    bool m_bFirst = false; // no entry written yet
};

} // namespace resac
