// ResAcConfig: the freshness configuration every file and network accessor gets a copy of
// (caching bounds, error back-off, last-modified factor, module switches). Plain value.
#pragma once

#include <cstdint>

struct ResAcConfig {
    int64_t minDuration = 10000000;       // µs: lower bound of every caching time
    int64_t maxDuration = 7200000000LL;   // µs: upper bound for network resources
    int64_t maxDurationFile = 30000000;   // µs: upper bound for local files
    int64_t errorDuration = 300000000;    // µs: ceiling of the network retry back-off
    int64_t errorDurationFile = 30000000; // µs: caching time while a file cannot be read
    float LMFactor = 0.1f;                // share of the content's age taken as caching time
    int32_t UntrustedFactor = 30;         // carried only
    bool streaming = true;                // live-stream URIs open as ResAcRTStream
    bool calendar = true;                 // text/calendar documents become calendar documents
    bool enable = false;                  // disk cache; the factory's configuration turns it on
};
