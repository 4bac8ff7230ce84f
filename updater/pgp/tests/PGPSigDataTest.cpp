/*
 * Checks packet framing and signature parsing, first on octets built by hand and then on
 * signatures made by gpg. The helpers nest: sub makes a sub-packet, v4Body places sub-packets in
 * the two areas, oldPacket adds the header, and parseBuffer runs the result through PGPPacketSeq
 * and parseFirst. The tables hold mostly inputs at or just past a length limit. The gpg tests use
 * their own key directory and compare the issuer with the one gpg prints.
 */
#include "updater/pgp/PGPSigData.h"

#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;
using updater::test::shellOutput;

namespace {

using Bytes = std::vector<uint8_t>;

// A v4 signature body: version, type, algorithms, the two sub-packet areas.
Bytes v4Body(uint8_t sigType, const Bytes& hashed, const Bytes& unhashed)
{
    // Six fixed octets, ending in the hashed length, high octet first. With both areas empty the
    // whole body is 6 + 2 + 5 = 13 octets.
    Bytes b = {4, sigType, 1, 8, static_cast<uint8_t>(hashed.size() >> 8), static_cast<uint8_t>(hashed.size())};
    b.insert(b.end(), hashed.begin(), hashed.end());
    b.push_back(static_cast<uint8_t>(unhashed.size() >> 8));
    b.push_back(static_cast<uint8_t>(unhashed.size()));
    b.insert(b.end(), unhashed.begin(), unhashed.end());
    b.insert(b.end(), {0xab, 0xcd, 0, 1, 0}); // hash prefix and a stub MPI, never read
    return b;
}

// An old-format tag-2 packet with a two-octet length (first octet 0x89).
Bytes oldPacket(const Bytes& body)
{
    // 0x89 is binary 10 0010 01: old format, tag 2, length type 1. A 13-octet body gives the
    // header 89 00 0d.
    Bytes p = {0x89, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The length octet counts the type too, so kTime becomes 05 02 5f 00 00 01. Only the one-octet
// length form is written, so data must stay at 190 octets or fewer.
Bytes sub(uint8_t type, const Bytes& data)
{
    Bytes s = {static_cast<uint8_t>(data.size() + 1), type};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// The two issuers differ in every octet, and neither reads the same backwards, so a wrong choice
// or a reversed order shows in the text.
const Bytes kIssuerA = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const Bytes kIssuerB = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kTime = {0x5f, 0x00, 0x00, 0x01};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// False means either that the framing broke or that parseFirst refused, so a test that needs to
// tell them apart must call the sequence itself. The records point into buf, which lives until the
// call returns.
bool parseBuffer(const Bytes& buf, PGPSigData& sig)
{
    PGPPacketSeq seq;
    if (!seq.append(buf.data(), buf.size()))
        return false;
    return sig.parseFirst(seq);
}

} // namespace

TEST(PGPPacketTest, oldFormatTwoOctetLengthYieldsOneSignaturePacket)
{
    Bytes p = oldPacket(v4Body(0, {}, {}));
    PGPPacketSeq seq;
    ASSERT_TRUE(seq.append(p.data(), p.size()));
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(seq[0].tag, 2u);
    EXPECT_EQ(seq[0].size, p.size());
    // The header is the tag octet and two length octets.
    EXPECT_EQ(seq[0].blen, p.size() - 3);
}

// packets is the count left in the sequence after append, also when append fails, because the
// packets before the bad one stay.
struct FramingCase {
    const char* what;
    Bytes data;
    bool ok;
    size_t packets;
};

class PGPFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PGPFramingTest, checksEveryLengthAgainstTheBuffer)
{
    const auto& c = GetParam();
    PGPPacketSeq seq;
    EXPECT_EQ(seq.append(c.data.data(), c.data.size()), c.ok) << c.what;
    EXPECT_EQ(seq.size(), c.packets) << c.what;
}

// 0x88 to 0x8b are old-format tag 2 with length types 0 to 3, and 0xc2 is new-format tag 2. "old
// length past the end" claims 16 octets where 2 remain. 0x8b has no length, so the 88 00 at its
// end is body and not a second packet. c0 00 is the smallest two-octet length, 192, and is
// followed by exactly that many octets. 0xe0 starts the partial lengths, which are refused. In the
// last case 88 00 is a whole packet with an empty body, kept when 0x42 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, PGPFramingTest,
    ::testing::Values(FramingCase{"empty buffer", {}, true, 0},
                      FramingCase{"old length past the end", {0x89, 0x00, 0x10, 1, 2}, false, 0},
                      FramingCase{"old one-octet length", {0x88, 2, 9, 9, 0x88, 0}, true, 2},
                      FramingCase{"old four-octet header cut", {0x8a, 0, 0}, false, 0},
                      FramingCase{"old four-octet length huge", {0x8a, 0xff, 0xff, 0xff, 0xff, 1}, false, 0},
                      FramingCase{"indeterminate takes the rest", {0x8b, 1, 2, 0x88, 0}, true, 1},
                      FramingCase{"new one-octet", {0xc2, 1, 7}, true, 1},
                      FramingCase{"new two-octet", cat({{0xc2, 0xc0, 0x00}, Bytes(192, 1)}), true, 1},
                      FramingCase{"new five-octet", {0xc2, 0xff, 0, 0, 0, 1, 7}, true, 1},
                      FramingCase{"new five-octet huge", {0xc2, 0xff, 0xff, 0xff, 0xff, 0xff, 7}, false, 0},
                      FramingCase{"new partial length", {0xc2, 0xe0, 1, 2}, false, 0},
                      FramingCase{"new tag octet last", {0xc2}, false, 0},
                      FramingCase{"bit 7 clear", {0x42, 1, 7}, false, 0},
                      FramingCase{"good then bad keeps the good", {0x88, 0, 0x42}, false, 1}));

TEST(PGPSigDataTest, issuerInTheUnhashedAreaIsFoundAndTheFirstIssuerWins)
{
    PGPSigData sig{};
    ASSERT_TRUE(parseBuffer(oldPacket(v4Body(0, sub(2, kTime), sub(16, kIssuerA))), sig));
    EXPECT_EQ(sig.version, 4);
    EXPECT_TRUE(sig.hasKeyID);
    EXPECT_TRUE(sig.hasCreated);
    EXPECT_EQ(sig.created, 0x5f000001u);
    EXPECT_EQ(keyIDText(sig.keyID), "0123456789abcdef");
    EXPECT_EQ(sig.pubkeyAlgo, 1);
    EXPECT_EQ(sig.hashAlgo, 8);

    // Both areas carry an issuer. The hashed area is appended first, so kIssuerB sets hasKeyID and
    // kIssuerA is passed over.
    PGPSigData two{};
    ASSERT_TRUE(parseBuffer(oldPacket(v4Body(0, sub(16, kIssuerB), sub(16, kIssuerA))), two));
    EXPECT_EQ(keyIDText(two.keyID), "fedcba9876543210") << "hashed area first";
}

// hasKeyID is compared only when ok is true; a refused packet may leave some fields filled in.
struct SigCase {
    const char* what;
    Bytes packet;
    bool ok;
    bool hasKeyID;
};

class PGPSigCases : public ::testing::TestWithParam<SigCase> {};

TEST_P(PGPSigCases, parseOrRefuse)
{
    const auto& c = GetParam();
    PGPSigData sig{};
    EXPECT_EQ(parseBuffer(c.packet, sig), c.ok) << c.what;
    if (c.ok) {
        EXPECT_EQ(static_cast<bool>(sig.hasKeyID), c.hasKeyID) << c.what;
    }
}

// 0x90 is 16 with the critical bit, so it is skipped and no key ID is set. The text signature has
// type 1, which returns before the sub-packets are searched for an issuer. The hashed area case
// claims 256 octets where 2 remain; the unhashed one claims 4096 where none do. Without the second
// unhashed length octet the body has 7 octets and needs 8. The version 3 bodies count 3 + 4 + 8 +
// 2 = 17 octets, the least accepted, and their second octet must be 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PGPSigCases,
    ::testing::Values(
        SigCase{"critical issuer is not recognised", oldPacket(v4Body(0, sub(0x90, kIssuerA), {})), true, false},
        SigCase{"short issuer fails", oldPacket(v4Body(0, sub(16, {1, 2, 3}), {})), false, false},
        SigCase{"short creation time fails", oldPacket(v4Body(0, sub(2, {1, 2}), {})), false, false},
        SigCase{"text signature has no key id", oldPacket(v4Body(1, sub(2, kTime), sub(16, kIssuerA))), true, false},
        SigCase{"zero-length sub-packet", oldPacket(v4Body(0, {0}, sub(16, kIssuerA))), false, false},
        SigCase{"hashed area longer than body", oldPacket({4, 0, 1, 8, 0x01, 0x00, 0, 0}), false, false},
        SigCase{"unhashed length missing", oldPacket({4, 0, 1, 8, 0, 0, 0}), false, false},
        SigCase{"unhashed area longer than body", oldPacket({4, 0, 1, 8, 0, 0, 0x10, 0}), false, false},
        SigCase{"v4 body too short", oldPacket({4, 0, 1}), false, false},
        SigCase{"v3 with 17 octets", oldPacket(cat({{3, 5, 0}, kTime, kIssuerA, {17, 2}})), true, true},
        SigCase{"v3 with 16 octets", oldPacket(cat({{3, 5, 0}, kTime, kIssuerA, {17}})), false, false},
        SigCase{"v3 with hashed length 6", oldPacket(cat({{3, 6, 0}, kTime, kIssuerA, {17, 2}})), false, false},
        SigCase{"no signature packet", Bytes{0x88, 1, 0}, false, false},
        SigCase{"empty signature body", Bytes{0x88, 0}, false, false}));

