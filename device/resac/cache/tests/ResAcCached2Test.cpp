#include "device/resac/cache/ResAcCached2.h"

#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/tests/CacheMetaDataTestLock.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using qovtest::openCached;
using qovtest::patternData;
using qovtest::readAll;

namespace {
constexpr int64_t kChunk = 1048576;
}

class ResAcCached2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = new qovtest::CacheNginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override
    {
        if (!s_nginx)
            s_nginx = new qovtest::CacheNginx();
        s_nginx->start();
    }
    std::unique_ptr<ResourceFactory> makeFactory(int64_t chunk = kChunk)
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), chunk);
        return std::make_unique<ResourceFactory>(&cfg, "test");
    }
    std::string put(const std::string& name, const std::string& data)
    {
        qovtest::writeFile(s_nginx->www + "/" + name, data);
        return s_nginx->url("/" + name);
    }

    ScratchDir dir;
    static qovtest::CacheNginx* s_nginx;
};

qovtest::CacheNginx* ResAcCached2Test::s_nginx = nullptr;

TEST_F(ResAcCached2Test, aFileFetchedOnceIsServedFromTheCacheWithTheServerGone)
{
    std::string data = patternData(300000, 1);
    std::string url = put("offline.txt", data);
    {
        auto f = makeFactory();
        ResAcPtr r = openCached(*f, url);
        ASSERT_EQ(r->type(), ResAc::TYPE_CACHED);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    }
    s_nginx->stop();
    auto f = makeFactory();
    // Fresh content is served without asking the server.
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    EXPECT_EQ(r->getContentType().mimeType(), "text/plain");
    r.reset();
    // Content that is due for a check stays playable when the check cannot reach the server.
    f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
    r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    // Once the failed check is known, later gets serve the stored copy without waiting, and
    // hasChanged does not ask for reloads while the source stays away.
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    r->close();
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
    // With the server back, the next due check clears the error and hasChanged reports it.
    s_nginx->start();
    f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 7200 * 1000000000LL));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    r->close();
    EXPECT_TRUE(r->hasChanged(ResAc::GET_DEFAULT, 0));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_FALSE(r->hasError());
    r->close();
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));  // recovered: no reload loop
}

// A player restarted within the minimum caching time of its last check (a crash, a reboot, a
// schedule switch) shows what it stored at once: the stored copy counts as checked, whether or
// not the server is there, instead of waiting for the manager's next pass.
TEST_F(ResAcCached2Test, contentCheckedJustBeforeARestartIsReadyOnTheFirstGetWithoutWaiting)
{
    std::string data = patternData(5000, 7);
    std::string url = put("restart.txt", data);
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    auto make = [&] {
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
        cfg.checkPeriod = 3600000000LL;  // no manager pass within the test
        return std::make_unique<ResourceFactory>(&cfg, "test");
    };
    {
        auto f = make();
        ResAcPtr r = openCached(*f, url);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    }
    for (bool serverUp : {true, false}) {
        SCOPED_TRACE(serverUp ? "server up" : "server gone");
        if (!serverUp)
            s_nginx->stop();
        auto f = make();
        ResAcPtr r = openCached(*f, url);
        // Type 2: the renderer's "is it there" test, which never waits.
        ASSERT_TRUE(r->get(ResAc::GET_WHOLE));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    }
}

