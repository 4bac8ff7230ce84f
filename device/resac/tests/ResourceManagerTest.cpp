#include "device/resac/ResourceManager.h"

#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/tests/FakeStore.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "utils/QOVError.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

namespace {


int codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const QOVError& e) {
        return e.code();
    }
    return -1;
}

} // namespace

class ResourceManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XMLUtils::init();
        ResourceManager::init();
    }
};

TEST_F(ResourceManagerTest, propertyNamesAreInternedByInit)
{
    EXPECT_STREQ(ResourceManager::GetETag.c_str(), "getetag");
    EXPECT_STREQ(ResourceManager::AMZETag.c_str(), "amz-etag");
    EXPECT_STREQ(ResourceManager::DownloadSrc.c_str(), "download-src");
    EXPECT_STREQ(ResourceManager::CloudTarget.c_str(), "cloud-target");
    EXPECT_EQ(ResourceManager::ETagRef, Quark("etag-ref"));
}

TEST_F(ResourceManagerTest, capabilitiesKeepSixBits)
{
    EXPECT_EQ(ResourceManager::ServerCapabilities::fromByte(0xFF).toByte(), 0x3F);
    ResourceManager::ServerCapabilities c = ResourceManager::ServerCapabilities::fromByte(0x0B);
    EXPECT_TRUE(c.read && c.write && c.propFind);
    EXPECT_FALSE(c.copyMove || c.davClass1 || c.davClass2);
}

TEST_F(ResourceManagerTest, workingDirectoryShapesFullPathsButNotPlainOnes)
{
    FakeStore s;
    s.setWorkDir(storePath("sub"));
    s.setWorkDir(storePath("x"));
    EXPECT_EQ(s.getWorkDir().toString(), "/sub/x/");
    EXPECT_EQ(s.getFullURI(storePath("a")).toString(), "http://store.example/base/sub/x/a");
    EXPECT_EQ(s.getURI(storePath("a")).toString(), "http://store.example/base/a");
    EXPECT_EQ(s.getFullURI(storePath("/b")).toString(), "http://store.example/base/b");
    EXPECT_EQ(s.getFullPath(storePath("c/")).toString(), "/base/sub/x/c/");
    // Dot segments cannot climb out of the store.
    EXPECT_EQ(s.getFullURI(storePath("../../../../etc/passwd")).toString(), "http://store.example/base/etc/passwd");
    s.setWorkDir(storePath("../../.."));
    EXPECT_EQ(s.getWorkDir().toString(), "/");
}

TEST_F(ResourceManagerTest, checkServerAcceptsTheGivenAndTheResolvedBase)
{
    FakeStore s(nullptr, URI::fromString("http://real.example/r/"), URI::fromString("http://alias.example/a/"));
    struct {
        const char* uri;
        bool under;
        const char* path;
    } cases[] = {
        {"http://alias.example/a/x/y.txt", true, "x/y.txt"},
        {"http://real.example/r/z/", true, "z/"},
        {"http://other.example/a/x", false, ""},
        {"http://alias.example/a/..%2F..%2Fetc%2Fpasswd", false, ""},
        {"http://alias.example/b/x", false, ""},
    };
    for (const auto& c : cases) {
        URI::Path p;
        EXPECT_EQ(s.checkServer(URI::fromString(c.uri), p), c.under) << c.uri;
        EXPECT_EQ(p.toString(), c.path) << c.uri;
    }
}

TEST_F(ResourceManagerTest, unsupportedOperationsThrowCode26AfterOneWarning)
{
    FakeStore s;
    StoreLogCapture log;
    EXPECT_EQ(s.makeWriter(storePath("f"), "", ""), nullptr);
    EXPECT_EQ(codeOf([&] { s.copyResource(storePath("a"), storePath("b"), true, ResourceManager::Depth0, nullptr, 0, 1); }), 26);
    EXPECT_EQ(codeOf([&] { s.makeCollectionRecursive(storePath("a/b/")); }), 26);
    std::vector<std::string> warns = log.at("WARN");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0], "Not Supported");
    EXPECT_NO_THROW(s.checkForIncompleteUploads());
    EXPECT_NO_THROW(s.asyncFlush());
}

