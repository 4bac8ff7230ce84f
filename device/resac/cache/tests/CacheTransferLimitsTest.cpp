// The disk cache against servers that trickle or never end a body: the bounds of CacheReader
// (per-kind size, the free-space floor while a download runs, the wait before a failed resource is
// fetched again) and the waits of CacheMetaData that give up when the factory closes.
#include "device/resac/cache/CacheReader.h"

#include "device/resac/cache/CacheManager2.h"
#include "device/resac/ContentType.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qovtest::openCached;
using qovtest::readAll;

namespace {

constexpr int64_t kChunk = 1048576;

// Bytes of chunk files below the cache root (the index left out).
int64_t storedBytes(const std::string& root)
{
    int64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find('_') != std::string::npos)
            n += static_cast<int64_t>(it->file_size());
    return n;
}

// get and read as far as the data goes (a cut download ends the reading, or get throws). The
// factory's clock is set to now first, as the renderer does every frame.
std::string fetch(ResourceFactory& f, const std::string& url)
{
    f.setTime(svg::UTCClockValue::now());
    try {
        ResAcPtr r = openCached(f, url);
        return r->get(ResAc::GET_DEFAULT) ? readAll(*r) : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

// As fetch, reading at most `limit` bytes: a body that never ends and that the cache does not
// cut (it comes from the network) is read as a player's medium reads it, not into memory whole.
int64_t fetchSome(ResourceFactory& f, const std::string& url, int64_t limit)
{
    f.setTime(svg::UTCClockValue::now());
    int64_t got = 0;
    try {
        ResAcPtr r = openCached(f, url);
        if (!r->get(ResAc::GET_DEFAULT))
            return 0;
        char buf[65536];
        while (got < limit) {
            const size_t n = r->read(buf, sizeof buf, false);
            if (n == 0)
                break;
            got += static_cast<int64_t>(n);
        }
    } catch (const std::exception&) {
    }
    return got;
}

std::string plainText(ResourceFactory& f, const std::string& url)
{
    ResAcPtr r = f.newHTTPResAc(URI::fromString(url), URI(), URI(), -1);
    if (!r->get(ResAc::GET_DEFAULT))
        return "";
    return readAll(*r);
}

} // namespace

class CacheTransferLimitsTest : public ::testing::Test {
protected:
    std::unique_ptr<ResourceFactory> makeFactory(void (*adjust)(ResourceFactoryConfig&) = nullptr)
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
        if (adjust)
            adjust(cfg);
        return std::make_unique<ResourceFactory>(&cfg, "test");
    }

    ScratchDir dir;
    qovtest::HostileServer server;
};