// Two caches in one process (a preview beside the player) keep their own folders, chunk sizes
// and entries: after a restart each serves its own URL's bytes, from its own folder.
TEST_F(ResAcCached2Test, twoFactoriesWithTheirOwnRootsServeTheirOwnBytesAfterARestart)
{
    std::string first = patternData(3 * kChunk + 17, 21), second = patternData(2 * kChunk + 5, 22);
    std::string url1 = put("first.bin", first), url2 = put("second.bin", second);
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    auto make = [&](const char* sub, int64_t chunk) {
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path() + "/" + sub, chunk);
        return std::make_unique<ResourceFactory>(&cfg, "test");
    };
    auto fetch = [](ResourceFactory& f, const std::string& url) {
        ResAcPtr r = openCached(f, url);
        EXPECT_TRUE(r->get(ResAc::GET_DEFAULT));
        std::string got = readAll(*r);
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        for (int i = 0; i < 500 && cached && cached->entry()->checkQueued(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return got;
    };
    {
        auto a = make("a", kChunk);
        auto b = make("b", 2 * kChunk);
        EXPECT_EQ(qovtest::firstDifference(fetch(*a, url1), first), "");
        EXPECT_EQ(qovtest::firstDifference(fetch(*b, url2), second), "");
    }
    s_nginx->stop();
    auto a = make("a", kChunk);
    auto b = make("b", 2 * kChunk);
    EXPECT_EQ(qovtest::firstDifference(fetch(*a, url1), first), "");
    EXPECT_EQ(qovtest::firstDifference(fetch(*b, url2), second), "");
    // Each cache's chunk files lie under its own root only.
    auto bytesUnder = [](const std::string& root) {
        int64_t n = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() != "cache.db" &&
                e.path().filename().string().find("cache.db") == std::string::npos)
                n += static_cast<int64_t>(e.file_size());
        return n;
    };
    EXPECT_EQ(bytesUnder(dir.path() + "/a/cache/"), static_cast<int64_t>(first.size()));
    EXPECT_EQ(bytesUnder(dir.path() + "/b/cache/"), static_cast<int64_t>(second.size()));
}

TEST_F(ResAcCached2Test, aChangedFileIsNoticedAndFetchedAgain)
{
    std::string url = put("changing.txt", "first version\n");
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "first version\n");
    r->close();
    // A check asked for while the first download job is still finishing is not queued again.
    auto* first = dynamic_cast<ResAcCached2*>(r.get());
    for (int i = 0; i < 500 && first->entry()->checkQueued(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(first->entry()->checkQueued());
    put("changing.txt", "the second, longer version\n");
    ASSERT_EQ(std::system(("touch -d '+1 hour' '" + s_nginx->www + "/changing.txt'").c_str()), 0);
    // The factory clock past the caching time makes the next get revalidate.
    f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "the second, longer version\n");
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->entry()->version(), 2u);
}

TEST_F(ResAcCached2Test, aThrottledVideoIsReadAndSeekedInChunksBeforeItIsComplete)
{
    std::string data = patternData(20 * kChunk + 12345, 3);
    std::string url = put("slow/movie.mp4", data);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url, 2);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(r->length(), static_cast<int64_t>(data.size()));
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->entry()->usePartialGet());
    char buf[4096];
    ASSERT_EQ(r->read(buf, 100, false), 100u);
    EXPECT_EQ(std::string(buf, 100), data.substr(0, 100));
    // At 4 MB/s the whole file takes seconds: a seek far ahead is served by its own range.
    int64_t target = 17 * kChunk + 77;
    EXPECT_EQ(r->seek(target, Resource::FROM_START), target);
    EXPECT_FALSE(cached->entry()->complete(false));
    EXPECT_EQ(qovtest::readSome(*r, 4096), data.substr(target, 4096));
    // Reading across a chunk boundary gives the rest of the chunk, then the next chunk.
    r->seek(3 * kChunk - 10, Resource::FROM_START);
    EXPECT_EQ(r->read(buf, 100, false), 10u);
    ASSERT_EQ(r->read(buf, 100, false), 100u);
    EXPECT_EQ(std::string(buf, 100), data.substr(3 * kChunk, 100));
    EXPECT_EQ(r->seek(-5, Resource::FROM_END), static_cast<int64_t>(data.size()) - 5);
    ASSERT_EQ(r->read(buf, 100, false), 5u);
    EXPECT_EQ(std::string(buf, 5), data.substr(data.size() - 5));
    EXPECT_EQ(r->seek(1, Resource::FROM_END), static_cast<int64_t>(data.size()));
    EXPECT_EQ(r->read(buf, 100, false), 0u);
}

