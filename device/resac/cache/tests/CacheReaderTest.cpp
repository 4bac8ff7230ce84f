/*
 * Runs cached resources against a local nginx and checks the bytes read, the state of the cache
 * entry and the files left on disk. A network test writes a file into the server's folder, opens
 * its URL through a resource factory, calls get, reads the data and then looks at the
 * CacheMetaData behind the resource. Downloads can go on after get returns, so tests poll until
 * the entry's checkQueued turns false before they judge versions, sizes or file counts.
 */
#include "device/resac/cache/CacheReader.h"

#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/ContentType.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using qovtest::openCached;
using qovtest::patternData;
using qovtest::readAll;

namespace {

// Also the unit for body sizes, so the number of chunks is known: 3 * kChunk + 17 bytes make four
// chunks, the last of 17 bytes.
constexpr int64_t kChunk = 1048576;

template <class F>
bool eventually(F cond, int seconds)
{
    // Fifty passes of 20 ms make a second, so 20 seconds allow 1000 checks. The time spent in cond
    // comes on top, which makes the limit a lower bound.
    for (int i = 0; i < seconds * 50; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Counts a condition that came true during the last sleep, and still checks once when seconds
    // is 0.
    return cond();
}

size_t chunkFileCount(const std::string& root)
{
    size_t n = 0;
    std::error_code ec;
    // With the error code, a missing root gives 0 instead of an exception, and a failed step ends
    // the walk with the count so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find('_') != std::string::npos)
            ++n;
    return n;
}

// Gives null when the factory handed out something other than a ResAcCached2, so a test has to
// check it or be sure the cache is in use.
CacheMetaData* entryOf(const ResAcPtr& r)
{
    auto* c = dynamic_cast<ResAcCached2*>(r.get());
    return c ? c->entry() : nullptr;
}

}  // namespace

// The "text/" prefix alone settles nothing: text/xml and text/calendar give 0, while text/plain
// gives -1 like application/octet-stream.
TEST(CacheReaderTest, mediaClassesDecideWhatMayUseRanges)
{
    struct Case {
        const char* type;
        int expected;
    } cases[] = {{"text/xml", 0},         {"application/xml", 0},  {"image/svg+xml", 0},  {"text/calendar", 0},
                 {"application/smil", 0}, {"image/png", 0},        {"video/mp4", 1},      {"audio/mpeg", 1},
                 {"application/x-shockwave-flash", 1},             {"application/octet-stream", -1},
                 {"text/plain", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(CacheReader::checkMimeForPartial(ContentType(c.type)), c.expected) << c.type;
}

class CacheReaderNetTest : public ::testing::Test {
protected:
    // The path is static, shared by all factories, so it is set before a test builds its own.
    void SetUp() override { ResourceFactory::ms_strReleaseFile = dir.file("no-release"); }
    std::unique_ptr<ResourceFactory> makeFactory(bool netLog = false)
    {
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        if (netLog)
            f->enableNetworkLog(true, dir.file("net.log").c_str());
        return f;
    }
    // The name may carry a folder, and the folder matters: under "norange/" the server answers a
    // range request with a 200. A second put of the same name replaces the content.
    std::string put(const std::string& name, const std::string& data)
    {
        qovtest::writeFile(nginx.www + "/" + name, data);
        return nginx.url("/" + name);
    }
    std::string cacheRoot() { return dir.path() + "/cache"; }

    // Declared before the server so that it is destroyed after it. Factories are locals of the
    // test bodies and are gone before either.
    ScratchDir dir;
    qovtest::CacheNginx nginx;
};

TEST_F(CacheReaderNetTest, theFirstDownloadChoosesWholeChunkedGetOrRangesOnce)
{
    struct Case {
        const char* name;
        bool partial;
        bool chunked;
    } cases[] = {{"doc.xml", false, false},       // never ranged, though the server has ranges
                 {"clip.mp4", true, true},        // ranged
                 {"norange/clip.mp4", false, true}};  // a 200 to a range request: chunked plain GETs
    auto f = makeFactory();
    unsigned seed = 20;
    for (const Case& c : cases) {
        // A new seed for each case gives each body its own bytes, so data stored for one resource
        // cannot pass for another's.
        std::string data = patternData(3 * kChunk + 17, ++seed);
        ResAcPtr r = openCached(*f, put(c.name, data), 2);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT)) << c.name;
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "") << c.name;
        CacheMetaData* e = entryOf(r);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->usePartialGet(), c.partial) << c.name;
        EXPECT_EQ(e->useChunk(), c.chunked) << c.name;
        EXPECT_TRUE(e->complete(false)) << c.name;
    }
}

TEST_F(CacheReaderNetTest, aChunkedGetStopsAfterTheChunksThatWereWanted)
{
    std::string data = patternData(6 * kChunk, 31);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, put("norange/long.mp4", data), 2);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::readSome(*r, 100), data.substr(0, 100));
    CacheMetaData* e = entryOf(r);
    // Files are counted only once the download has ended; before that a chunk could still be on
    // its way.
    ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    // The chunk read (and the one read ahead, when it was asked for in time) are stored; the
    // connection was closed after them.
    EXPECT_LE(chunkFileCount(cacheRoot()), 2u);
    EXPECT_LE(e->donwloadedSize(), 2 * kChunk);
    EXPECT_FALSE(e->complete(false));
    // Reading on fetches the rest.
    r->seek(0, Resource::FROM_START);
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
}

