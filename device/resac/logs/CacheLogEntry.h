// CacheLogEntry: one entry of the JSON cache log (one update of a disk-cache record). Filled by the
// cache manager, then handed to the factory's log by shared pointer; one writer at a time.
#pragma once

#include "utils/URI.h"

#include <cstdint>
#include <memory>
#include <string>

class JSON;

class CacheLogEntry {
public:
    int64_t id = 0;
    int64_t updated = 0; // ns since the epoch
    URI url;
    int version = 0;
    bool withByteRange = false;
    std::string etag;
    std::string contentType;
    int64_t contentLength = -1; // bytes; -1 when absent
    int64_t downloaded = 0;     // bytes
    int64_t lastChecked = 0;    // ns since the epoch
    int64_t lastModified = 0;   // ns since the epoch
    int64_t cachingTime = 0;    // µs

    std::unique_ptr<JSON> serialize() const;
};