TEST(PGPSigDataTest, version5IsRefusedWithItsError)
{
    LogCapture log;
    PGPSigData sig{};
    // Laid out like a version 4 body with two empty areas, which would parse, so the version octet
    // alone causes the refusal.
    EXPECT_FALSE(parseBuffer(oldPacket({5, 0, 1, 8, 0, 0, 0, 0}), sig));
    EXPECT_TRUE(log.has("ERROR: signature packet version 5 unknown"));
}

TEST(PGPSigDataTest, v3FieldsAreReadByPosition)
{
    PGPSigData sig{};
    // The body has 19 octets; the last two lie past the 17 that are read and must not disturb the
    // result.
    ASSERT_TRUE(parseBuffer(oldPacket(cat({{3, 5, 0x00}, kTime, kIssuerB, {17, 2}, {0xaa, 0xbb}})), sig));
    EXPECT_EQ(sig.version, 3);
    EXPECT_EQ(sig.created, 0x5f000001u);
    EXPECT_EQ(keyIDText(sig.keyID), "fedcba9876543210");
    EXPECT_EQ(sig.pubkeyAlgo, 17);
    EXPECT_EQ(sig.hashAlgo, 2);
}

TEST(PGPSigDataTest, keyIDTextWritesTheFirstOctetFirstInLowercase)
{
    // Small octets check that a leading zero is kept: 1 must give "01", or the text would be
    // shorter than 16 digits.
    const uint8_t id[8] = {0xab, 0, 1, 2, 3, 4, 5, 0xff};
    EXPECT_EQ(keyIDText(id), "ab000102030405ff");
}

