// The metadata signature check: the keyring file, the gpgv command line and what it decides,
// on repomd.xml files the test repositories signed.
#include "updater/install/Gpgv.h"

#include "updater/SystemPaths.h"
#include "updater/install/tests/RpmDatabase.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <rpm/rpmlib.h>
#include <sys/stat.h>

using namespace updater;
using namespace updater::test;

namespace {

// Points the global keyring template into a scratch directory for each test and restores it
// afterwards, together with the program path that some tests replace. Without the restore, later
// tests in the same process would use deleted directories.
class GpgvTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rpmReadConfigFiles(nullptr, nullptr), 0); }
    ScratchDir dir;
    std::string savedTemplate, savedPath;
    void SetUp() override
    {
        savedTemplate = SystemPaths::ms_strKeyringTemplate;
        savedPath = SystemPaths::ms_strProgramPath;
        // The directory must exist before a keyring can be created from the template below.
        mkdir(dir.file("tmp").c_str(), 0700);
        SystemPaths::ms_strKeyringTemplate = dir.file("tmp/updater.XXXXXX");
    }
    void TearDown() override
    {
        SystemPaths::ms_strKeyringTemplate = savedTemplate;
        SystemPaths::ms_strProgramPath = savedPath;
    }
    // Runs gpg once per signer name against the test key store and keeps each binary export as one
    // list entry, the form verifyWithGpgv takes.
    static KeyList exportedKeys(const std::vector<std::string>& who)
    {
        KeyList keys;
        for (const auto& w : who) {
            std::string bin = shellOutput("GNUPGHOME='" + kTestRepos + "/gnupg' gpg --batch --export '" + w + "'");
            keys.emplace_back(bin.begin(), bin.end());
        }
        return keys;
    }
    // Counts entries whose name does not start with a dot. Keyrings are named updater.XXXXXX, so
    // one left behind makes the count 1.
    size_t leftovers() const
    {
        size_t n = 0;
        DIR* d = opendir(dir.file("tmp").c_str());
        while (struct dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    static std::string repomd(const std::string& repo) { return kTestRepos + "/www/" + repo + "/repodata/repomd.xml"; }
};

} // namespace

TEST_F(GpgvTest, theKeyringHoldsTheKeysConcatenatedWithMode0600)
{
    std::string path;
    // The empty key in the middle adds no octets, so 3 + 0 + 2 octets are expected.
    ASSERT_TRUE(writeKeyringFile({{1, 2, 3}, {}, {4, 5}}, path));
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, std::string("\x01\x02\x03\x04\x05"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind(dir.file("tmp/updater."), 0), 0u);
    // writeKeyringFile leaves removal to its caller, unlike verifyWithGpgv, after which the other
    // tests expect no leftovers.
    unlink(path.c_str());
}

struct VerifyCase {
    const char* repo;
    std::vector<std::string> keys;
    bool good;
};

class GpgvVerifyTest : public GpgvTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(GpgvVerifyTest, gpgvDecidesAndNoKeyringIsLeftBehind)
{
    const auto& c = GetParam();
    LogCapture log;
    EXPECT_EQ(verifyWithGpgv(exportedKeys(c.keys), repomd(c.repo), repomd(c.repo) + ".asc"), c.good) << log.text();
    EXPECT_EQ(leftovers(), 0u);
}

// One matching key among several is enough, and a key of another signer is not. The tampered
// repository fails although its signer's key is given.
INSTANTIATE_TEST_SUITE_P(Table, GpgvVerifyTest,
                         ::testing::Values(VerifyCase{"good", {"Repo Signer"}, true},
                                           VerifyCase{"good", {"Dsa Signer", "Repo Signer"}, true},
                                           VerifyCase{"good", {"Dsa Signer"}, false},
                                           VerifyCase{"tampered", {"Repo Signer"}, false},
                                           VerifyCase{"badkey", {"Repo Signer"}, false}));

TEST_F(GpgvTest, withoutKeysGpgvIsNotRun)
{
    LogCapture log;
    EXPECT_FALSE(verifyWithGpgv({}, repomd("good"), repomd("good") + ".asc"));
    EXPECT_TRUE(log.has("WARNING: no trusted keys to verify file"));
    // The log must not mention gpgv at all, which shows the refusal came before the program was
    // started.
    EXPECT_FALSE(log.has("gpgv"));
}

TEST_F(GpgvTest, theSignatureComesBeforeTheSignedFile)
{
    mkdir(dir.file("bin").c_str(), 0755);
    std::string fake = dir.write("bin/gpgv", "#!/bin/sh\necho \"$*\" > '" + dir.file("args") + "'\nexit 0\n");
    chmod(fake.c_str(), 0755);
    SystemPaths::ms_strProgramPath = dir.file("bin");
    EXPECT_TRUE(verifyWithGpgv({{1}}, "/r/repomd.xml", "/r/repomd.xml.asc"));
    std::ifstream in(dir.file("args"));
    std::string args;
    std::getline(in, args);
    // gpgv takes the detached signature first and the signed data second; swapped, it would read
    // the metadata as a signature. The six characters are what replaced the X's of the template.
    EXPECT_TRUE(std::regex_match(args, std::regex("--quiet --keyring .*/tmp/updater\\.[A-Za-z0-9]{6} "
                                                  "--ignore-time-conflict /r/repomd.xml.asc /r/repomd.xml")))
        << args;
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(GpgvTest, aMissingGpgvRejectsTheMetadata)
{
    mkdir(dir.file("empty").c_str(), 0755);
    SystemPaths::ms_strProgramPath = dir.file("empty");
    LogCapture log;
    EXPECT_FALSE(verifyWithGpgv(exportedKeys({"Repo Signer"}), repomd("good"), repomd("good") + ".asc"));
    // A program that cannot be found shows up as exit code 1, so it takes the same path as a
    // rejected signature, and the keyring is still removed.
    EXPECT_TRUE(log.has("DEBUG: gpgv exited with code 1"));
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(GpgvTest, trustedKeysComeFromTheRpmDatabase)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    KeyList keys;
    ASSERT_TRUE(loadTrustedKeys(keys));
    // The count pins that both keys of the scratch database are loaded; the check below then shows
    // that their octets are usable as a keyring.
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_TRUE(verifyWithGpgv(keys, repomd("good"), repomd("good") + ".asc"));
}