// Whether a seek would wait is told without waiting: bytes far ahead of a throttled download
// are asked for and not yet there, then there; the start and the end never wait.
TEST_F(ResAcCached2Test, availableAtTellsWithoutWaitingWhetherASeekThereWouldWait)
{
    std::string data = patternData(20 * kChunk + 12345, 6);
    std::string url = put("slow/ahead.mp4", data);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url, 2);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_TRUE(r->availableAt(0));
    EXPECT_TRUE(r->availableAt(static_cast<int64_t>(data.size())));
    const int64_t target = 18 * kChunk + 5;
    EXPECT_FALSE(r->availableAt(target)) << "at 4 MB/s the download is seconds away from it";
    // Asked for by its own range: it comes (a safeguard bounds the looks, no time is measured).
    bool there = false;
    for (int look = 0; look < 3000 && !there; ++look) {
        there = r->availableAt(target);
        if (!there)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(there);
    EXPECT_EQ(r->seek(target, Resource::FROM_START), target);
    EXPECT_EQ(qovtest::readSome(*r, 4096), data.substr(target, 4096));
}

TEST_F(ResAcCached2Test, sequentialReadsOfAVideoGiveEveryByte)
{
    std::string data = patternData(6 * kChunk + 999, 4);
    std::string url = put("whole.mp4", data);
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url, 1);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    EXPECT_TRUE(cached->entry()->complete(false));
}

TEST_F(ResAcCached2Test, aMissingResourceFailsWithFileNotFoundAndStaysFailed)
{
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, s_nginx->url("/nothing-here.txt"));
    try {
        r->get(ResAc::GET_DEFAULT);
        FAIL() << "get succeeded";
    } catch (const QOVError& e) {
        EXPECT_TRUE(e.code() == QOVError::FILE_NOT_FOUND || e.code() == QOVError::FILE_BAD_CONTENT) << e.what();
    }
    try {
        r->get(ResAc::GET_DEFAULT);
        FAIL() << "get succeeded";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::FILE_NOT_FOUND) << e.what();
    }
}

// A failed download (a missing file, a server that refuses connections) stands for its error
// caching time only: the first get after it asks the server again and gets what the server has
// meanwhile, instead of repeating the failure for as long as the entry lives.
TEST_F(ResAcCached2Test, aFailedResourceIsAskedForAgainOnceItsErrorCachingTimeHasPassed)
{
    constexpr auto kFirstWait = std::chrono::seconds(2);
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
    cfg.minDuration = std::chrono::microseconds(kFirstWait).count(); // the first error caching time
    cfg.checkPeriod = 3600000000LL; // no manager pass: the get itself asks again
    for (bool serverDown : {false, true}) {
        SCOPED_TRACE(serverDown ? "server down" : "file missing");
        const std::string name = serverDown ? "back-after-down.txt" : "back-after-missing.txt";
        const std::string data = patternData(4000, serverDown ? 3 : 4);
        const std::string url = s_nginx->url("/" + name);
        std::filesystem::remove(s_nginx->www + "/" + name);
        if (serverDown)
            s_nginx->stop();
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        ResAcPtr r = openCached(*f, url);
        EXPECT_THROW(r->get(ResAc::GET_DEFAULT), QOVError);
        const auto failed = std::chrono::steady_clock::now();
        put(name, data);
        if (serverDown)
            s_nginx->start();
        // Within its error caching time the failure stands, whatever the server does (judged
        // only when the machine was quick enough to ask well within it).
        if (std::chrono::steady_clock::now() - failed < kFirstWait / 2) {
            EXPECT_THROW(r->get(ResAc::GET_DEFAULT), QOVError);
        }
        std::this_thread::sleep_until(failed + kFirstWait + std::chrono::milliseconds(200));
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    }
}

