/*
 * Runs the seed generator against a fake eMMC and compares its output with values computed by
 * OpenSSL's HMAC. A fixture test writes a cpuinfo file, builds an Env around it and calls
 * seedmint_main in this process; the fake records requests and answers in emmc, from which the
 * expected nonces and MACs are derived. The clock g_now is shared by the whole process, advances
 * with every read and is put back by SetUp. Command line texts are checked on the built binary,
 * while the serial parser and HKDF are called directly.
 */
#include "seedmint/SeedMint.h"

#include "daemonsupport/tests/ChildProcess.h"
#include "daemonsupport/tests/ProcessSandbox.h"
#include "seedmint/tests/FakeRPMB.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using seedmint::Env;

namespace {

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string hex(const std::string& s)
{
    return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return v;
}

// The nonce by the RFC's two steps, with OpenSSL's HMAC as the independent implementation.
std::string expectedNonce(const std::string& key, const timespec& t, size_t round)
{
    // The key material is seconds, then nanoseconds, eight bytes each in the host's byte order.
    // Widening to int64_t keeps it at 16 bytes whatever the width of timespec's fields.
    unsigned char ikm[16];
    const int64_t s = t.tv_sec, ns = t.tv_nsec;
    memcpy(ikm, &s, 8);
    memcpy(ikm + 8, &ns, 8);
    unsigned char prk[32], okm[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), ikm, sizeof ikm, prk, &len);
    // HKDF's first block is the HMAC of the info text and the counter byte 1, with no previous
    // block in front. It gives 32 bytes and the nonce takes 16, so no second block is needed.
    std::string info = "seedmint-" + std::to_string(round) + std::string(1, '\x01');
    HMAC(EVP_sha256(), prk, 32, reinterpret_cast<const unsigned char*>(info.data()), info.size(), okm, &len);
    return hex(okm, 16);
}

