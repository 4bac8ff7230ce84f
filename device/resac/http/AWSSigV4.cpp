#include "device/resac/http/AWSSigV4.h"
#include "utils/internal/CryptoModule.h"

#include "utils/QOVError.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <memory>

SHA256Digest sha256Digest(const void* data, size_t length)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(qov::crypto().EVP_MD_CTX_new(),
                                                                qov::crypto().EVP_MD_CTX_free);
    if (!ctx)
        throw QOVError(QOVError::SYS_NO_MEMORY, "EVP_MD_CTX_new");
    if (qov::crypto().EVP_DigestInit_ex(ctx.get(), qov::crypto().EVP_sha256(), nullptr) != 1)
        throw QOVError(QOVError::SYS_NO_MEMORY, "EVP_DigestInit_ex");
    if (qov::crypto().EVP_DigestUpdate(ctx.get(), data, length) != 1)
        throw QOVError(QOVError::SYS_NO_MEMORY, "EVP_DigestUpdate");
    SHA256Digest out{};
    unsigned int n = 0;
    if (qov::crypto().EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1 || n != out.size())
        throw QOVError(QOVError::SYS_NO_MEMORY, "EVP_DigestFinal_ex");
    return out;
}

SHA256Digest hmacSHA256(const std::string& key, const std::string& data)
{
    SHA256Digest out{};
    unsigned int n = 0;
    if (!qov::crypto().HMAC(qov::crypto().EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &n) ||
        n != out.size())
        throw QOVError(QOVError::SYS_NO_MEMORY, "HMAC");
    return out;
}

namespace sigv4 {

const char* const ALGORITHM = "AWS4-HMAC-SHA256";
const char* const EMPTY_SHA256_HEX = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string canonicalHeaderValue(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    bool pendingBlank = false;
    for (char c : value) {
        if (isBlank(c) || c == '\r' || c == '\n') {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank)
            out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

std::string amzDate(int64_t secondsSinceEpoch)
{
    time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

static std::string asString(const SHA256Digest& d)
{
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

static std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

Result sign(const Request& request, const std::string& accessKeyId, const std::string& secretAccessKey)
{
    // Sorted by lower-cased name; a repeated name's values are joined with "," in their order.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers) {
        std::string n = lower(name);
        std::string v = canonicalHeaderValue(value);
        auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == n; });
        if (it != headers.end())
            it->second += "," + v;
        else
            headers.emplace_back(std::move(n), std::move(v));
    }
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    Result r;
    std::string canonicalHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ":" + value + "\n";
        if (!r.signedHeaders.empty())
            r.signedHeaders += ';';
        r.signedHeaders += name;
    }
    r.canonicalRequest = request.method + "\n" + request.canonicalPath + "\n" + request.canonicalQuery + "\n" +
                         canonicalHeaders + "\n" + r.signedHeaders + "\n" + request.payloadHash;

    const std::string date = request.amzDate.substr(0, 8);
    const std::string scope = date + "/" + request.region + "/" + request.service + "/aws4_request";
    r.stringToSign = std::string(ALGORITHM) + "\n" + request.amzDate + "\n" + scope + "\n" +
                     toBase16(sha256Digest(r.canonicalRequest.data(), r.canonicalRequest.size()));

    std::string key = asString(hmacSHA256("AWS4" + secretAccessKey, date));
    key = asString(hmacSHA256(key, request.region));
    key = asString(hmacSHA256(key, request.service));
    key = asString(hmacSHA256(key, "aws4_request"));
    r.signature = toBase16(hmacSHA256(key, r.stringToSign));
    r.authorization = std::string(ALGORITHM) + " Credential=" + accessKeyId + "/" + scope +
                      ", SignedHeaders=" + r.signedHeaders + ", Signature=" + r.signature;
    return r;
}

} // namespace sigv4