// A failed download kept open, as a picture on the screen keeps it, is fetched again by the
// cache's own pass once its error caching time has passed, and hasChanged reports the recovery
// so that the holder gets the file.
TEST_F(ResAcCached2Test, aFailedDownloadKeptOpenIsFetchedAgainAndHasChangedReportsIt)
{
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
    cfg.minDuration = 1000000; // the first error caching time: 1 s
    auto f = std::make_unique<ResourceFactory>(&cfg, "test");
    const std::string data = patternData(3000, 5);
    const std::string url = s_nginx->url("/kept-open.txt");
    std::filesystem::remove(s_nginx->www + "/kept-open.txt");
    ResAcPtr r = openCached(*f, url);
    EXPECT_THROW(r->get(ResAc::GET_DEFAULT), QOVError);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
    put("kept-open.txt", data);
    bool changed = false;
    for (int i = 0; i < 300 && !changed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        changed = r->hasChanged(ResAc::GET_DEFAULT, 0);
    }
    ASSERT_TRUE(changed) << "the failure was never asked about again";
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
}

TEST_F(ResAcCached2Test, aSeekWhileTheLengthIsUnknownWaitsForTheTargetInsteadOfMovingToMinusOne)
{
    std::string data = patternData(3 * kChunk, 5);
    for (char& c : data)
        if (c == 'N')
            c = 'n';  // keep the filter's pattern out of the data
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, put("nolength/stream.txt", data));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    ASSERT_FALSE(r->isLengthKnown());
    try {
        r->seek(-10, Resource::FROM_END);
        FAIL() << "seek from the end succeeded";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
        EXPECT_NE(std::string(e.what()).find("Size is unknown"), std::string::npos);
    }
    // The target lies beyond what has arrived: the seek waits for it like a read.
    int64_t target = 2 * kChunk + 333;
    EXPECT_EQ(r->seek(target, Resource::FROM_START), target);
    EXPECT_EQ(r->position(), target);
    EXPECT_EQ(qovtest::readSome(*r, 1000), data.substr(target, 1000));
    r->seek(0, Resource::FROM_START);
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    // A seek past the end once the end is known stops at the length.
    EXPECT_EQ(r->seek(static_cast<int64_t>(data.size()) + 50, Resource::FROM_START), static_cast<int64_t>(data.size()));
}

// Seeks beyond the data of an entry whose length nobody sent wait as reads do and fail with the
// cache's seek-past-end error once the data ends; they never grow the chunk table or the
// recorded length (a seek to 2^50 once asked for a gigabyte table).
TEST_F(ResAcCached2Test, aSeekPastTheEndOfAnUnknownLengthFailsOnceTheDataEnds)
{
    std::string data = patternData(2 * kChunk + 100, 9);
    for (char& c : data)
        if (c == 'N')
            c = 'n';  // keep the filter's pattern out of the data
    auto f = makeFactory();
    for (int64_t target : {int64_t(5) * kChunk, int64_t(1) << 50}) {
        std::string name = "nolength/far" + std::to_string(target) + ".txt";
        ResAcPtr r = openCached(*f, put(name, data));
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        ASSERT_FALSE(r->isLengthKnown());
        auto start = std::chrono::steady_clock::now();
        try {
            r->seek(target, Resource::FROM_START);
            ADD_FAILURE() << "a seek past the data succeeded: " << target;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::FILE_NOT_FOUND) << e.what();
            EXPECT_NE(std::string(e.what()).find("Cache seek past end of file"), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        ASSERT_NE(cached, nullptr);
        for (int i = 0; i < 500 && cached->entry()->checkQueued(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            CacheMetaDataTestLock g(*cached->entry());
            const CacheVersion& v = cached->entry()->getCurrent();
            EXPECT_LE(v.m_vChunkSizes.size(), 3u) << target;
            EXPECT_EQ(v.m_iLength, static_cast<int64_t>(data.size())) << target;
        }
        // The data itself is all there.
        r->seek(0, Resource::FROM_START);
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "") << target;
    }
}

// Teardown during a slow 20 MiB download (about a minute at the peer's pace) does not wait for
// the rest of it; what was stored stays an incomplete entry that a later run goes on with.
TEST_F(ResAcCached2Test, deletingTheFactoryDuringASlowDownloadEndsWithinSeconds)
{
    qovtest::HostileServer server;
    std::string url = server.url("/slow?size=20971520");
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    char buf[4096];
    EXPECT_EQ(r->read(buf, sizeof buf, false), sizeof buf); // the download runs
    r.reset();
    auto start = std::chrono::steady_clock::now();
    f.reset();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0); // a bound for a loaded machine; waiting for the download takes a minute
}

