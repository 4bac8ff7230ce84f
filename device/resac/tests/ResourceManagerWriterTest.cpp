#include "device/resac/ResourceManagerWriter.h"

#include "device/resac/ChecksumWriter.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/FakeStore.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

namespace {


XMLName own(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}

} // namespace

class ResourceManagerWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XMLUtils::init();
        ResourceManager::init();
    }
    void SetUp() override
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
    }
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

TEST_F(ResourceManagerWriterTest, tagsAreNormalisedForFileNames)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"W/\"x y\"", "W--x-y-"},
        {"\"abc\"", "abc"},
        {"\"", "-"},
        {"\"\"", ""},
        {"a.b/c:d\\e", "a-b-c-d-e"},
        {"(),-;=[]_{}09azAZ", "(),-;=[]_{}09azAZ"},
        {"\"in\"side\"", "in-side"},
        {"caf\xc3\xa9", "caf--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourceManager::Writer::normalizeTag(c.in), c.out) << c.in;
    ChecksumWriter w(nullptr, storePath("f"));
    KeepingWriter k("W/\"x y\"");
    EXPECT_EQ(k.sourceTag, "W--x-y-");
}

TEST_F(ResourceManagerWriterTest, aWriterNeedsAFilePath)
{
    for (const char* p : {"dir/", "", "/"}) {
        try {
            ChecksumWriter w(nullptr, storePath(p));
            ADD_FAILURE() << p;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::INPUT_UNKNOWN) << p;
            EXPECT_NE(std::string(e.what()).find("not a file"), std::string::npos);
        }
    }
}

TEST_F(ResourceManagerWriterTest, completionRecordsTheTwoTagsAndTheReference)
{
    FakeStore s;
    ChecksumWriter w(&s, storePath("d/f.txt"));
    w.start(-1);
    w.write("hello", 5);
    w.complete();
    ASSERT_EQ(s.patches.size(), 1u);
    EXPECT_EQ(s.patches[0].first, "d/f.txt");
    const auto& m = s.patches[0].second;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(own(ResourceManager::AMZETag)).value, "\"5d41402abc4b2a76b9719d911017c592\"");
    EXPECT_EQ(m.at(own(ResourceManager::ETag)).value,
              "\"SHA256-2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\"");
    EXPECT_FALSE(w.isStarted);
    EXPECT_EQ(w.bytesWritten, 5);

    ChecksumWriter r(&s, storePath("g"));
    r.start(0);
    r.complete(true, "");
    const auto& removal = s.patches.back().second;
    ASSERT_EQ(removal.size(), 3u);
    EXPECT_TRUE(removal.at(own(ResourceManager::ETagRef)).remove);
    ChecksumWriter t(&s, storePath("h"));
    t.start(0);
    t.complete(true, "\"ref\"");
    EXPECT_EQ(s.patches.back().second.at(own(ResourceManager::ETagRef)).value, "\"ref\"");
    EXPECT_FALSE(s.patches.back().second.at(own(ResourceManager::ETagRef)).remove);

    // A store without properties fails the completion; the content stays written.
    s.supportsPatch = false;
    ChecksumWriter u(&s, storePath("u"));
    u.start(0);
    EXPECT_THROW(u.complete(), QOVError);
}

TEST_F(ResourceManagerWriterTest, dataWriterYieldsExactlyTheWrittenBytes)
{
    ResourceManager::DataURIWriter w("text/plain");
    EXPECT_THROW(w.write("x", 1), QOVError);
    EXPECT_THROW(w.complete(), QOVError);
    w.start(3);
    EXPECT_THROW(w.start(3), QOVError);
    w.write("a\0b", 3);
    EXPECT_TRUE(w.getURI().isEmpty());
    w.complete();
    URI u = w.getURI();
    ASSERT_TRUE(u.getData());
    EXPECT_EQ(u.getData()->getMediaType(), "text/plain");
    EXPECT_EQ(u.getData()->getPayload(), (std::vector<uint8_t>{'a', 0, 'b'}));
    w.cancel();
    EXPECT_TRUE(w.getURI().isEmpty());
}

TEST_F(ResourceManagerWriterTest, downloadResumesOverASeekableAccessor)
{
    std::string content = "0123456789abcdef";
    dir.write("store/f.bin", content);
    FakeStore s(factory.get(), URI::fromFileName(dir.file("store/")), URI::fromFileName(dir.file("store/")));
    KeepingWriter resumed("", 10);
    s.getResource(storePath("f.bin"), &resumed, nullptr, 0, 1);
    EXPECT_EQ(resumed.resumes, 1);
    EXPECT_EQ(resumed.starts, 0);
    EXPECT_EQ(resumed.bytes, "abcdef");
    EXPECT_EQ(resumed.completions, 1);

    KeepingWriter fresh;
    s.getResource(storePath("f.bin"), &fresh, nullptr, 0, 1);
    EXPECT_EQ(fresh.starts, 1);
    EXPECT_EQ(fresh.announced, 16);
    EXPECT_EQ(fresh.bytes, content);

    std::string q, a;
    s.checksumResource(storePath("f.bin"), q, a, false, nullptr, 0, 1);
    DigestCalculator d;
    d.update(content.data(), content.size());
    EXPECT_EQ(a, d.getAMZETag());
    EXPECT_EQ(q, d.getQOVETag());
    EXPECT_TRUE(s.patches.empty());
    s.checksumResource(storePath("f.bin"), q, a, true, nullptr, 0, 1);
    ASSERT_EQ(s.patches.size(), 1u);
    EXPECT_EQ(s.patches[0].second.at(own(ResourceManager::AMZETag)).value, a);
}

TEST_F(ResourceManagerWriterTest, downloadWithoutFactoryIsRefused)
{
    FakeStore s;
    KeepingWriter w;
    try {
        s.getResource(storePath("f.bin"), &w, nullptr, 0, 1);
        ADD_FAILURE();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
        EXPECT_NE(std::string(e.what()).find("GET: no factory"), std::string::npos);
    }
}

TEST_F(ResourceManagerWriterTest, downloadOverHttpStartsAfreshWhenTheTagChanged)
{
    qovtest::Nginx nginx;
    std::string content(5000, 'z');
    qovtest::writeFile(nginx.www + "/f.bin", content);
    URI base = URI::fromString(nginx.url("/"));
    FakeStore s(factory.get(), base, base);
    KeepingWriter w("\"stale\"", 100);
    s.getResource(storePath("f.bin"), &w, nullptr, 0, 1);
    EXPECT_EQ(w.starts, 1);
    EXPECT_EQ(w.resumes, 0);
    EXPECT_EQ(w.bytes, content);
    EXPECT_EQ(w.completions, 1);
}
