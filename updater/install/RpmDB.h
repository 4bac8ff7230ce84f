// RpmDB: read-only access to the device's rpm database: installed packages with their
// dependencies, the public keys it trusts, and the signature check of package files with the
// rule that only a v4 signature by a trusted key ID counts. Packages are installed by rpm alone.
#pragma once

#include "updater/Package.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

typedef struct rpmts_s* rpmts;
typedef struct headerToken_s* Header;

namespace updater {

using KeyID = std::array<uint8_t, 8>;
using KeyList = std::vector<std::vector<uint8_t>>;

class RpmDB {
public:
    struct TrustedKeys {
        bool loaded = false;
        KeyList keys;
        size_t count = 0;
        std::set<KeyID> ids;
    };

    RpmDB() = default;
    ~RpmDB();
    RpmDB(const RpmDB&) = delete;
    RpmDB& operator=(const RpmDB&) = delete;

    bool open(bool skipHeaderCheck);
    bool isOpen() const { return m_ts != nullptr; }
    bool hasPublicKeys();
    const TrustedKeys& trustedKeys();
    bool isTrusted(const KeyID& id);
    std::unique_ptr<PackageMap> installedPackages();
    bool checkPackageSignature(const std::string& path, bool lessVerbose);
    bool checkSignatureHeader(Header h, int32_t tag, const char* name, const std::string& base, bool lessVerbose);

private:
    rpmts m_ts = nullptr;
    TrustedKeys m_keys;
};

bool readStringTag(Header h, int32_t tag, std::string& out);
bool readDependencies(Header h, int32_t nameTag, DependencySet& set);
// Base64 text of one stored key into its octets; false for text of 2 characters or fewer, a
// decoding error or an empty result.
bool decodeStoredKey(const char* text, std::vector<uint8_t>& out);

} // namespace updater