// An endless picture stops at the per-entry maximum instead of filling the disk, and the bytes
// it wrote are what the cache holds.
TEST_F(ResAcCached2Test, anEndlessImageStopsAtTheEntryLimit)
{
    qovtest::HostileServer server;
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
    EXPECT_EQ(cfg.maxEntrySize, 4294967296LL); // generous unless set
    cfg.maxEntrySize = 4 * kChunk;
    auto f = std::make_unique<ResourceFactory>(&cfg, "test");
    ResAcPtr r = openCached(*f, server.url("/endless?type=image/jpeg"));
    auto start = std::chrono::steady_clock::now();
    std::string got;
    bool failed = false;
    try {
        if (r->get(ResAc::GET_DEFAULT))
            got = readAll(*r);
    } catch (const QOVError&) {
        failed = true;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)failed; // the stream ends or fails at the limit: either way it stops
    EXPECT_LE(got.size(), static_cast<size_t>(4 * kChunk + 65536)); // one block past the limit at most
    EXPECT_LT(seconds, 20.0); // a bound for a loaded machine: without the limit it never ends
    r.reset();
    int64_t onDisk = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path() + "/cache"))
        if (e.is_regular_file() && e.path().filename().string().find("cache.db") == std::string::npos)
            onDisk += static_cast<int64_t>(e.file_size());
    EXPECT_LE(onDisk, 4 * kChunk + 65536);
}


namespace {
// A server whose revalidations the test holds (the file "hold" in its folder) and releases.
class RevalidationServer : public qovtest::PythonPeer {
public:
    explicit RevalidationServer(const std::string& root)
        : PythonPeer(std::string(QOV_SOURCE_DIR) + "/device/resac/cache/tests/data/revalidation-server.py",
                     "revalidation", {root}),
          m_root(root)
    {
    }
    void hold() { qovtest::writeFile(m_root + "/hold", ""); }
    void release() { std::filesystem::remove(m_root + "/hold"); }
    // Answers with a new version send their headers and half their body, and hold the rest until
    // releaseBody.
    void holdBody() { qovtest::writeFile(m_root + "/holdbody", ""); }
    void releaseBody() { std::filesystem::remove(m_root + "/holdbody"); }
    std::string requests() const { return qovtest::tail(m_root + "/requests.log", 1 << 16); }

private:
    std::string m_root;
};

// Polls a condition that a download job makes true, for at most 30 s (a loaded machine).
template <typename F>
bool eventually(F done)
{
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The entry's download job has ended (within eventually's bound).
bool jobEnded(CacheMetaData* entry)
{
    return eventually([&] {
        CacheMetaDataTestLock lock(*entry);
        return !entry->checkQueuedLocked();
    });
}

bool jobEnded(ResAc& r)
{
    return jobEnded(dynamic_cast<ResAcCached2&>(r).entry());
}
} // namespace

