// HttpLogEntry: the network-log record of one HTTP transfer (request and response side, timings,
// peer). Filled by the request that made the transfer, then handed to the factory's log by shared
// pointer; one writer at a time.
#pragma once

#include "device/resac/ContentType.h"
#include "utils/URI.h"

#include <cstdint>
#include <memory>
#include <string>

class JSON;

class HttpLogEntry {
public:
    int64_t time = 0; // ns since the epoch
    std::string method;
    std::string protocol;
    URI uri;
    URI initiatorURI;
    int initiatorLine = -1;
    std::string ip;
    int port = 0;
    int64_t totalTime = -1; // microseconds
    int64_t lookupTime = -1;
    int64_t connectTime = -1;
    int64_t sentTime = -1;
    int status = 0;
    std::string error;
    int64_t uploadLength = 0;
    int64_t contentLength = -1;
    std::string requestHeaders;
    ContentType requestType;
    std::string requestBody;
    std::string responseHeaders;
    ContentType responseType;
    std::string responseBody;

    // Masks secrets in place, keeping the texts' lengths: Authorization and Proxy-Authorization
    // credentials of every scheme, X-Api-Key and X-Amz-Security-Token values (a single word longer
    // than 12 keeps its first and last three characters), Cookie and Set-Cookie values, and token
    // query parameters in the URI and the request line; empties the bodies of configuration and
    // credential files and of token requests.
    void obfuscateCredentials();
    // Keeps textual bodies only, converted to UTF-8 (byte-order marks, charset parameter, XML
    // declaration); other bodies are emptied.
    void normalizeTextBodies();
    // The entry as a JSON object with the network log's keys.
    std::unique_ptr<JSON> serialize() const;
    static void normalizeBody(std::string& body, const ContentType& type);
    static void obfuscateHeaderBlock(std::string& headers);
};
