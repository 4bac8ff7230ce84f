// ResourceFactoryConfig: the resource-access configuration (freshness, disk cache, module
// switches, virtual hosts, credentials, proxy and log files, transfer limits) and its reader
// from the player configuration document. Plain value; copying copies every field.
#pragma once

#include "device/resac/ResAcConfig.h"
#include "utils/URI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ResAc;

// The leading part the disk cache copies at construction.
struct CacheManagerConfig : public ResAcConfig {
    CacheManagerConfig() { enable = true; }

    std::string root = "cache/";
    int64_t maxFileSize = 8388608;        // bytes: largest cache chunk
    int64_t minFreeSpaceBytes = 52428800; // bytes: free-space floor (no key)
    float minFreeSpace = 0.1f;            // fraction
    int32_t maxFile = 2000;
    int64_t maxFileAge = 259200000000LL; // µs
    int32_t maxThreads = 5;
    int64_t checkPeriod = 1000000; // µs
    // bytes one entry may hold on disk; a download past it stops with an error (a server that
    // never ends a body must not fill the disk). 0: no limit.
    int64_t maxEntrySize = 4294967296LL;
    // The slowest body a network read may keep up (a download, or a stream): one that brings
    // less than floorRate bytes a second over floorRateTime µs of its reader's waiting is cut and
    // asked for again on the error schedule, so that a link that all but died holds no entry (and
    // none of its later checks) for as long as it trickles. A body whole within floorRateTime is
    // never cut. No keys: see the cache README.
    int64_t floorRate = 4096;          // bytes/s
    int64_t floorRateTime = 10000000;  // µs
};

struct ResourceFactoryConfig : public CacheManagerConfig {
    ResourceFactoryConfig();

    // Fills the configuration from the player configuration document read through `config`:
    // every key missing from the document takes its default. Null does nothing. Read failures
    // throw (the object keeps its values); malformed XML is logged and what was read applies.
    void init(const std::shared_ptr<ResAc>& config);

    std::string tempDir = "tmp/";
    bool tempDirChecked = false; // carried only: the factory keeps its own check of the folder
    int32_t maxSessions = 10;
    std::map<std::string, std::string> virtualHosts; // host text to target URI text
    std::string credentialsFile = "qovpasswd.xml";
    std::string proxyFile;
    // A relative folder lies in the initial directory of the moment the jar opens (its first use),
    // so that an initial directory set after the configuration was made still holds it.
    std::string cookieDir = "cookiejar/";
    std::string networkLog;
    std::string cookieLog;
    std::string cacheLog;
    URI configURI;               // the document init read
    int32_t lowSpeedTime = 30;   // s below 1 byte/s before a transfer is aborted
    int32_t connectTimeout = 30; // s
    // s a blocking request may take in all, besides the low-speed limit: a server that trickles
    // or never ends a body must not hold the caller (a token fetch holds every cloud request).
    // Generous: long videos download through blocking requests too.
    int32_t transferTimeout = 21600;
    bool noDefaultCA = false;    // do not trust the default certificate authorities
    // Ends every S3 bucket host: <bucket>.s3.dualstack.<region>.<domain>.
    std::string s3ServiceDomain = "amazonaws.com";
};
