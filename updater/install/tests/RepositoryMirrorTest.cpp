// The repository on local copies of the test repositories: cache layout, metadata from the
// network and from the cache, package downloads and their checksum retry, the cache clean-up and
// the progress notifier.
#include "updater/install/RepositoryMirror.h"

#include "updater/downloader/URLFetcher.h"
#include "updater/install/tests/RpmDatabase.h"

#include <fstream>
#include <gtest/gtest.h>
#include <rpm/rpmlib.h>
#include <sys/stat.h>

using namespace updater;
using namespace updater::test;

namespace {

class RepositoryMirrorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rpmReadConfigFiles(nullptr, nullptr), 0);
        UpdaterConfig c;
        initConfig(c);
        URLFetcher::init(c);
    }
    ScratchDir dir;
    UpdaterConfig config;
    Repository repo;
    void SetUp() override
    {
        initConfig(config);
        config.cacheDirectory = dir.file("cache/");
        mkdir(config.cacheDirectory.c_str(), 0755);
        config.skipMetadataSignatures = true;
        repo.id = "base";
        repo.name = "Base";
    }
    // A private copy of one test repository, so a test may change it.
    std::string copyRepo(const std::string& name)
    {
        std::system(("cp -r '" + kTestRepos + "/www/" + name + "' '" + dir.file("srv") + "'").c_str());
        return dir.file("srv");
    }
};

} // namespace

TEST_F(RepositoryMirrorTest, anAbsolutePathIsALocalFileRepository)
{
    repo.location = "/media/usb/updates";
    RepositoryMirror m(config, repo);
    EXPECT_EQ(m.uri(), "file:///media/usb/updates");
    EXPECT_TRUE(m.isLocal());
    EXPECT_EQ(m.cacheDir(), dir.file("cache/base/"));
    EXPECT_EQ(m.packageDir(), dir.file("cache/base/packages/"));
    repo.location = "https://h/r";
    EXPECT_FALSE(RepositoryMirror(config, repo).isLocal());
}

TEST_F(RepositoryMirrorTest, metadataIsFetchedCheckedAndReloadedFromTheCache)
{
    repo.location = copyRepo("firmware");
    RepositoryMirror m(config, repo);
    ASSERT_TRUE(m.updateMetadata());
    EXPECT_TRUE(m.hasPackage("appa", PACKAGE_RPM));
    EXPECT_TRUE(m.hasPackage("fw-up", PACKAGE_QOVPKG));
    EXPECT_FALSE(m.hasPackage("fw-up", PACKAGE_RPM));
    EXPECT_TRUE(m.hasPackage("fw-up", 0));
    std::string missing;
    EXPECT_FALSE(m.hasPackages(std::vector<std::string>{"appa", "nothere"}, missing));
    EXPECT_EQ(missing, "nothere");
    // Cached under type and extension; without signature checking no .asc is needed.
    EXPECT_EQ(access((m.cacheDir() + "primary.xml.gz").c_str(), R_OK), 0);
    EXPECT_EQ(access((m.cacheDir() + "qovdata.xml.gz").c_str(), R_OK), 0);
    EXPECT_NE(access((m.cacheDir() + "repomd.xml.asc").c_str(), F_OK), 0);
    EXPECT_EQ(m.packages().find("appa")->second.localFile, m.packageDir() + "appa-1.1-1.noarch.rpm");

    RepositoryMirror again(config, repo);
    ASSERT_TRUE(again.loadMetadata());
    EXPECT_EQ(again.packages().size(), m.packages().size());
    // A cached list that no longer matches the index is refused.
    std::ofstream(m.cacheDir() + "primary.xml.gz", std::ios::app) << "x";
    LogCapture log;
    RepositoryMirror third(config, repo);
    EXPECT_FALSE(third.loadMetadata());
    EXPECT_TRUE(log.has("ERROR: invalid checksum on 'repodata/")) << log.text();
}

