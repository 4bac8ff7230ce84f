// AWSSigV4: AWS Signature Version 4 request signing (AWS4-HMAC-SHA256) and the SHA-256 / hex
// helpers it rests on. Stateless free functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/StringUtils.h"  // toBase16 of a digest: 64 lower-case hexadecimal characters

using SHA256Digest = std::array<uint8_t, 32>;

// SHA-256 of a byte range. Throws QOVError SYS_NO_MEMORY (19) whose message names the failing EVP call.
SHA256Digest sha256Digest(const void* data, size_t length);
// HMAC-SHA256 of data keyed with key. Throws QOVError SYS_NO_MEMORY (19) "HMAC" on failure.
SHA256Digest hmacSHA256(const std::string& key, const std::string& data);

namespace sigv4 {

extern const char* const ALGORITHM;        // "AWS4-HMAC-SHA256"
extern const char* const EMPTY_SHA256_HEX; // hex SHA-256 of the empty string

// What goes into one signature. Header names may come in any case and order: the signer
// lower-cases and sorts them, trims the values and collapses inner runs of blanks.
struct Request {
    std::string method;                                       // upper case
    std::string canonicalPath;                                // already URI-encoded, "/" at least
    std::string canonicalQuery;                               // already encoded and sorted, "" for none
    std::vector<std::pair<std::string, std::string>> headers; // the headers to sign
    std::string payloadHash;                                  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
    std::string amzDate;                                      // YYYYMMDD'T'HHMMSS'Z'
    std::string region;
    std::string service;
};

struct Result {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signedHeaders;
    std::string signature;     // lower-case hex
    std::string authorization; // value of the Authorization header
};

// Signs the request with the given keys. The secret never leaves this function.
Result sign(const Request& request, const std::string& accessKeyId, const std::string& secretAccessKey);

// Canonical form of one header value: leading and trailing blanks removed, inner runs of
// blanks (space, tab) collapsed to one space.
std::string canonicalHeaderValue(const std::string& value);

// UTC seconds since the epoch as YYYYMMDD'T'HHMMSS'Z'.
std::string amzDate(int64_t secondsSinceEpoch);

} // namespace sigv4
