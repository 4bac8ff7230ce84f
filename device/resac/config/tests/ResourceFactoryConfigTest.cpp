/*
 * Checks the defaults of ResourceFactoryConfig and what init makes of documents that are complete,
 * partial, malformed or missing. Most tests pass a fragment to fromText, which wraps it in a full
 * document, writes it to the scratch folder and loads it into a new object. Tests that load twice
 * or need an unusual document write the file themselves and call init through accessor.
 */
#include "device/resac/config/ResourceFactoryConfig.h"

#include "device/resac/ResAcFile.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

namespace {

class ResourceFactoryConfigTest : public testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }

    static std::shared_ptr<ResAc> accessor(const std::string& path)
    {
        return std::make_shared<ResAcFile>(nullptr, URI::fromFileName(path), URI(), -1, ResAcConfig());
    }

    // The body lands inside configFile and resource, which the reader treats as containers, so its
    // elements are examined. Each call rewrites the same file, and relative references in the body
    // resolve to the scratch folder.
    ResourceFactoryConfig fromText(const std::string& body)
    {
        std::string path = dir.write("qovconfig.xml",
                                     "<?xml version='1.0'?>\n<configFile xmlns='http://www.morvanel.com/ns/qovconfig' "
                                     "xmlns:xlink='http://www.w3.org/1999/xlink'><resource>" +
                                         body + "</resource></configFile>");
        ResourceFactoryConfig c;
        c.init(accessor(path));
        return c;
    }

    // GoogleTest makes a new fixture object for each test, so files are not carried from one test
    // to the next through this member.
    ScratchDir dir;
};

} // namespace

// Durations are in microseconds: 7200000000 is two hours and 259200000000 is three days. Sizes are
// in bytes: 8388608 is 8 MiB and 52428800 is 50 MiB.
TEST_F(ResourceFactoryConfigTest, defaults)
{
    ResourceFactoryConfig c;
    EXPECT_EQ(c.minDuration, 10000000);
    EXPECT_EQ(c.maxDuration, 7200000000LL);
    EXPECT_EQ(c.maxDurationFile, 30000000);
    EXPECT_EQ(c.errorDuration, 300000000);
    EXPECT_EQ(c.errorDurationFile, 30000000);
    EXPECT_FLOAT_EQ(c.LMFactor, 0.1f);
    EXPECT_EQ(c.UntrustedFactor, 30);
    EXPECT_TRUE(c.streaming);
    EXPECT_TRUE(c.calendar);
    EXPECT_TRUE(c.enable);
    EXPECT_EQ(c.root, "cache/");
    EXPECT_EQ(c.maxFileSize, 8388608);
    EXPECT_EQ(c.minFreeSpaceBytes, 52428800);
    EXPECT_FLOAT_EQ(c.minFreeSpace, 0.1f);
    EXPECT_EQ(c.maxFile, 2000);
    EXPECT_EQ(c.maxFileAge, 259200000000LL);
    EXPECT_EQ(c.maxThreads, 5);
    EXPECT_EQ(c.checkPeriod, 1000000);
    EXPECT_EQ(c.tempDir, "tmp/");
    EXPECT_FALSE(c.tempDirChecked);
    EXPECT_EQ(c.maxSessions, 10);
    EXPECT_TRUE(c.virtualHosts.empty());
    EXPECT_EQ(c.credentialsFile, "qovpasswd.xml");
    EXPECT_TRUE(c.proxyFile.empty());
    // Compares just the last ten characters, so a folder placed in front of the name would pass as
    // well.
    EXPECT_EQ(c.cookieDir.substr(c.cookieDir.size() - 10), "cookiejar/");
    EXPECT_TRUE(c.networkLog.empty() && c.cookieLog.empty() && c.cacheLog.empty());
    EXPECT_TRUE(c.configURI.isEmpty());
    EXPECT_EQ(c.lowSpeedTime, 30);
    EXPECT_EQ(c.connectTimeout, 30);
    EXPECT_FALSE(c.noDefaultCA);
    EXPECT_FALSE(ResAcConfig().enable); // accessors opened without a factory use no disk cache
}

// Loads a prepared document whose values differ from the defaults almost throughout, so that an
// attribute that was not read shows up as a default.
TEST_F(ResourceFactoryConfigTest, readsEveryElementAndValueForm)
{
    std::string path = std::string(QOV_TEST_DATA) + "/qovconfig-full.xml";
    ResourceFactoryConfig c;
    c.init(accessor(path));
    EXPECT_EQ(c.minDuration, 60000000);
    // 5400 seconds, or 90 minutes.
    EXPECT_EQ(c.maxDuration, 5400000000LL);
    EXPECT_EQ(c.maxDurationFile, 45000000);
    EXPECT_EQ(c.errorDuration, 150000000);
    EXPECT_EQ(c.errorDurationFile, 0); // "indefinite" is no plain clock value
    EXPECT_FLOAT_EQ(c.LMFactor, 0.25f);
    EXPECT_EQ(c.UntrustedFactor, 12);
    EXPECT_EQ(c.maxSessions, 4);
    EXPECT_FALSE(c.streaming);
    EXPECT_TRUE(c.calendar); // "yes" keeps the value
    EXPECT_FALSE(c.enable);
    // An empty root attribute is taken as a value and replaces 'cache/', unlike empty clock values
    // and sizes, which are ignored.
    EXPECT_EQ(c.root, "");
    EXPECT_EQ(c.maxFile, 77);
    EXPECT_FLOAT_EQ(c.minFreeSpace, 0.3f);
    EXPECT_EQ(c.maxFileAge, 7200000000LL);
    EXPECT_EQ(c.maxFileSize, int64_t(1) << 30); // a g anywhere wins over a k
    EXPECT_EQ(c.maxThreads, 3);
    EXPECT_EQ(c.checkPeriod, 500000);
    // The document turns useDefaultCA off, which the field holds inverted.
    EXPECT_TRUE(c.noDefaultCA);
    ASSERT_EQ(c.virtualHosts.size(), 1u);
    EXPECT_EQ(c.virtualHosts.at("media"), "file:///srv/media2/");
    EXPECT_EQ(c.credentialsFile, std::string(QOV_TEST_DATA) + "/secrets/qovpasswd.xml");
    EXPECT_TRUE(c.proxyFile.empty()); // not local
    EXPECT_EQ(c.networkLog, "/var/log/net.json");
    EXPECT_TRUE(c.cookieLog.empty());
    EXPECT_EQ(c.cacheLog, "/var/log/cache.json");
    EXPECT_EQ(c.configURI.getFileName(), path);
}