// A body that never ends stops at the first block past what its kind can use, not at the entry
// limit (4 GiB): documents and pictures; media keep the entry limit alone. Where the download
// stopped is read from its failure, which the next get answers with: what the reader got before
// the failure reached it depends on how far it lagged behind the download (a loaded machine).
TEST_F(CacheTransferLimitsTest, anEndlessBodyStopsPastTheLargestOfItsKind)
{
    struct Case {
        const char* type;
        int64_t limit;
    };
    const Case cases[] = {{"image/svg%2Bxml", CacheReader::kMaxDocumentBytes},
                          {"application/smil", CacheReader::kMaxDocumentBytes},
                          {"text/html", CacheReader::kMaxDocumentBytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ScratchDir scratch;
        ResourceFactory::ms_strReleaseFile = scratch.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(scratch.path(), kChunk);
        // The failure stays the answer for an hour (the first error caching time), however long
        // the read took: the get below never starts a new download. No free-space floor: on a
        // file system under a tenth free it would cut the body first.
        cfg.minDuration = 3600000000LL;
        cfg.minFreeSpace = 0.0f;
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        const std::string url = server.url(std::string("/endless?type=") + c.type);
        const int64_t read = static_cast<int64_t>(fetch(*f, url).size());
        std::string failure;
        try {
            openCached(*f, url)->get(ResAc::GET_DEFAULT);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        f.reset();
        EXPECT_LE(read, c.limit + static_cast<int64_t>(CacheReader::kBlockSize));
        // Cut by the size bound near the limit, not at the first byte: "(N or more)" is the body
        // the download had taken when it stopped.
        const std::string named = "Resource larger than " + std::to_string(c.limit) + " bytes (";
        const size_t at = failure.find(named);
        ASSERT_NE(at, std::string::npos) << failure;
        const int64_t taken = std::strtoll(failure.c_str() + at + named.size(), nullptr, 10);
        EXPECT_GT(taken, c.limit) << failure;
        EXPECT_LE(taken, c.limit + static_cast<int64_t>(CacheReader::kBlockSize)) << failure;
        // The cut copy goes with its failure: it holds no disk space until the next start.
        EXPECT_EQ(storedBytes(scratch.path() + "/cache"), 0);
    }
    const struct {
        const char* type;
        int64_t limit;
    } kinds[] = {{"image/png", CacheReader::kMaxPictureBytes},
                 {"image/svg+xml", CacheReader::kMaxDocumentBytes},
                 {"text/xml", CacheReader::kMaxDocumentBytes},
                 {"application/json", CacheReader::kMaxDocumentBytes},
                 {"video/mp4", 0},
                 {"audio/mpeg", 0},
                 {"application/octet-stream", 0}};
    for (const auto& k : kinds)
        EXPECT_EQ(CacheReader::kindLimit(ContentType(k.type)), k.limit) << k.type;
}

// After a failure the resource waits its error caching time (10 s at first) from the failure on:
// a get meanwhile is answered with the failure, without a new request to the server. The body is
// cut at an entry limit of 1 MiB: the manager's pass fetches the resource again 10 s after the
// failure by the wall clock, and the gets must come before it (five gets of a body cut at the
// document limit read 320 MiB, which under the thread sanitizer on a busy machine took 11.5 s).
TEST_F(CacheTransferLimitsTest, aFailedDownloadIsNotFetchedAgainAtOnce)
{
    auto f = makeFactory([](ResourceFactoryConfig& c) { c.maxEntrySize = kChunk; });
    const std::string url = server.url("/endless?type=image/svg%2Bxml");
    fetch(*f, url);
    for (int i = 0; i < 5; ++i)
        EXPECT_LE(fetch(*f, url).size(), static_cast<size_t>(kChunk + CacheReader::kBlockSize));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(plainText(*f, server.url("/requests")), "endless=1 slow=0");
}

// The wait counts from the failure, not from the request: a download that failed after longer
// than its error caching time (here 1 s; the entry limit cuts it after about 3 s) is not asked
// for again at once.
TEST_F(CacheTransferLimitsTest, theWaitAfterAFailureCountsFromTheFailure)
{
    auto f = makeFactory([](ResourceFactoryConfig& c) {
        c.minDuration = 1000000; // µs: the first error caching time
        c.maxEntrySize = kChunk;
    });
    const std::string url = server.url("/slow?size=8388608");
    fetch(*f, url);
    for (int i = 0; i < 3; ++i)
        fetch(*f, url);
    // A fetch queued by these gets would have reached the server by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(plainText(*f, server.url("/requests")), "endless=0 slow=1");
}

// Each failure of a resource waits twice as long as the one before (1 s, 2 s, ... here), though
// every new download clears the stored error: a server that fails every time is asked less and
// less often, not every first error caching time.
TEST_F(CacheTransferLimitsTest, theWaitDoublesFromFailureToFailure)
{
    auto f = makeFactory([](ResourceFactoryConfig& c) {
        c.minDuration = 1000000; // µs: the first wait
        c.maxEntrySize = kChunk; // cuts every download after 1 MiB (about 3 s here)
    });
    const std::string url = server.url("/slow?size=8388608");
    fetch(*f, url); // fails: 1 s to wait
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    fetch(*f, url); // asked again, fails: 2 s to wait
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    fetch(*f, url); // within the 2 s
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(plainText(*f, server.url("/requests")), "endless=0 slow=2");
}

// A download that would take the cache's file system below its free-space floor stops there,
// while it runs (the size check comes only every fifty passes). Below the floor from the start,
// the body comes from the network: read as far as 16 chunks, nothing of it is written.
TEST_F(CacheTransferLimitsTest, aDownloadStopsAtTheFreeSpaceFloor)
{
    auto f = makeFactory([](ResourceFactoryConfig& c) {
        c.minFreeSpace = 1.0f;    // the whole file system must stay free: any byte is past the floor
        c.minFreeSpaceBytes = 0;  // no minimum size below which the floor is not kept
        c.maxEntrySize = 64 * kChunk;
    });
    EXPECT_EQ(fetchSome(*f, server.url("/endless?type=video/mp4"), 16 * kChunk), 16 * kChunk);
    f.reset();
    EXPECT_LE(storedBytes(dir.path() + "/cache"),
              CacheReader::kSpaceLookBytes + static_cast<int64_t>(CacheReader::kBlockSize));
}

// A download cut at a limit leaves nothing on disk while the player runs on: a body of unknown
// length cut by the entry limit or by the largest of its kind. Before, the cut copy stayed (1 GiB
// for a picture) until the next start. Below the free-space floor from the start, nothing of it
// is written at all (it comes from the network).
TEST_F(CacheTransferLimitsTest, aCutDownloadsBytesGoWhenItFails)
{
    const struct {
        const char* name;
        const char* type;
        void (*adjust)(ResourceFactoryConfig&);
        bool cached; // downloaded into the cache (and cut there)
    } cases[] = {
        {"free-space floor", "image/png",
         [](ResourceFactoryConfig& c) {
             c.minFreeSpace = 1.0f;
             c.minFreeSpaceBytes = 0;
         },
         false},
        {"entry limit", "video/mp4", [](ResourceFactoryConfig& c) { c.maxEntrySize = 8 * kChunk; }, true},
        {"largest document", "text/xml", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        ResourceFactory::ms_strReleaseFile = scratch.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(scratch.path(), kChunk);
        if (c.adjust)
            c.adjust(cfg);
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        const std::string url = server.url(std::string("/endless?type=") + c.type);
        if (c.cached) {
            EXPECT_GT(fetch(*f, url).size(), 0u);
        } else {
            EXPECT_EQ(fetchSome(*f, url, 16 * kChunk), 16 * kChunk);
            EXPECT_EQ(storedBytes(scratch.path() + "/cache"), 0) << "written past the floor";
        }
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = storedBytes(scratch.path() + "/cache") == 0;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << storedBytes(scratch.path() + "/cache") << " bytes still stored";
    }
}

// Below the cache's minimum size the floor holds too (a file system shared with the system is
// never filled by the cache, whatever its size): a resource on a file system fuller than the
// floor still comes, from the network, and nothing of it is written.
TEST_F(CacheTransferLimitsTest, belowTheMinimumCacheSizeTheFloorHoldsAndTheResourceComesFromTheNetwork)
{
    auto f = makeFactory([](ResourceFactoryConfig& c) { c.minFreeSpace = 1.0f; });
    EXPECT_EQ(fetch(*f, server.url("/slow?size=3145728")).size(), 3145728u);
    f.reset();
    EXPECT_EQ(storedBytes(dir.path() + "/cache"), 0);
}

// A reader waiting for the bytes of a download that trickles (one byte every 0.5 s) gives up once
// the factory begins to close: the player's stop joins such a thread at once. Without it the join
// waits for the whole body.
TEST_F(CacheTransferLimitsTest, aReaderWaitingForATricklingBodyReturnsWhenTheFactoryBeginsToClose)
{
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, server.url("/trickle?size=100000&type=image/svg%2Bxml"));
    std::atomic<bool> returned{false};
    std::string got;
    std::thread reader([&] {
        try {
            if (r->get(ResAc::GET_DEFAULT))
                got = readAll(*r);
        } catch (const std::exception&) {
        }
        returned = true;
    });
    // The body has begun: the reader now waits for bytes that come one every 0.5 s.
    for (int i = 0; i < 500 && f->cacheManager() && storedBytes(dir.path() + "/cache") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    f->beginClose();
    reader.join();
    EXPECT_TRUE(returned.load());
    EXPECT_LT(got.size(), 100000u);
    r.reset();
}

// Downloads that hardly move (one byte every 0.5 s) give their slots up after a progress window:
// with more of them than the pool's five slots, another resource of the same server still comes
// (before, it waited for a slot until a trickle ended, hours later). The trickles go on meanwhile.
TEST_F(CacheTransferLimitsTest, tricklingDownloadsDoNotKeepANormalOneWaiting)
{
    auto f = makeFactory();
    ASSERT_EQ(qovtest::cacheConfig(dir.path(), kChunk).maxThreads, 5);
    std::vector<ResAcPtr> slow;
    std::vector<std::thread> readers;
    std::atomic<int> trickling{0};
    for (int i = 0; i < 6; ++i)
        slow.push_back(openCached(*f, server.url("/trickle?size=100000&n=" + std::to_string(i))));
    for (auto& r : slow)
        readers.emplace_back([&r, &trickling] {
            try {
                if (r->get(ResAc::GET_DEFAULT)) {
                    ++trickling;
                    readAll(*r);
                }
            } catch (const std::exception&) {
            }
        });
    // Five of them have their bytes coming: every slot is taken.
    for (int i = 0; i < 500 && trickling.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(trickling.load(), 5);
    EXPECT_EQ(fetch(*f, server.url("/slow?size=20000")).size(), 20000u);
    for (int i = 0; i < 500 && trickling.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(trickling.load(), 6); // the sixth comes too
    f->beginClose();
    for (auto& t : readers)
        t.join();
    slow.clear();
}