timespec g_now = {1765970000, 123456789};
// Hands out the value first and advances it afterwards, so the first two reads after SetUp give
// 123456789 and 123457789 ns. clockOfRound counts on exactly one read per round. Nanoseconds are
// not carried into seconds, which holds for the few reads a test makes.
int fixedClock(clockid_t, timespec* t)
{
    *t = g_now;
    g_now.tv_nsec += 1000; // every read a little later
    return 0;
}
int brokenClock(clockid_t, timespec*)
{
    errno = EINVAL;
    return -1;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class SeedMintTest : public testing::Test {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qov-seedmint-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        writeCpuinfo("processor\t: 0\nmodel name\t: test\nSerial\t\t: " + serial + "\nRevision\t: a02082\n");
        g_now = start;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void writeCpuinfo(const std::string& text) { std::ofstream(dir + "/cpuinfo") << text; }

    Env env(int (*clock)(clockid_t, timespec*) = fixedClock)
    {
        Env e;
        // Env keeps a bare pointer, so the path lives in a member; a local string would be gone
        // once env returns.
        cpuinfo = dir + "/cpuinfo";
        e.cpuinfo = cpuinfo.c_str();
        e.clock = clock;
        // Dropped capabilities would stay dropped for later tests in this process, so only the
        // test that works in a child switches this on.
        e.dropCapabilities = false;
        // The records go to the fixture's emmc, so they outlive the device, and calls of several
        // runs add up until a test assigns a new FakeEmmc.
        e.makeDevice = [this] { return std::make_unique<FakeRPMB>(emmc); };
        return e;
    }

    // seedmint_main in this process on the fake eMMC, output into a scratch file unless -o is given.
    Outcome run(std::vector<std::string> args, Env e)
    {
        char* errText = nullptr;
        size_t errSize = 0;
        e.err = open_memstream(&errText, &errSize);
        // The defaults go in front so that a test's own option comes later and takes effect, as
        // the second -o does in the failure cases. The insertion must precede the loop below,
        // because argv points into the strings of args and moving them could leave it stale.
        args.insert(args.begin(), {"seedmint", "-R", "/dev/null", "-o", dir + "/out"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Outcome r;
        r.status = seedmint::seedmint_main(int(args.size()), argv.data(), e);
        // open_memstream sets errText and errSize on flush or close, so they are read only after
        // fclose. The buffer is then the caller's to free.
        fclose(e.err);
        r.err.assign(errText, errSize);
        free(errText);
        // Without an output file nothing can be read and out stays empty, which is how a run that
        // failed before writing shows.
        std::ifstream in(dir + "/out", std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }
    Outcome run(std::vector<std::string> args) { return run(std::move(args), env()); }

    // The MAC of call i's answer, as the test's own HMAC computes it.
    std::string macOfCall(size_t i) const { return hex(FakeRPMB::macOf(emmc.key, emmc.answers.at(i)).data(), 32); }
    std::string nonceOfCall(size_t i) const
    {
        return hex(emmc.calls.at(i).requests.at(0).bytes + RPMB::NONCE_OFFSET, RPMB::NONCE_SIZE);
    }
    // The clock value that round i read.
    static timespec clockOfRound(size_t i) { return {start.tv_sec, start.tv_nsec + long(i) * 1000}; }

    static constexpr timespec start = {1765970000, 123456789};
    const std::string serial = "00000000c0ffee42";
    FakeEmmc emmc;
    std::string dir, cpuinfo;
};

// The program binary itself, for texts and statuses before any device is opened.
Outcome runBinary(const std::string& args)
{
    char tmpl[] = "/tmp/qov-seedmint-bin-XXXXXX";
    if (!mkdtemp(tmpl))
        return {};
    const std::string d = tmpl;
    const int rc = system((std::string(QOV_SEEDMINT_BIN) + " " + args + " >" + d + "/o 2>" + d + "/e").c_str());
    Outcome r;
    // system returns a wait status, in which exit code 1 appears as 256; WEXITSTATUS turns it back
    // into 1.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream o(d + "/o"), e(d + "/e");
    r.out.assign(std::istreambuf_iterator<char>(o), {});
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    std::filesystem::remove_all(d);
    return r;
}

} // namespace

// Whole texts are compared, so a line feed counts: the messages for an unknown option and a
// missing argument have none. The help has to open with the path that started the binary. No case
// needs an eMMC, as the last one names a device path that does not exist.
TEST(SeedMintCommandLineTest, helpUsageAndStatuses)
{
    const std::string help = std::string(QOV_SEEDMINT_BIN) +
                             ": [-h] [-R <path>] [-o <path>] [-l <length>]\n"
                             "Generates entropy to seed a pseudo-random number generator.\n"
                             "It leverages the eMMC RPMB authentication key, so the entropy data\n"
                             "cannot be guessed.\n"
                             "Options:\n"
                             "  -h\t\tShow this message and exit.\n"
                             "  -R <path>\tSpecifies the path of the eMMC RPMB device,\n"
                             "\t\tdefault is '/dev/mmcblk0rpmb'.\n"
                             "  -o <path>\tSpecifies the output file where to save the output data,\n"
                             "\t\tdefault is standard output, '-' means standard output.\n"
                             "  -l <length>\tThe number of output bytes to generate, default is 32.\n";
    struct Case {
        std::string args;
        int status;
        std::string out, err;
    } cases[] = {
        {"-h", 0, help, ""},
        {"-x", 1, "", "invalid option 'x'"},
        {"-l", 1, "", "missing argument for option 'l'"},
        {"-R", 1, "", "missing argument for option 'R'"},
        {"extra", 1, "", "no arguments supported\n"},
        {"-l 12x", 1, "", "invalid length '12x'\n"},
        {"-l -1", 1, "", "invalid length '-1'\n"},
        {"-R /nonexistent/rpmb", 1, "", "failed opening RPMB device: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        Outcome r = runBinary(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(SeedMintTest, lengthZeroTouchesNoBlockAndWritesNothing)
{
    emmc.ioctlError = EIO; // any access would fail
    for (const char* zero : {"0", "0x0", "00"}) {
        Outcome r = run({"-l", zero});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(emmc.calls.empty());
}

TEST_F(SeedMintTest, eachRoundReadsBlockZeroWithItsNonceAndWritesTheAnswersMac)
{
    // Each round yields a 32-byte MAC, so rounds is the length divided by 32, rounded up: 33 takes
    // two and uses one byte of the second. Lengths follow C's prefixes, so 0x21 is 33 and 040 is
    // 32.
    struct Case {
        const char* length;
        size_t rounds, bytes;
    } cases[] = {{"33", 2, 33}, {"64", 2, 64}, {"1", 1, 1}, {"0x21", 2, 33}, {"040", 1, 32}};
    for (const auto& c : cases) {
        // With a fresh fake and a reset clock, round i of each case again matches call i and
        // clockOfRound(i).
        emmc = FakeEmmc();
        g_now = start;
        Outcome r = run({"-l", c.length});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(emmc.calls.size(), c.rounds) << c.length;
        std::string expected;
        for (size_t i = 0; i < c.rounds; ++i) {
            const RPMB::Frame& q = emmc.calls[i].requests.at(0);
            EXPECT_EQ(q.type(), RPMB::DATA_READ);
            EXPECT_EQ(q.get16(RPMB::ADDRESS_OFFSET), 0);
            EXPECT_EQ(emmc.calls[i].cmds.back().blocks, 1u);
            EXPECT_EQ(nonceOfCall(i), expectedNonce(serial, clockOfRound(i), i)) << c.length << " round " << i;
            expected += macOfCall(i);
        }
        EXPECT_EQ(hex(r.out), expected.substr(0, 2 * c.bytes)) << c.length;
    }
}

TEST_F(SeedMintTest, withoutASerialLineTheKeyIsThirtyTwoZeroBytes)
{
    // Both Serial lines are near misses: the prefix needs two tabs before the colon, and these
    // have none and one. A missing serial causes a warning, and the run still ends with status 0.
    writeCpuinfo("processor\t: 0\nSerial: not the prefix\nSerial\t: nor this\n");
    Outcome r = run({"-l", "40"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "WARNING: no serial number found\n");
    ASSERT_EQ(emmc.calls.size(), 2u);
    const std::string zeros(32, '\0');
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(nonceOfCall(i), expectedNonce(zeros, clockOfRound(i), i));
    EXPECT_EQ(hex(r.out), (macOfCall(0) + macOfCall(1)).substr(0, 80));
}

TEST_F(SeedMintTest, anEmptySerialAlsoFallsBackToTheZeroKey)
{
    // The prefix is there with nothing after it, which counts as found, so unlike a missing line
    // it prints no warning.
    writeCpuinfo("Serial\t\t: \n");
    Outcome r = run({"-l", "1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(nonceOfCall(0), expectedNonce(std::string(32, '\0'), clockOfRound(0), 0));
}

TEST_F(SeedMintTest, runsInTheSameSecondStillDiffer)
{
    run({});
    // The first run advanced the clock, so it is set to one nanosecond after the value that run
    // read. Serial, round and second are equal, and the nanosecond alone has to change the nonce.
    g_now = {start.tv_sec, start.tv_nsec + 1};
    run({});
    ASSERT_EQ(emmc.calls.size(), 2u);
    EXPECT_NE(nonceOfCall(0), nonceOfCall(1));
}

TEST_F(SeedMintTest, failuresStopWithTheirMessageAndKeepWhatWasWritten)
{
    // A bad result code, an answer of the wrong type and a failing ioctl share one message. The
    // 2048-character line exceeds the parser's limit and stops the run before the Serial line
    // behind it. In the last case the warning comes first, since the serial is read before the
    // output file is opened.
    struct Case {
        std::function<void(SeedMintTest&)> set;
        std::vector<std::string> args;
        std::string err;
        size_t written;
    } cases[] = {
        {[](SeedMintTest& t) { t.emmc.result = 0x0007; }, {}, "failed reading device ID block from RPMB\n", 0},
        {[](SeedMintTest& t) { t.emmc.answerType = RPMB::COUNTER_READ_RESPONSE; },
         {},
         "failed reading device ID block from RPMB\n",
         0},
        {[](SeedMintTest& t) { t.emmc.ioctlError = EIO; }, {}, "failed reading device ID block from RPMB\n", 0},
        {[](SeedMintTest& t) { t.writeCpuinfo(std::string(2048, 'x') + "\nSerial\t\t: 1\n"); },
         {},
         "buffer too small reading from cpuinfo\n",
         0},
        {[](SeedMintTest& t) { t.writeCpuinfo(""); },
         {"-o", "/nonexistent/dir/out"},
         "WARNING: no serial number found\ncannot open output file '/nonexistent/dir/out': No such file or "
         "directory\n",
         0},
    };
    for (auto& c : cases) {
        emmc = FakeEmmc();
        SetUp();
        c.set(*this);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.size(), c.written) << c.err;
        TearDown();
    }
}

TEST_F(SeedMintTest, aFailingClockEndsTheRun)
{
    Outcome r = run({}, env(brokenClock));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "failed reading clock: Invalid argument\n");
    EXPECT_TRUE(emmc.calls.empty());
}

TEST_F(SeedMintTest, aMissingCpuinfoEndsTheRun)
{
    std::filesystem::remove(dir + "/cpuinfo");
    Outcome r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot open cpuinfo to get serial number: No such file or directory\n");
}

// The real run keeps only CAP_SYS_RAWIO once its files are open, and has it effective during the
// ioctl alone.
TEST_F(SeedMintTest, rawIoIsEffectiveOnlyDuringTheIoctl)
{
    if (dstest::statusField("CapPrm").find_first_not_of('0') == std::string::npos)
        GTEST_SKIP() << "needs permitted capabilities";
    // Capabilities given up cannot be regained, hence the child. Its findings come back as one
    // string: status and error text, the effective set seen in each call, then the permitted and
    // effective sets after the run.
    std::string got = dstest::inChild([this] {
        Env e = env();
        e.dropCapabilities = true;
        Outcome r = run({"-l", "40"}, e);
        std::string out = std::to_string(r.status) + r.err;
        for (const auto& c : emmc.calls)
            out += " " + c.capEff;
        return out + " after " + dstest::statusField("CapPrm") + "/" + dstest::statusField("CapEff");
    });
    // CAP_SYS_RAWIO is capability 17, so its mask is 1 << 17, or 0x20000. It appears once for each
    // of the two rounds that 40 bytes take; afterwards it is still permitted but not effective.
    EXPECT_EQ(got, "0 0000000000020000 0000000000020000 after 0000000000020000/0000000000000000");
}

TEST(CpuinfoSerialTest, linesUpToTheLimitAndALongLastLine)
{
    const std::string longest(seedmint::CPUINFO_LINE_MAX, 'a');
    // The first matching line wins, and its value keeps extra spaces and a carriage return; only
    // the line feed goes. An overlong line is an error if more text follows, but as the last line
    // it is cut: 10 characters of prefix and 2037 of value make 2047.
    struct Case {
        std::string text;
        seedmint::SerialStatus status;
        std::string serial;
    } cases[] = {
        {"Serial\t\t: 1234\n", seedmint::SerialStatus::Found, "1234"},
        {"Serial\t\t: 1234", seedmint::SerialStatus::Found, "1234"},
        {"Serial\t\t: a\nSerial\t\t: b\n", seedmint::SerialStatus::Found, "a"},
        {"x\nSerial\t\t:  spaced \r\n", seedmint::SerialStatus::Found, " spaced \r"},
        {longest + "\nSerial\t\t: 5\n", seedmint::SerialStatus::Found, "5"},
        {longest + "b\nSerial\t\t: 5\n", seedmint::SerialStatus::LineTooLong, ""},
        {"Serial\t\t: " + longest, seedmint::SerialStatus::Found, longest.substr(0, 2037)},
        {"Serial\t\t: " + longest + "\n", seedmint::SerialStatus::Found, longest.substr(0, 2037)},
        {"Serial\t\t: " + longest + "\nx", seedmint::SerialStatus::LineTooLong, ""},
        {"serial\t\t: 1\n", seedmint::SerialStatus::Missing, ""},
        {"", seedmint::SerialStatus::Missing, ""},
    };
    for (const auto& c : cases) {
        FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
        // fmemopen may refuse a buffer of size zero, so empty text is read from /dev/null, which
        // is at its end at once.
        if (c.text.empty())
            f = fopen("/dev/null", "r");
        ASSERT_NE(f, nullptr);
        std::string serial;
        EXPECT_EQ(seedmint::read_cpuinfo_serial(f, serial), c.status) << c.text.substr(0, 40);
        EXPECT_EQ(serial, c.serial) << c.text.substr(0, 40);
        fclose(f);
    }
}

// RFC 5869, appendix A, test cases 1 to 3.
TEST(HkdfTest, matchesTheRfcVectors)
{
    const std::vector<uint8_t> ikm(22, 0x0b);
    const auto salt = unhex("000102030405060708090a0b0c");
    const auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
    uint8_t okm[82];
    ASSERT_TRUE(
        seedmint::hkdf_sha256(salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(), okm, 42));
    EXPECT_EQ(hex(okm, 42), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    // The second vector's 80-byte salt exceeds SHA-256's 64-byte block, so HMAC hashes it first.
    // The 82 output bytes take three blocks: 32, 32 and 18.
    std::vector<uint8_t> ikm2, salt2, info2;
    for (int i = 0; i < 80; ++i) {
        ikm2.push_back(uint8_t(i));
        salt2.push_back(uint8_t(0x60 + i));
        info2.push_back(uint8_t(0xb0 + i));
    }
    ASSERT_TRUE(seedmint::hkdf_sha256(salt2.data(), salt2.size(), ikm2.data(), ikm2.size(), info2.data(), info2.size(),
                                      okm, 82));
    EXPECT_EQ(hex(okm, 82),
              "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
              "90e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");

    ASSERT_TRUE(seedmint::hkdf_sha256(nullptr, 0, ikm.data(), ikm.size(), nullptr, 0, okm, 42));
    EXPECT_EQ(hex(okm, 42), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");

    // The block counter is one byte, so HKDF ends at 255 blocks, or 8160 bytes, and 8161 must be
    // refused. okm holds only 82 bytes, so the refusal has to come before any output.
    EXPECT_FALSE(seedmint::hkdf_sha256(nullptr, 0, ikm.data(), ikm.size(), nullptr, 0, okm, 255 * 32 + 1));
}

TEST_F(SeedMintTest, aNewOutputFileIsReadableByItsOwnerOnly)
{
    // Under this mask a file created as 0666 would end up as 0644, so 0600 shows that the program
    // itself asks for less. The mask belongs to the process and is restored before an assertion
    // can leave the test.
    const mode_t old = umask(022);
    Outcome r = run({"-l", "8"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st = {};
    ASSERT_EQ(stat((dir + "/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.out.size(), 8u);

    // An existing file keeps its mode and is truncated.
    chmod((dir + "/out").c_str(), 0640);
    // Three bytes are fewer than the eight before, so leftovers of the first run would show in the
    // size.
    r = run({"-l", "3"});
    ASSERT_EQ(stat((dir + "/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(r.out.size(), 3u);
}