// A picture whose stored copy is due for a revalidation, opened at its begin by a caller that
// does not wait: the copy on disk is shown while the server takes its time to answer, and the
// answer decides whether anything is reloaded (a new version) or not (304). A waiting caller
// (a document) still gets what the revalidation brings.
TEST_F(ResAcCached2Test, aStaleCopyIsServedWhileItsRevalidationRunsAndReplacedOnlyByANewVersion)
{
    struct Case {
        const char* name;
        bool changed;
    };
    for (const Case c : {Case{"unchanged", false}, Case{"changed", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir www;
        RevalidationServer server(www.path());
        const std::string one = patternData(40000, 31), two = patternData(50000, 32);
        qovtest::writeFile(www.file("pic.png"), one);
        const std::string url = server.url("/pic.png");
        auto f = makeFactory();
        {
            ResAcPtr first = openCached(*f, url);
            ASSERT_TRUE(first->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*first), one), "");
            ASSERT_TRUE(jobEnded(*first)) << "the download job ends";
        }
        // Revalidations that reached the server and are held there.
        auto held = [&] {
            const std::string log = server.requests();
            size_t n = 0;
            const std::string line = "GET /pic.png 0\n";
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++n;
            return n;
        };
        server.hold();
        if (c.changed)
            qovtest::writeFile(www.file("pic.png"), two);
        f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
        // The next begin: a new accessor, whose get queues the revalidation that the server holds.
        ResAcPtr r = openCached(*f, url);
        const auto kWhole = ResAc::GET_WHOLE;
        ASSERT_TRUE(r->get(kWhole));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "");
        r->close();
        ASSERT_TRUE(eventually([&] { return held() == 1; })) << server.requests();
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->entry()->checkedVersion(false), 0u) << "the revalidation is held";
        EXPECT_FALSE(r->hasChanged(kWhole, 262144));
        EXPECT_FALSE(r->hasChanged(kWhole, 262144)) << "still held: nothing to reload";
        server.release();
        if (c.changed) {
            ASSERT_TRUE(eventually([&] { return r->hasChanged(kWhole, 262144); }));
            ASSERT_TRUE(r->get(kWhole));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), two), "");
        } else {
            ASSERT_TRUE(eventually([&] { return cached->entry()->checkedVersion(false) != 0; }));
            EXPECT_NE(server.requests().find("GET /pic.png 304"), std::string::npos) << server.requests();
            EXPECT_FALSE(r->hasChanged(kWhole, 262144));
            ASSERT_TRUE(r->get(kWhole));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "");
        }
        ASSERT_TRUE(jobEnded(*r));
        r.reset();
        // A document's get waits for its revalidation and reads what it brought.
        server.hold();
        const std::string three = patternData(30000, 33);
        qovtest::writeFile(www.file("pic.png"), three);
        f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 7200 * 1000000000LL));
        ResAcPtr doc = openCached(*f, url);
        std::string got;
        const size_t heldBefore = held();
        std::thread reader([&] {
            if (doc->get(ResAc::GET_DEFAULT))
                got = readAll(*doc);
        });
        EXPECT_TRUE(eventually([&] { return held() > heldBefore; })) << server.requests();
        server.release();
        reader.join();
        EXPECT_EQ(qovtest::firstDifference(got, three), "");
    }
}