TEST_F(RepositoryMirrorTest, aSignedIndexIsCheckedAgainstTheRpmDatabaseKeys)
{
    ScratchRpmDatabase db;
    ASSERT_TRUE(db.ok());
    config.skipMetadataSignatures = false;
    repo.location = copyRepo("good");
    {
        RepositoryMirror m(config, repo);
        EXPECT_TRUE(m.updateMetadata());
    }
    std::system(("echo '<!-- -->' >> '" + dir.file("srv/repodata/repomd.xml") + "'").c_str());
    LogCapture log;
    RepositoryMirror m(config, repo);
    EXPECT_FALSE(m.updateMetadata());
    EXPECT_TRUE(log.has("ERROR: invalid metadata signature"));
    EXPECT_TRUE(log.has("ERROR: failed parsing repository metadata from 'repodata/repomd.xml'"));
}

TEST_F(RepositoryMirrorTest, anIndexWithoutPrimaryFails)
{
    std::string srv = copyRepo("good");
    std::system(("sed -i '/<data type=\"primary\">/,/<\\/data>/d' '" + srv + "/repodata/repomd.xml'").c_str());
    repo.location = srv;
    LogCapture log;
    RepositoryMirror m(config, repo);
    EXPECT_FALSE(m.updateMetadata());
    EXPECT_TRUE(log.has("ERROR: no 'primary' entry in repository metadata")) << log.text();
}

TEST_F(RepositoryMirrorTest, packagesAreFetchedOnceAndAChangedFileIsRetriedThenRemoved)
{
    repo.location = copyRepo("good");
    RepositoryMirror m(config, repo);
    ASSERT_TRUE(m.updateMetadata());
    ASSERT_TRUE(m.fetchPackages(m.packages()));
    const std::string local = m.packages().begin()->second.localFile;
    struct stat first;
    ASSERT_EQ(stat(local.c_str(), &first), 0);
    // A cached copy that still verifies is kept as it is.
    ASSERT_TRUE(m.fetchPackages(m.packages()));
    struct stat second;
    ASSERT_EQ(stat(local.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);

    unlink(local.c_str());
    std::system(("cp '" + testRpm("appa-1.0-1.noarch.rpm") + "' '" + dir.file("srv/Packages/appa-1.1-1.noarch.rpm") + "'")
                    .c_str());
    LogCapture log;
    EXPECT_FALSE(m.fetchPackages(m.packages()));
    EXPECT_TRUE(log.has("WARNING: invalid checksum on '" + local + "'; retrying with bypass of http caches"));
    EXPECT_TRUE(log.has("ERROR: invalid checksum on '" + local + "'\n"));
    // What failed its check is not left for a later pass to take as a cached copy.
    EXPECT_NE(access(local.c_str(), F_OK), 0);
}

TEST_F(RepositoryMirrorTest, cleaningRemovesFilesAndLeavesFolders)
{
    repo.location = "/nowhere";
    RepositoryMirror m(config, repo);
    EXPECT_TRUE(m.cleanPackageCache()); // no package folder yet
    std::system(("mkdir -p '" + m.packageDir() + "sub' && touch '" + m.packageDir() + "a.rpm' '" + m.packageDir() +
                 "b.pkg'")
                    .c_str());
    LogCapture log;
    EXPECT_TRUE(m.cleanPackageCache());
    EXPECT_NE(access((m.packageDir() + "a.rpm").c_str(), F_OK), 0);
    EXPECT_NE(access((m.packageDir() + "b.pkg").c_str(), F_OK), 0);
    EXPECT_EQ(access((m.packageDir() + "sub").c_str(), F_OK), 0);
    EXPECT_TRUE(log.has("ERROR: failed removing file"));
    EXPECT_TRUE(log.has("WARNING: encountered errors while cleaning package cache"));
}

TEST(ItemNotifyTest, progressIsLoggedOnceAMinuteAndTheEndOnlyAfterProgress)
{
    LogCapture log;
    {
        ItemNotify quick(2);
        quick.itemDone();
        quick.itemDone();
        EXPECT_FALSE(log.has("downloaded"));
    }
    ItemNotify slow(2);
    slow.ageBy(61);
    slow.itemDone();
    EXPECT_TRUE(log.has("INFO: downloading... (1/2)"));
    slow.itemDone();
    EXPECT_TRUE(log.has("INFO: downloaded (2/2)"));
    EXPECT_TRUE(slow.finished());
}