TEST_F(ResourceManagerTest, rangedOperationsReportTheirPathAndRange)
{
    FakeStore s;
    s.add("/");
    RecordingProgress p;
    ResourceManager::MapSrcProperties out;
    s.propFind(URI::Path::Root, {}, out, ResourceManager::Depth1, &p, 2.0, 5.0);
    EXPECT_EQ(p.uris, std::vector<std::string>{"/"});
    EXPECT_EQ(p.values, (std::vector<double>{2.0, 5.0}));
    ASSERT_EQ(s.listings.size(), 1u);
    EXPECT_DOUBLE_EQ(s.listings[0].weight, 3.0);

    // A failure skips the final report.
    RecordingProgress q;
    EXPECT_EQ(codeOf([&] { s.deleteResource(storePath("x"), false, &q, 0, 1); }), 26);
    EXPECT_EQ(q.values, std::vector<double>{0.0});
}

TEST_F(ResourceManagerTest, emptyListingsFailSynchronouslyAndGiveEmptyMapsAsynchronously)
{
    FakeStore s;
    StoreLogCapture log;
    ResourceManager::MapNameProperty one;
    try {
        s.propFind(storePath("missing"), {}, one);
        ADD_FAILURE();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), 26);
        EXPECT_NE(std::string(e.what()).find("No properties retuned"), std::string::npos);
    }
    int calls = 0;
    s.propFindAsync(
        [&](ResourceManager::MapNameProperty&& m, std::exception_ptr e) {
            ++calls;
            EXPECT_TRUE(m.empty());
            EXPECT_FALSE(e);
        },
        storePath("missing"), {});
    EXPECT_EQ(calls, 1);
}

TEST_F(ResourceManagerTest, headFallsBackToAnAllPropertiesListingAtDepthZero)
{
    FakeStore s;
    s.add("f.txt");
    ResourceManager::MapNameProperty m;
    s.head(storePath("f.txt"), m, nullptr, 0, 1);
    EXPECT_EQ(m.size(), 1u);
    int calls = 0;
    s.headAsync(
        [&](ResourceManager::MapNameProperty&& props, std::exception_ptr e) {
            ++calls;
            EXPECT_FALSE(e);
            EXPECT_EQ(props.size(), 1u);
        },
        storePath("f.txt"), nullptr, 1.0);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(s.listings.size(), 2u);
    EXPECT_EQ(s.listings[1].depth, ResourceManager::Depth0);
}

TEST_F(ResourceManagerTest, asynchronousFailuresAreLoggedEvenWithoutHandler)
{
    FakeStore s;
    StoreLogCapture log;
    s.moveResourceAsync(nullptr, storePath("a"), storePath("b"), false);
    std::exception_ptr got;
    int calls = 0;
    s.makeCollectionAsync(
        [&](std::exception_ptr e) {
            ++calls;
            got = e;
        },
        storePath("c/"), true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got);
    EXPECT_EQ(log.at("WARN").size(), 2u);

    int capsCalls = 0;
    s.getServerCapabilitiesAsync([&](ResourceManager::ServerCapabilities c, std::exception_ptr e) {
        ++capsCalls;
        EXPECT_FALSE(e);
        EXPECT_EQ(c.toByte(), 0x1F);
    });
    EXPECT_EQ(capsCalls, 1);
}

TEST_F(ResourceManagerTest, infinityOnS3GoesToTheStoreItself)
{
    FakeStore s(URI::fromString("s3://bucket/"), ResourceManager::TypeS3);
    s.add("/");
    ResourceManager::MapSrcProperties out;
    s.propFind(URI::Path::Root, {}, out, ResourceManager::DepthInfinity, nullptr, 0, 1);
    ASSERT_EQ(s.listings.size(), 1u);
    EXPECT_EQ(s.listings[0].depth, ResourceManager::DepthInfinity);
}