TEST_F(CacheReaderNetTest, aNotModifiedRevalidationKeepsVersionAndDataAndRenewsTheCheck)
{
    std::string data = patternData(5000, 41);
    std::string url = put("same.txt", data);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    CacheMetaData* e = entryOf(r);
    ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    int64_t firstCheck = e->lastCheckTime().count();
    // One hour in nanoseconds. Moving the factory's clock makes the stored copy due for a check
    // without waiting.
    svg::UTCClockValue later(svg::UTCClockValue::now().count() + 3600 * 1000000000LL);
    f->setTime(later);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    EXPECT_EQ(e->version(), 1u);
    EXPECT_GT(e->lastCheckTime().count(), firstCheck);
    // 5000 bytes fit in one chunk, so a second file would mean the body was stored again.
    EXPECT_EQ(chunkFileCount(cacheRoot()), 1u);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
}

TEST_F(CacheReaderNetTest, backgroundAndWholeGetsDoNotWaitAndReportWhenTheDataIsThere)
{
    std::string data = patternData(8 * kChunk, 51);
    std::string url = put("slow/bg.bin", data);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    // The first get of a new entry does not wait: retry, then hasChanged says when bytes came.
    // (A loaded machine may have the first bytes in before the get asks: then it is true.)
    if (!r->get(ResAc::GET_BACKGROUND)) {
        ASSERT_TRUE(eventually([&] { return r->hasChanged(ResAc::GET_BACKGROUND, 1000); }, 20));
        EXPECT_TRUE(r->get(ResAc::GET_BACKGROUND));
    }
    CacheMetaData* e = entryOf(r);
    // A whole-resource get is true only once every byte is on disk.
    bool whole = false;
    ASSERT_TRUE(eventually(
        [&] {
            whole = r->get(ResAc::GET_WHOLE);
            return whole;
        },
        20));
    EXPECT_TRUE(e->complete(false));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
}

TEST_F(CacheReaderNetTest, invalidationRevalidatesAStoredEntry)
{
    std::string url = put("inv.txt", "old content\n");
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "old content\n");
    CacheMetaData* e = entryOf(r);
    ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    put("inv.txt", "new content!\n");
    // Last-Modified has a resolution of one second, and both writes can fall in the same one. The
    // later time must be set before invalidate, which starts the request.
    ASSERT_EQ(std::system(("touch -d '+1 hour' '" + nginx.www + "/inv.txt'").c_str()), 0);
    f->cacheManager()->invalidate(URI::fromString(url));
    // No get is called before this wait: the invalidation alone has to bring in version 2.
    ASSERT_TRUE(eventually([&] { return e->version() == 2u && !e->checkQueued(); }, 20));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "new content!\n");
}

TEST_F(CacheReaderNetTest, temporaryEntriesGetNegativeIdsAndCacheHitsAreLogged)
{
    auto f = makeFactory(true);
    ResourceOptions o;
    o.freshness = ResourceOptions::FRESHNESS_FIXED;  // time 0: not kept in the index
    o.usage = ResourceOptions::USAGE_DATA;
    ResAcPtr a = f->newResAc(URI::fromString(put("t1.txt", "one")), URI(), -1, o);
    ResAcPtr b = f->newResAc(URI::fromString(put("t2.txt", "two")), URI(), -1, o);
    ASSERT_NE(entryOf(a), nullptr);
    EXPECT_EQ(entryOf(a)->m_iId, -1);
    EXPECT_EQ(entryOf(b)->m_iId, -2);
    // The folder comes from the low six bits of the id: -2 & 63 is 62, as -1 gives 63.
    EXPECT_EQ(entryOf(b)->path(), cacheRoot() + "/62/");
    ASSERT_TRUE(b->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*b), "two");
    ASSERT_TRUE(eventually([&] { return !entryOf(b)->checkQueued(); }, 20));
    ASSERT_TRUE(b->get(ResAc::GET_DEFAULT));  // a hit
    a.reset();
    b.reset();
    // The log is read only after the resources and then the factory are gone, so that nothing is
    // still writing it.
    f.reset();
    std::ifstream in(dir.file("net.log"));
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("CACHED"), std::string::npos) << log;
}

TEST_F(CacheReaderNetTest, aCacheHitLogsAtMostTheNetworkLogsBodyCap)
{
    // A 4 MiB chunk holds the whole 3 MiB body in one file, so the chunk size cannot be what keeps
    // the logged body short.
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), 4 * 1048576); // chunks above the cap
    auto f = std::make_unique<ResourceFactory>(&cfg, "test");
    f->enableNetworkLog(true, dir.file("net.log").c_str());
    std::string text(3 * 1048576, 't');
    ResAcPtr r = openCached(*f, put("big.txt", text));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r).size(), text.size());
    ASSERT_TRUE(eventually([&] { return !entryOf(r)->checkQueued(); }, 20));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT)); // a hit, logged with the head of the file
    r.reset();
    f.reset();
    // Takes the longest body in the log, so the download's own record is held to the cap too. With
    // no body logged jq prints null, which atol turns into 0, and the first check fails.
    std::string cmd = "jq '[.log[] | select(.responseBody != null) | .responseBody | length] | max' '" +
                      dir.file("net.log") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    EXPECT_GT(std::atol(buf), 0) << buf;
    // 0xFFFFF is 1048575, one byte below 1 MiB; the text is plain ASCII, so jq's character count
    // equals the bytes.
    EXPECT_LE(std::atol(buf), 0xFFFFF) << buf;
}

TEST_F(CacheReaderNetTest, anIndexThatCannotBeSetUpLeavesResourcesUncached)
{
    fs::create_directories(cacheRoot());
    // Must run before the factory opens the index: a table named cache is then already there, with
    // just a name column.
    ASSERT_EQ(std::system(("sqlite3 '" + cacheRoot() + "/cache.db' 'CREATE TABLE cache (name TEXT);'").c_str()), 0);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, put("plain.txt", "direct"));
    EXPECT_NE(r->type(), ResAc::TYPE_CACHED);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "direct");
}
