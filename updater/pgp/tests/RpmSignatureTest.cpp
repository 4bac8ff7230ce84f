// The signature header entries of packages that rpmsign signed, read with librpm, parse as v4
// signatures naming the issuer gpg reports.
#include "updater/pgp/PGPSigData.h"

#include "updater/tests/LogCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <rpm/header.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmts.h>
#include <sys/stat.h>

using namespace updater;
using updater::test::ScratchDir;
using updater::test::shellOutput;

namespace {

// The raw value of one binary header entry, empty when absent.
std::string headerBinary(Header h, rpmTagVal tag)
{
    struct rpmtd_s td;
    std::string out;
    // With HEADERGET_MINMEM the data may point into the header itself, so it is copied into out
    // before anything is freed. An entry of another type gives an empty string, as an absent one
    // does.
    if (headerGet(h, tag, &td, HEADERGET_MINMEM)) {
        if (td.type == RPM_BIN_TYPE && td.data)
            out.assign(static_cast<const char*>(td.data), td.count);
        rpmtdFreeData(&td);
    }
    return out;
}

} // namespace

TEST(RpmSignatureTest, rpmsignSignatureHeadersNameTheSigningKey)
{
    if (system("command -v rpmbuild >/dev/null 2>&1 && command -v rpmsign >/dev/null 2>&1 && "
               "command -v gpg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rpmbuild, rpmsign or gpg missing";
    ScratchDir dir;
    std::string home = dir.file("gnupg");
    mkdir(home.c_str(), 0700);
    std::string env = "GNUPGHOME='" + home + "' ";
    ASSERT_EQ(system((env + "gpg --batch --passphrase '' --quick-gen-key 'Rpm Signer <r@example.invalid>' rsa2048 "
                            "sign never >/dev/null 2>&1")
                         .c_str()),
              0);
    // Name, version, release and noarch together fix the path of the built package used below.
    dir.write("t.spec", "Name: signedpkg\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
                        "%description\nt\n%files\n");
    std::string top = dir.file("top");
    ASSERT_EQ(
        system(("rpmbuild -bb --quiet --define '_topdir " + top + "' '" + dir.file("t.spec") + "' >/dev/null 2>&1")
                   .c_str()),
        0);
    std::string rpm = top + "/RPMS/noarch/signedpkg-1.0-1.noarch.rpm";
    // _gpg_name must match the user ID of the key generated above, and _gpg_path leads rpmsign to
    // the scratch key directory.
    ASSERT_EQ(
        system((env +
                "rpmsign --addsign --define '__gpg /usr/bin/gpg' --define '_gpg_name Rpm Signer' --define '_gpg_path " +
                home + "' '" + rpm + "' >/dev/null 2>&1")
                   .c_str()),
        0);
    std::string keys = shellOutput(env + "gpg --list-keys --with-colons 2>/dev/null");
    std::smatch m;
    // The fifth field of a "pub" record in the colon listing is the 16-digit key ID; the pattern
    // skips the three fields between.
    ASSERT_TRUE(std::regex_search(keys, m, std::regex("pub:[^:]*:[^:]*:[^:]*:([0-9A-F]{16}):"))) << keys;
    std::string issuer = m[1];
    for (auto& c : issuer)
        c = static_cast<char>(tolower(c));
    // Nothing below needs gpg, so its agent can stop here.
    system((env + "gpgconf --kill all >/dev/null 2>&1").c_str());

    ASSERT_EQ(rpmReadConfigFiles(nullptr, nullptr), 0);
    rpmts ts = rpmtsCreate();
    // Signature and digest checks are off because the test only wants the raw entry, and rpm has
    // not been given the key.
    rpmtsSetVSFlags(ts, RPMVSF_MASK_NOSIGNATURES | RPMVSF_MASK_NODIGESTS);
    FD_t fd = Fopen(rpm.c_str(), "r.ufdio");
    ASSERT_NE(fd, nullptr);
    Header h = nullptr;
    rpmRC rc = rpmReadPackageFile(ts, fd, rpm.c_str(), &h);
    Fclose(fd);
    // The header is also returned when the key is unknown or not trusted, so these results are
    // good enough.
    ASSERT_TRUE(rc == RPMRC_OK || rc == RPMRC_NOKEY || rc == RPMRC_NOTTRUSTED) << rc;
    std::string sig = headerBinary(h, RPMTAG_RSAHEADER);
    // An RSA key fills the first entry; the DSA entry is only a fallback.
    if (sig.empty())
        sig = headerBinary(h, RPMTAG_DSAHEADER);
    // sig is a copy, so the header can go before it is parsed. Freeing ahead of the next assertion
    // avoids a leak when that one fails.
    headerFree(h);
    rpmtsFree(ts);
    ASSERT_FALSE(sig.empty()) << "no signature header entry";

    PGPPacketSeq seq;
    ASSERT_TRUE(seq.append(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()));
    PGPSigData data{};
    ASSERT_TRUE(data.parseFirst(seq));
    EXPECT_EQ(data.version, 4);
    ASSERT_TRUE(data.hasKeyID);
    EXPECT_EQ(keyIDText(data.keyID), issuer);
}