// Covers the default unit of MiB, both cases of k, the precedence of g over k, and text without a
// number, which gives 0.
TEST_F(ResourceFactoryConfigTest, sizeSuffixes)
{
    struct {
        const char* text;
        int64_t bytes;
    } cases[] = {{"16", 16LL << 20}, {"512k", 512LL << 10}, {"512K", 512LL << 10},
                 {"2G", 2LL << 30},  {"1k2g", 1LL << 30},   {"x", 0},
                 {"3m", 3LL << 20}};
    // The text is streamed into the assertion so that a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(fromText(std::string("<cacheManager maxFileSize='") + c.text + "'/>").maxFileSize, c.bytes) << c.text;
}

TEST_F(ResourceFactoryConfigTest, clockValuesAndBooleans)
{
    EXPECT_EQ(fromText("<cache minDuration='1min'/>").minDuration, 60000000);
    // Text that cannot be used as a clock value sets 0, whereas the empty attribute below keeps
    // the 10 second default.
    EXPECT_EQ(fromText("<cache minDuration='indefinite'/>").minDuration, 0);
    // 1000001.9 microseconds, cut rather than rounded.
    EXPECT_EQ(fromText("<cache minDuration='1.0000019s'/>").minDuration, 1000001);
    EXPECT_EQ(fromText("<cache minDuration=''/>").minDuration, 10000000); // empty: unchanged
    EXPECT_TRUE(fromText("<https useDefaultCA='false'/>").noDefaultCA);
    // Only a recognised boolean changes the setting; 'yes' is not one, so the default authorities
    // stay in use.
    EXPECT_FALSE(fromText("<https useDefaultCA='yes'/>").noDefaultCA);
    EXPECT_FALSE(fromText("<modules streaming='false'/>").streaming);
    EXPECT_FLOAT_EQ(fromText("<cache LMFactor='abc'/>").LMFactor, 0.1f);
}

TEST_F(ResourceFactoryConfigTest, fileReferencesMustBeLocal)
{
    ResourceFactoryConfig c = fromText("<credits xlink:href='pw.xml'/><proxy xlink:href='https://h/p.conf'/>");
    // The relative name is resolved against the document's own folder, not the working directory.
    EXPECT_EQ(c.credentialsFile, dir.file("pw.xml"));
    EXPECT_TRUE(c.proxyFile.empty());
    c = fromText("<credits xlink:href='http://h/pw.xml'/>");
    // The default name comes back because fromText starts from a new object; the remote reference
    // itself changes nothing.
    EXPECT_EQ(c.credentialsFile, "qovpasswd.xml");
}

TEST_F(ResourceFactoryConfigTest, reloadRestoresRemovedKeysAndKeepsNothingOld)
{
    // There is no resource element here: settings directly under configFile are read too.
    std::string path = dir.write("c.xml", "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><cache "
                                          "minDuration='5s'/><factory maxSessions='2'/></configFile>");
    ResourceFactoryConfig c;
    c.init(accessor(path));
    EXPECT_EQ(c.minDuration, 5000000);
    EXPECT_EQ(c.maxSessions, 2);
    dir.write("c.xml",
              "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><factory maxSessions='3'/></configFile>");
    // The same object is loaded again. The 5 seconds from the first document must give way to the
    // default, since init starts from fresh values instead of merging.
    c.init(accessor(path));
    EXPECT_EQ(c.minDuration, 10000000);
    EXPECT_EQ(c.maxSessions, 3);
    c.init(nullptr); // no document: unchanged
    EXPECT_EQ(c.maxSessions, 3);
}

TEST_F(ResourceFactoryConfigTest, otherNamespacesAndBrokenXml)
{
    // The default namespace is redeclared on this element alone, so its name matches but its
    // namespace does not, and it is skipped.
    ResourceFactoryConfig c = fromText("<cache xmlns='urn:other' minDuration='1s'/>");
    EXPECT_EQ(c.minDuration, 10000000);
    // Values read before the failure apply; the rest keep their defaults.
    // The padding puts the fault beyond the parser's first read-ahead.
    std::string path = dir.write("bad.xml", "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'><factory "
                                            "maxSessions='7'/><!--" +
                                                std::string(100000, 'x') + " --><cache minDuration='1s'></configFile>");
    // The cache element is never closed, so the end tag does not match; init logs this and returns
    // instead of throwing.
    c.init(accessor(path));
    EXPECT_EQ(c.maxSessions, 7);
}

TEST_F(ResourceFactoryConfigTest, unreadableDocumentThrowsAndKeepsValues)
{
    // 6 differs from the default of 10, so a reset to defaults would be noticed as well as a
    // change.
    ResourceFactoryConfig c = fromText("<factory maxSessions='6'/>");
    // The file was never written; the read throws before init replaces the object.
    EXPECT_THROW(c.init(accessor(dir.file("missing.xml"))), QOVError);
    EXPECT_EQ(c.maxSessions, 6);
}
