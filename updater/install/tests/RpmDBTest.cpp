// The rpm database reader on a scratch database: installed packages, trusted keys and the
// package signature rule, with packages that rpmsign signed by RSA, DSA and unknown keys.
#include "updater/install/RpmDB.h"

#include "updater/install/tests/RpmDatabase.h"
#include "updater/pgp/PGPSigData.h"

#include <gtest/gtest.h>
#include <rpm/header.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmtag.h>

using namespace updater;
using namespace updater::test;

namespace {

class RpmDBTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rpmReadConfigFiles(nullptr, nullptr), 0); }
};

KeyID keyID(const char* hex)
{
    KeyID k{};
    for (int i = 0; i < 8; ++i)
        k[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return k;
}

} // namespace

TEST_F(RpmDBTest, aSecondOpenIsRefusedAndTheFirstStays)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    LogCapture log;
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    EXPECT_FALSE(r.open(true));
    EXPECT_TRUE(log.has("ERROR: attempted to reopen an opened RpmDB"));
    EXPECT_TRUE(r.isOpen());
    EXPECT_TRUE(log.has("DEBUG: opened rpm transaction (checking headers)"));
}

TEST_F(RpmDBTest, installedPackagesCarryVersionsAndDependenciesButNoRpmlibEntries)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    RpmDB r;
    ASSERT_TRUE(r.open(true));
    auto installed = r.installedPackages();
    ASSERT_TRUE(installed);
    // Two gpg-pubkey packages share a name and are both listed.
    EXPECT_EQ(installed->count("gpg-pubkey"), 2u);
    auto it = installed->find("updater");
    ASSERT_NE(it, installed->end());
    EXPECT_EQ(it->second.toString(), "updater-1.19-1");
    EXPECT_EQ(it->second.evr.epoch, 0u);
    bool running = false, self = false;
    for (const auto& d : it->second.provides) {
        running = running || d.toString() == "updater-running = 1.19";
        self = self || d.toString() == "updater = 1.19-1";
    }
    EXPECT_TRUE(running);
    EXPECT_TRUE(self);
    for (const auto& [name, p] : *installed)
        for (const auto& d : p.requirements)
            EXPECT_NE(d.name.rfind("rpmlib(", 0), 0u) << d.name;
}

TEST_F(RpmDBTest, withoutKeysNothingIsTrusted)
{
    ScratchRpmDatabase db({}, {});
    ASSERT_TRUE(db.ok());
    LogCapture log;
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    EXPECT_FALSE(r.hasPublicKeys());
    EXPECT_EQ(r.trustedKeys().count, 0u);
    EXPECT_TRUE(log.has("DEBUG: read 0 public keys from RPM DB"));
}

TEST_F(RpmDBTest, importedKeysAreTrustedByTheirKeyIDs)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    EXPECT_TRUE(r.hasPublicKeys());
    const auto& keys = r.trustedKeys();
    EXPECT_EQ(keys.count, 2u);
    EXPECT_EQ(keys.ids.size(), 2u);
    // The key IDs gpg reports for the signer keys the test repositories were made with.
    std::string listed = shellOutput("GNUPGHOME='" + kTestRepos + "/gnupg' gpg --list-keys --with-colons 2>/dev/null");
    size_t trusted = 0;
    for (const auto& id : keys.ids) {
        std::string hex = keyIDText(id.data());
        for (auto& c : hex)
            c = static_cast<char>(toupper(c));
        trusted += listed.find(hex) != std::string::npos;
    }
    EXPECT_EQ(trusted, 2u) << listed;
    EXPECT_FALSE(r.isTrusted(keyID("0102030405060708")));
}

