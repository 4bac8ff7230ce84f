// CookieLogEntry: one entry of the JSON cookie log (a cookie stored or listed). Filled by its
// producer, then handed to the factory's log by shared pointer; one writer at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class JSON;

class CookieLogEntry {
public:
    int64_t updated = 0; // ns since the epoch
    std::string domain;
    std::string name;
    std::string value;   // written masked
    int64_t expires = 0; // ns since the epoch; 0 or less: no expiry
    std::string path;
    bool hostOnly = false;
    bool httpOnly = false;
    bool secure = false;
    bool engine = false; // true: the embedded browser's cookie

    // The entry with the cookie log's keys. The value shows as '*' of its length only: the log
    // tells what was stored where, and a cookie value is as good as a password to its server.
    std::unique_ptr<JSON> serialize() const;
};