// A server that ignores validators answers every revalidation with "200" and the whole file:
// with the stored ETag, or with a new ETag and the same bytes (also for a copy stored by an
// earlier run), it is the stored content and nothing is reloaded; bytes that changed, of the
// same length and under a new ETag, are a new version.
TEST_F(ResAcCached2Test, aRevalidationAnswered200WithTheStoredContentIsNoChange)
{
    const struct {
        const char* name;
        bool newTag, changed, restart;
    } cases[] = {
        {"the stored ETag again", false, false, false},
        {"a new ETag, the same bytes", true, false, false},
        {"a new ETag, the same bytes as an earlier run stored", true, false, true},
        {"a new ETag, other bytes of the same length", true, true, false},
    };
    const auto kWhole = ResAc::GET_WHOLE;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir www;
        RevalidationServer server(www.path());
        const std::string one = patternData(40000, 51), two = patternData(40000, 52);
        qovtest::writeFile(www.file("pic.png"), one);
        const std::string url = server.url("/pic.png");
        auto f = makeFactory();
        {
            ResAcPtr first = openCached(*f, url);
            ASSERT_TRUE(first->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*first), one), "");
            ASSERT_TRUE(jobEnded(*first));
        }
        if (c.restart) {
            f.reset();
            f = makeFactory();
        }
        qovtest::writeFile(www.file("ignore"), "");
        if (c.newTag)
            qovtest::writeFile(www.file("newtag"), "");
        if (c.changed)
            qovtest::writeFile(www.file("pic.png"), two);
        f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
        ResAcPtr r = openCached(*f, url);
        // Before the get: the revalidation it queues may have made the new version by the time
        // the stored copy is read (a loaded machine).
        CacheMetaData* entry = dynamic_cast<ResAcCached2&>(*r).entry();
        const unsigned stored = entry->version();
        ASSERT_TRUE(r->get(kWhole));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "") << "the stored copy shows at once";
        r->close();
        ASSERT_TRUE(eventually([&] {
            const std::string log = server.requests();
            return log.find("GET /pic.png 200\nGET /pic.png 200\n") != std::string::npos ||
                   (c.restart && log.find("GET /pic.png 200\nGET /pic.png 200") != std::string::npos);
        })) << server.requests();
        ASSERT_TRUE(jobEnded(*r));
        if (c.changed) {
            ASSERT_TRUE(eventually([&] { return r->hasChanged(kWhole, 262144); }));
            ASSERT_TRUE(r->get(kWhole));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), two), "");
            EXPECT_NE(entry->version(), stored);
        } else {
            EXPECT_FALSE(r->hasChanged(kWhole, 262144));
            EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
            EXPECT_EQ(entry->version(), stored);
            ASSERT_TRUE(r->get(kWhole));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "");
        }
        r.reset();
    }
}

// The revalidation's answer is a new version, checked from its headers on, and half its body is
// on disk, the rest still on its way, when the next begin opens the picture or the clip (a caller
// that does not wait, for the whole file or its start): the copy it replaces is served meanwhile,
// and the new one once it is all there. Served nothing, a slideshow showed the layout's background
// for a frame; served the new one's first half, a clip halted with its download.
TEST_F(ResAcCached2Test, theCopyANewVersionReplacesIsServedUntilTheNewOneIsWhole)
{
    for (const auto type : {ResAc::GET_WHOLE, ResAc::GET_BACKGROUND}) {
        SCOPED_TRACE(testing::Message() << "get type " << type);
        ScratchDir www;
        RevalidationServer server(www.path());
        const std::string one = patternData(40000, 41), two = patternData(50000, 42);
        qovtest::writeFile(www.file("pic.png"), one);
        const std::string url = server.url("/pic.png");
        auto f = makeFactory();
        CacheMetaData* entry = nullptr;
        {
            ResAcPtr first = openCached(*f, url);
            ASSERT_TRUE(first->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*first), one), "");
            entry = dynamic_cast<ResAcCached2&>(*first).entry();
            ASSERT_TRUE(jobEnded(entry)) << "the download job ends";
        }
        const unsigned stored = entry->version();
        server.holdBody();
        qovtest::writeFile(www.file("pic.png"), two);
        f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
        {
            // The begin that queues the revalidation is served the stored copy.
            ResAcPtr r = openCached(*f, url);
            ASSERT_TRUE(r->get(type));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "");
        }
        ASSERT_TRUE(eventually([&] { return server.requests().find("GET /pic.png 1\n") != std::string::npos; }))
            << server.requests();
        ASSERT_TRUE(eventually([&] { return entry->checkedVersion(false) != 0 && entry->version() != stored; }))
            << "the new version is checked from its headers";
        EXPECT_EQ(entry->deleteOldVersion(false), nullptr)
            << "the manager's pass keeps the copy the new version replaces while that one downloads";
        // The next begin, while the new version's body is held.
        ResAcPtr next = openCached(*f, url);
        ASSERT_TRUE(next->get(type));
        EXPECT_EQ(qovtest::firstDifference(readAll(*next), one), "");
        next->close();
        EXPECT_FALSE(next->hasChanged(type, 262144)) << "the new version is not whole yet";
        server.releaseBody();
        ASSERT_TRUE(eventually([&] { return next->hasChanged(type, 262144); }));
        ASSERT_TRUE(next->get(type));
        EXPECT_EQ(qovtest::firstDifference(readAll(*next), two), "");
        next.reset();
        ASSERT_TRUE(jobEnded(entry));
    }
}