TEST_F(RpmDBTest, storedKeysOfTwoCharactersDoNotDecode)
{
    std::vector<uint8_t> out;
    EXPECT_FALSE(decodeStoredKey("QQ", out));
    EXPECT_FALSE(decodeStoredKey("", out));
    EXPECT_FALSE(decodeStoredKey("!!!!", out));
    ASSERT_TRUE(decodeStoredKey("QUJD", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABC");
}

struct SignatureCase {
    const char* file;
    bool accepted;
    const char* line;
};

class PackageSignatureTest : public RpmDBTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(PackageSignatureTest, onlyAV4SignatureByATrustedKeyIsAccepted)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    const auto& c = GetParam();
    LogCapture log;
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    EXPECT_EQ(r.checkPackageSignature(testRpm(c.file), false), c.accepted) << log.text();
    if (c.line[0]) {
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageSignatureTest,
    ::testing::Values(SignatureCase{"appa-1.1-1.noarch.rpm", true, "INFO: checking signature of appa-1.1-1.noarch.rpm"},
                      SignatureCase{"appa-1.1-1.dsa.rpm", true, ""},
                      SignatureCase{"appa-1.1-1.unsigned.rpm", false,
                                    "ERROR: no acceptable signature on package 'appa-1.1-1.unsigned.rpm'"},
                      SignatureCase{"appa-1.1-1.stranger.rpm", false, "failed verifying package 'appa-1.1-1.stranger.rpm'"},
                      SignatureCase{"no-such.rpm", false, "ERROR: failed opening 'no-such.rpm' to check signature"}));

TEST_F(RpmDBTest, aDsaOnlyPackageIsReadASecondTimeForTheDsaKind)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    LogCapture log;
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    ASSERT_TRUE(r.checkPackageSignature(testRpm("appa-1.1-1.dsa.rpm"), true));
    // The RSA kind refused without a word; the DSA kind checked it at the less verbose level.
    EXPECT_FALSE(log.has("RSA"));
    EXPECT_TRUE(log.has("DEBUG: checking signature of appa-1.1-1.dsa.rpm"));
}

TEST_F(RpmDBTest, aVersionThreeSignatureIsRefusedEvenByATrustedKey)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    RpmDB r;
    ASSERT_TRUE(r.open(false));
    const auto& ids = r.trustedKeys().ids;
    ASSERT_FALSE(ids.empty());
    const KeyID& trusted = *ids.begin();
    // An old-format signature packet, version 3: type, creation time, the trusted issuer, RSA/SHA-256.
    std::vector<uint8_t> packet = {0x88, 22, 3, 5, 0x00, 0x60, 0x00, 0x00, 0x00};
    packet.insert(packet.end(), trusted.begin(), trusted.end());
    packet.insert(packet.end(), {1, 8, 0xab, 0xcd, 0x00, 0x08, 0xff});
    ASSERT_EQ(packet.size(), 24u);
    Header h = headerNew();
    ASSERT_TRUE(headerPutBin(h, RPMTAG_RSAHEADER, packet.data(), packet.size()));
    LogCapture log;
    EXPECT_FALSE(r.checkSignatureHeader(h, RPMTAG_RSAHEADER, "RSA", "crafted.rpm", false));
    EXPECT_TRUE(log.has("ERROR: unsupported RSA signature v3 in package 'crafted.rpm'")) << log.text();
    // The same packet as version 4 data would be taken on the key alone; without the tag nothing.
    EXPECT_FALSE(r.checkSignatureHeader(h, RPMTAG_DSAHEADER, "DSA", "crafted.rpm", false));
    headerFree(h);
}

TEST_F(RpmDBTest, unknownDependencyTagsAreRefused)
{
    LogCapture log;
    Header h = headerNew();
    DependencySet set;
    EXPECT_FALSE(readDependencies(h, RPMTAG_CONFLICTNAME, set));
    EXPECT_TRUE(log.has("ERROR: unrecognized dependency tag"));
    EXPECT_TRUE(readDependencies(h, RPMTAG_REQUIRENAME, set));
    EXPECT_TRUE(set.empty());
    headerFree(h);
}