// Signatures gpg makes with keys of both algorithms parse as v4 with the issuer gpg itself names.
class GpgSignatureTest : public ::testing::TestWithParam<const char*> {
protected:
    ScratchDir dir;
    std::string env;
    void SetUp() override
    {
        if (system("command -v gpg >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "gpg missing";
        // gpg complains about a home directory that others can open, hence mode 0700. Each command
        // gets the directory through the env prefix, which keeps the user's own keys out of the
        // test.
        mkdir(dir.file("gnupg").c_str(), 0700);
        env = "GNUPGHOME='" + dir.file("gnupg") + "' ";
    }
    // gpg starts an agent for its home directory that outlives the command. Stopping it needs the
    // same GNUPGHOME and must come before dir is destroyed.
    void TearDown() override { system((env + "gpgconf --kill all >/dev/null 2>&1").c_str()); }
};

TEST_P(GpgSignatureTest, detachedSignatureParsesWithGpgsIssuer)
{
    std::string algo = GetParam();
    // The empty passphrase lets batch mode create and later use the key without a prompt.
    ASSERT_EQ(system((env + "gpg --batch --passphrase '' --quick-gen-key 'Updater Test <t@example.invalid>' " + algo +
                      " sign never >/dev/null 2>&1")
                         .c_str()),
              0);
    std::string file = dir.write("payload", "repository metadata\n");
    ASSERT_EQ(system((env + "gpg --batch --detach-sign -o '" + file + ".sig' '" + file + "' 2>/dev/null").c_str()), 0);
    std::string packets = shellOutput(env + "gpg --list-packets '" + file + ".sig' 2>/dev/null");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(packets, m, std::regex("keyid ([0-9A-F]{16})"))) << packets;
    std::string issuer = m[1];
    // gpg prints the ID in uppercase, keyIDText in lowercase.
    for (auto& ch : issuer)
        ch = static_cast<char>(tolower(ch));

    // raw must stay alive and unchanged while seq is used, since the records point into it.
    std::string raw = shellOutput("cat '" + file + ".sig'");
    PGPPacketSeq seq;
    ASSERT_TRUE(seq.append(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    PGPSigData sig{};
    ASSERT_TRUE(sig.parseFirst(seq));
    EXPECT_EQ(sig.version, 4);
    EXPECT_EQ(sig.sigType, 0);
    ASSERT_TRUE(sig.hasKeyID);
    EXPECT_EQ(keyIDText(sig.keyID), issuer);
    EXPECT_TRUE(sig.hasCreated);
    // rfind with position 0 tests for a prefix: "rsa2048" expects algorithm 1, "dsa2048" expects
    // 17.
    EXPECT_EQ(sig.pubkeyAlgo, algo.rfind("rsa", 0) == 0 ? 1 : 17);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, GpgSignatureTest, ::testing::Values("rsa2048", "dsa2048"));