// While the storage fails, a revalidation that brings a new version from a slow server reads it
// in the background into memory: a get that does not wait is served the whole stored copy at
// once meanwhile (a get blocked on the body would read the new version once the server lets it
// go), the change is reported once the new version is whole, and every get after it, of the
// accessor that held the stored copy or of a new one, reads it from memory: the server is asked
// for it once.
TEST_F(ResAcCached2Test, whileTheStorageFailsANewVersionFromASlowServerIsHeldInMemoryAndFetchedOnce)
{
    for (const auto type : {ResAc::GET_WHOLE, ResAc::GET_BACKGROUND}) {
        SCOPED_TRACE(testing::Message() << "get type " << type);
        ScratchDir www;
        RevalidationServer server(www.path());
        const std::string one = patternData(40000, 61), two = patternData(50000, 62);
        qovtest::writeFile(www.file("pic.png"), one);
        const std::string url = server.url("/pic.png");
        auto f = makeFactory();
        CacheMetaData* entry = nullptr;
        {
            ResAcPtr first = openCached(*f, url);
            ASSERT_TRUE(first->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*first), one), "");
            entry = dynamic_cast<ResAcCached2&>(*first).entry();
            ASSERT_TRUE(jobEnded(entry));
        }
        const qovtest::ImmutableFolder immutable{dir.path() + "/cache"};
        if (!immutable.make())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        server.holdBody();
        qovtest::writeFile(www.file("pic.png"), two);
        f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * 1000000000LL));
        ResAcPtr r = openCached(*f, url);
        ASSERT_TRUE(r->get(type));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), one), "") << "the stored copy, at once";
        r->close();
        ASSERT_TRUE(eventually([&] { return server.requests().find("GET /pic.png 1\n") != std::string::npos; }))
            << server.requests();
        EXPECT_FALSE(r->hasChanged(type, 262144)) << "the new version is not whole yet";
        {
            ResAcPtr other = openCached(*f, url);
            ASSERT_TRUE(other->get(type));
            EXPECT_EQ(qovtest::firstDifference(readAll(*other), one), "") << "a new open, while the body is held";
        }
        server.releaseBody();
        ASSERT_TRUE(eventually([&] { return r->hasChanged(type, 262144); })) << server.requests();
        EXPECT_TRUE(f->cacheManager()->storageFailed());
        const std::shared_ptr<std::atomic<int64_t>> held = f->cacheManager()->unstoredBytes();
        EXPECT_EQ(held->load(), static_cast<int64_t>(two.size())) << "counted with what all entries hold";
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(r->get(type));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), two), "");
            r->close();
            EXPECT_FALSE(r->hasChanged(type, 262144)) << "reported once";
        }
        {
            ResAcPtr other = openCached(*f, url);
            ASSERT_TRUE(other->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*other), two), "") << "a new open, from memory";
        }
        ASSERT_TRUE(jobEnded(entry));
        const std::string log = server.requests();
        size_t answers = 0;
        for (size_t at = log.find("GET /pic.png 200\n"); at != std::string::npos; at = log.find("GET /pic.png 200\n", at + 1))
            ++answers;
        EXPECT_EQ(answers, 2u) << "the first download and the revalidation, no more: " << log;
        r.reset();
        ASSERT_TRUE(immutable.undo());
        f.reset();
        EXPECT_EQ(held->load(), 0) << "every copy gives its bytes back";
    }
}
