#include "device/resac/cache/CacheManager2.h"

#include "device/resac/logs/CacheLogEntry.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/tests/CacheMetaDataTestLock.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/QOVJob.h"
#include "utils/QOVThreadPool.h"
#include "utils/tests/DamagedFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using qovtest::openCached;
using qovtest::patternData;
using qovtest::readAll;

namespace {

constexpr int64_t kChunk = 1048576;

std::string shellOut(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<fs::path> chunkFiles(const std::string& root)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string()[0] != 'c')
            out.push_back(it->path());
    return out;
}

// Whether a chunk file below `root` holds `data` whole.
bool storedWhole(const std::string& root, const std::string& data)
{
    for (const fs::path& p : chunkFiles(root)) {
        std::ifstream in(p, std::ios::binary);
        if (std::string((std::istreambuf_iterator<char>(in)), {}) == data)
            return true;
    }
    return false;
}

// Polls `cond` every 20 ms for at most `seconds`.
template <class F>
bool eventually(F cond, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

}  // namespace

class CacheManager2Test : public ::testing::Test {
protected:
    void SetUp() override { ResourceFactory::ms_strReleaseFile = dir.file("no-release"); }
    std::unique_ptr<ResourceFactory> makeFactory(int maxFile = 2000)
    {
        ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
        cfg.maxFile = maxFile;
        cfg.checkPeriod = 10000;
        return std::make_unique<ResourceFactory>(&cfg, "test");
    }
    std::string put(const std::string& name, const std::string& data)
    {
        qovtest::writeFile(nginx.www + "/" + name, data);
        return nginx.url("/" + name);
    }
    std::string sql(const std::string& statement)
    {
        return shellOut("sqlite3 '" + dir.path() + "/cache/cache.db' \"" + statement + "\"");
    }

    ScratchDir dir;
    qovtest::CacheNginx nginx;
};

TEST_F(CacheManager2Test, theIndexHasTheDocumentedSchemaAndRecordsACleanStop)
{
    {
        auto f = makeFactory();
        ASSERT_NE(f->cacheManager(), nullptr);
        // The manager's connection is the index's only one (its WAL index lives in its heap):
        // another one is refused while it runs.
        EXPECT_EQ(sql("SELECT value FROM info WHERE property='cleanstate'"), "");
    }
    EXPECT_EQ(shellOut("sqlite3 '" + dir.path() + "/cache/cache.db' .schema"),
              "CREATE TABLE info ( property TEXT PRIMARY KEY, value TEXT );\n"
              "CREATE TABLE cache ( name TEXT PRIMARY KEY, version INT(16), etag TEXT, mimetype TEXT, partial INT(2), "
              "length INT(64), checktime INT(64), modtime INT(64), cachetime INT(64) );\n");
    EXPECT_EQ(sql("SELECT property, value FROM info ORDER BY property"),
              "chunkSize|1048576\ncleanstate|1\nversion|1\n");
}

TEST_F(CacheManager2Test, rowsAndFilesOfAnotherChunkSizeOrVersionAreRemovedAtStart)
{
    std::string data = patternData(3 * kChunk, 7);
    std::string url = put("ranged.mp4", data);
    {
        auto f = makeFactory();
        ResAcPtr r = openCached(*f, url, 1);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    }
    ASSERT_EQ(chunkFiles(dir.path() + "/cache").size(), 3u);
    // A stray file of an older version of the same row, and a file that is not the cache's.
    fs::path any = chunkFiles(dir.path() + "/cache")[0];
    std::string stray = any.parent_path().string() + "/" + any.filename().string().substr(0, 11) + "0000000009_0000000000";
    qovtest::writeFile(stray, "old");
    qovtest::writeFile(any.parent_path().string() + "/notes", "keep");
    {
        auto f = makeFactory();
        EXPECT_FALSE(fs::exists(stray));
        EXPECT_TRUE(fs::exists(any.parent_path().string() + "/notes"));
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cache"), "1\n");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), 2 * kChunk);
    {
        ResourceFactory f(&cfg, "test");
        EXPECT_EQ(chunkFiles(dir.path() + "/cache").size(), 1u);  // only "notes"
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cache"), "0\n");
    EXPECT_EQ(sql("SELECT value FROM info WHERE property='chunkSize'"), "2097152\n");
}

TEST_F(CacheManager2Test, theFileLimitEvictsTheOldestInactiveEntries)
{
    std::vector<std::string> urls;
    {
        auto f = makeFactory();
        for (int i = 0; i < 4; ++i) {
            urls.push_back(put("e" + std::to_string(i) + ".txt", patternData(1000 + i, i)));
            ResAcPtr r = openCached(*f, urls.back());
            ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
            readAll(*r);
        }
    }
    ASSERT_EQ(chunkFiles(dir.path() + "/cache").size(), 4u);
    long long now = static_cast<long long>(svg::UTCClockValue::now().count() / 1000);
    for (int i = 0; i < 4; ++i)
        sql("UPDATE cache SET checktime=" + std::to_string(now - (4 - i) * 3600000000LL) + " WHERE name='" +
            urls[i] + "'");
    auto f = makeFactory(2);
    // The size check runs after fifty passes; then the two oldest rows go with their files.
    ASSERT_TRUE(eventually([&] { return chunkFiles(dir.path() + "/cache").size() == 2u; }, 30));
    f.reset();
    EXPECT_EQ(sql("SELECT name FROM cache ORDER BY checktime"), urls[2] + "\n" + urls[3] + "\n");
    EXPECT_EQ(chunkFiles(dir.path() + "/cache").size(), 2u);
}

TEST_F(CacheManager2Test, storedRowsWithoutUsableStateStartAFreshVersion)
{
    std::string data = patternData(4000, 8);
    std::string url = put("rows.txt", data);
    std::string never = put("never.txt", "never saved\n");
    {
        auto f = makeFactory();
        ResAcPtr r = openCached(*f, url);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), data);
    }
    // The chunk file of a stored row is gone, and a row was inserted but never saved.
    for (auto& p : chunkFiles(dir.path() + "/cache"))
        fs::remove(p);
    sql("INSERT INTO cache ( name, version, etag, partial, length, checktime, cachetime, modtime, mimetype ) VALUES "
        "( '" + never + "', 0, '', 0, 0, 0, 0, 0, '' )");
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url);
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->entry()->version(), 2u);
    EXPECT_EQ(cached->entry()->etag(), "");
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), data);
    ResAcPtr n = openCached(*f, never);
    auto* fresh = dynamic_cast<ResAcCached2*>(n.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->entry()->version(), 1u);
    ASSERT_TRUE(n->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*n), "never saved\n");
}

TEST_F(CacheManager2Test, theCacheLogGetsStoredEntriesAndTheIndexRowsAtStart)
{
    std::string url = put("logged-entry.txt", "logged\n");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
    cfg.cacheLog = dir.file("cache1.log");
    {
        ResourceFactory f(&cfg, "test");
        ResAcPtr r = openCached(f, url);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), "logged\n");
    }
    cfg.cacheLog = dir.file("cache2.log");
    { ResourceFactory f(&cfg, "test"); }
    for (const char* name : {"cache1.log", "cache2.log"}) {
        std::ifstream in(dir.file(name));
        std::string log((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(log.find("logged-entry.txt"), std::string::npos) << name << ": " << log;
    }
}

TEST_F(CacheManager2Test, anEntryNobodyUsesIsReleasedFromMemoryAndLoadsAgainFromTheIndex)
{
    std::string url = put("idle.txt", "idle data\n");
    auto f = makeFactory();
    CacheManager2* m = f->cacheManager();
    auto downloaded = [&] {
        auto rows = m->visitAll();
        return rows.size() == 1 ? rows[0]->downloaded : -2;
    };
    {
        ResAcPtr r = openCached(*f, url);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), "idle data\n");
        CacheMetaData* e = dynamic_cast<ResAcCached2*>(r.get())->entry();
        ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
        ASSERT_TRUE(eventually([&] { return downloaded() == 10; }, 20));  // active
        r.reset();
        // Last used long ago: the next pass saves and drops it.
        CacheMetaDataTestLock g(*e);
        e->m_tAccess = 1;
    }
    ASSERT_TRUE(eventually([&] { return downloaded() == -1; }, 20));
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "idle data\n");
}

// Closing and opening one URL from two threads while passes release idle entries: the entry
// under a live accessor must never be freed (run under ASan or TSan to see the fault itself).
TEST_F(CacheManager2Test, twoThreadsClosingAndOpeningOneUrlNeverUseAReleasedEntry)
{
    std::string data = qovtest::patternData(3000, 5);
    std::string url = put("shared.txt", data);
    auto f = makeFactory();
    {
        ResAcPtr r = openCached(*f, url);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        ASSERT_EQ(readAll(*r), data);
        CacheMetaData* e = dynamic_cast<ResAcCached2*>(r.get())->entry();
        ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    }
    // A factory clock an hour back makes every closed entry old enough for the next pass.
    f->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() - 3600 * 1000000000LL));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread waker([&] {
        while (!stop)
            f->cacheManager()->wake();
    });
    auto user = [&] {
        for (int i = 0; i < 1500 && wrong == 0; ++i) {
            ResAcPtr r = openCached(*f, url);
            if (!r || !r->get(ResAc::GET_DEFAULT) || readAll(*r) != data)
                ++wrong;
        }
    };
    std::thread a(user), b(user);
    a.join();
    b.join();
    stop = true;
    waker.join();
    EXPECT_EQ(wrong, 0);
}

class CacheKillTest : public CacheManager2Test, public ::testing::WithParamInterface<DownloadType> {};

TEST_P(CacheKillTest, aPlayerKilledMidDownloadRestartsWithAConsistentCacheAndTheFullBytes)
{
    std::string data = patternData(24 * kChunk + 4321, 11);
    std::string url = put("slow/kill.mp4", data);
    // The killed child must not be the one that makes the process's scratch folder.
    resac::initialDirectory();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child plays the file slowly through the cache until it is killed.
        alarm(60);
        auto f = makeFactory();
        ResAcPtr r = openCached(*f, url, GetParam());
        if (r->get(ResAc::GET_DEFAULT))
            readAll(*r);
        _exit(0);
    }
    bool midway = eventually(
        [&] {
            auto files = chunkFiles(dir.path() + "/cache");
            uintmax_t total = 0;
            for (auto& p : files) {
                std::error_code ec;
                total += fs::file_size(p, ec);
            }
            return total > 6 * static_cast<uintmax_t>(kChunk);
        },
        30);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(midway);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sql("SELECT value FROM info WHERE property='cleanstate'"), "0\n") << "a killed run stopped uncleanly";

    auto f = makeFactory();
    ResAcPtr r = openCached(*f, url, GetParam());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    std::string got = readAll(*r);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    r.reset();
    f.reset();
    // What the index says matches the files: one version, chunks of the configured size.
    std::string row = sql("SELECT version, length, partial FROM cache");
    EXPECT_EQ(row.substr(row.find('|')), "|" + std::to_string(data.size()) + "|" + (GetParam() == 1 ? "1" : "0") + "\n");
    int64_t total = 0;
    for (auto& p : chunkFiles(dir.path() + "/cache")) {
        int64_t size = static_cast<int64_t>(fs::file_size(p));
        if (GetParam() == 1) {
            EXPECT_TRUE(size == kChunk || size == static_cast<int64_t>(data.size() % kChunk)) << p << " " << size;
        }
        total += size;
    }
    EXPECT_EQ(total, static_cast<int64_t>(data.size()));
}

INSTANTIATE_TEST_SUITE_P(WholeAndRanged, CacheKillTest, ::testing::Values(0, 1));

namespace {

// A blocking request on the download pool, as a document's data request or a cache download
// runs there; it keeps what ended it.
class BlockingRequestJob : public QOVJob {
public:
    BlockingRequestJob(ResourceFactory& factory, std::string url) : m_factory(factory), m_url(std::move(url)) {}
    void run() override
    {
        try {
            m_factory.newHttpRequest(URI::fromString(m_url), URI(), -1)->send();
        } catch (const QOVError& e) {
            code = e.code();
        }
    }
    std::atomic<int> code{-1};

private:
    ResourceFactory& m_factory;
    std::string m_url;
};

} // namespace

// A server that takes the request and never answers must not hold the factory's close (the
// player's stop) for the transfer's time limits: the running transfer is given up.
TEST(CacheManager2Close, aTransferToAServerThatNeverAnswersEndsWhenTheFactoryCloses)
{
    ScratchDir dir;
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/feed.json";

    ResourceFactoryConfig cfg = qovtest::cacheConfig(dir.path(), kChunk);
    // Limits far beyond the test's time-out: only the close can end the transfer.
    cfg.lowSpeedTime = 100000;
    cfg.connectTimeout = 100000;
    cfg.transferTimeout = 100000;
    auto factory = std::make_unique<ResourceFactory>(&cfg, "test");
    ASSERT_NE(factory->cacheManager(), nullptr);
    BlockingRequestJob job(*factory, url);
    ASSERT_TRUE(factory->cacheManager()->downloadPool()->queue(&job, QOVThread::Normal, 0));

    // The request has reached the server: the transfer is under way.
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        request.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(request.rfind("GET /feed.json ", 0), 0u) << request;

    factory.reset(); // joins the pool: returns only once the job has ended
    EXPECT_EQ(job.code.load(), QOVError::CANCELED);
    close(peer);
    close(listener);
}

namespace {

// A job of the download pool that opens cached resources until the factory closes, as a
// document's data requests do on the same pool: `fetch` jobs read a stored resource, the others
// open a new one each time (an entry and its download made while the factory drops).
class OpeningJob : public QOVJob {
public:
    OpeningJob(ResourceFactory& factory, std::string url, bool fetch)
        : m_factory(factory), m_url(std::move(url)), m_bFetch(fetch)
    {
    }
    void run() override
    {
        for (int i = 0; !m_factory.closing(); ++i) {
            try {
                ResAcPtr r = openCached(m_factory, m_bFetch ? m_url : m_url + "?n=" + std::to_string(i));
                ++opened;
                if (m_bFetch && r->get(ResAc::GET_DEFAULT))
                    readAll(*r);
            } catch (const std::exception&) {
            }
        }
        ended = true;
    }
    std::atomic<int> opened{0};
    std::atomic<bool> ended{false};

private:
    ResourceFactory& m_factory;
    std::string m_url;
    bool m_bFetch;
};

} // namespace

// Every worker of the download pool opens cached resources when the factory is dropped (a
// player's stop with requests in flight): the drop ends and joins them before it releases the
// cache manager they use, so no job reads the factory's cache while it goes (the thread
// sanitizer saw the manager's pointer reset under a running job).
TEST_F(CacheManager2Test, jobsOpeningCachedResourcesWhenTheFactoryIsDroppedEndBeforeItsCacheGoes)
{
    std::string data = qovtest::patternData(3000, 6);
    std::string stored = put("stored.txt", data);
    std::string fresh = put("fresh.txt", data);
    auto f = makeFactory();
    {
        ResAcPtr r = openCached(*f, stored);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        ASSERT_EQ(readAll(*r), data);
        CacheMetaData* e = dynamic_cast<ResAcCached2*>(r.get())->entry();
        ASSERT_TRUE(eventually([&] { return !e->checkQueued(); }, 20));
    }
    QOVThreadPool* pool = f->cacheManager()->downloadPool();
    std::vector<std::unique_ptr<OpeningJob>> jobs;
    for (size_t i = 0; i < pool->workerCount(); ++i) {
        jobs.push_back(std::make_unique<OpeningJob>(*f, i % 2 ? fresh : stored, i % 2 == 0));
        ASSERT_TRUE(pool->queue(jobs.back().get(), QOVThread::Normal, 0));
    }
    ASSERT_TRUE(eventually(
        [&] {
            for (auto& j : jobs)
                if (j->opened == 0)
                    return false;
            return true;
        },
        20));
    f.reset();
    for (auto& j : jobs)
        EXPECT_TRUE(j->ended) << "a job still ran when the factory was gone";
}

namespace {
// Bytes that SQLite cannot take for a database, written over or in place of `file`.
void noise(const std::string& file, off_t at, size_t bytes)
{
    ASSERT_TRUE(qovtest::writeNoise(file, at, bytes)) << file;
}
}  // namespace

// An index that cannot be read (overwritten, cut short, pages damaged, a folder in its place) is
// set aside at the start and a new one made: the cache works again in that run, and the next
// start finds what it stored. An empty file is an empty index.
TEST_F(CacheManager2Test, anUnreadableIndexIsSetAsideAndTheCacheWorksAgain)
{
    const std::string db = dir.path() + "/cache/cache.db";
    const struct {
        const char* name;
        void (*damage)(const std::string& db);
        bool setAside;
    } cases[] = {
        {"random bytes", [](const std::string& f) { fs::remove_all(f); noise(f, 0, 65536); }, true},
        {"truncated", [](const std::string& f) { fs::resize_file(f, 4096 + 512); }, true},
        {"pages damaged", [](const std::string& f) { noise(f, 4096, 4096); }, true},
        {"empty file", [](const std::string& f) { fs::remove_all(f); std::ofstream(f).flush(); }, false},
        {"a folder in its place", [](const std::string& f) { fs::remove_all(f); fs::create_directories(f + "/x"); },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that stores a few entries, so that the index has pages past its first.
        {
            auto f = makeFactory();
            for (int i = 0; i < 40; ++i) {
                ResAcPtr r = openCached(*f, put("fill" + std::to_string(n) + "-" + std::to_string(i) + ".txt",
                                                patternData(100 + i, i) + std::string(300, 'x')));
                ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
                readAll(*r);
            }
        }
        ASSERT_TRUE(fs::exists(db));
        fs::remove_all(db + ".unreadable");
        c.damage(db);
        const std::string data = patternData(5000, 7 + n);
        const std::string url = put("after" + std::to_string(n++) + ".txt", data);
        {
            auto f = makeFactory();
            ResAcPtr r = openCached(*f, url);
            EXPECT_EQ(r->type(), ResAc::TYPE_CACHED) << "the cache works in the run that rebuilt its index";
            ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
        }
        EXPECT_EQ(fs::exists(db + ".unreadable"), c.setAside);
        EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM cache WHERE name = '" + url + "'"), "1\n");
        // The next start opens it as it is and serves what it stored.
        auto f = makeFactory();
        ResAcPtr r = openCached(*f, url);
        EXPECT_EQ(r->type(), ResAc::TYPE_CACHED);
        r.reset();
        f.reset();
        EXPECT_FALSE(fs::exists(db + ".unreadable") && !c.setAside);
    }
}

// A cache folder that stops taking writes while the cache works (every file and folder in it
// immutable): the player goes on, resources that are not whole on disk come from the network,
// what is whole on disk is still served, and once the folder can be written again the cache
// stores again. The index's WAL index lives in the manager's heap: nothing faults.
TEST_F(CacheManager2Test, aCacheFolderThatStopsTakingWritesLeavesResourcesToTheNetworkUntilItWorks)
{
    auto f = makeFactory();
    const std::string stored = patternData(3000, 1);
    const std::string storedUrl = put("stored.txt", stored);
    {
        ResAcPtr r = openCached(*f, storedUrl);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), stored);
    }
    const std::string cache = dir.path() + "/cache";
    const qovtest::ImmutableFolder immutable{cache};
    if (!immutable.make())
        GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
    for (int i = 0; i < 20; ++i) {
        const std::string data = patternData(2000 + i, 20 + i);
        ResAcPtr r = openCached(*f, put("during" + std::to_string(i) + ".txt", data));
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "") << i;
    }
    EXPECT_TRUE(f->cacheManager()->storageFailed());
    {
        ResAcPtr r = openCached(*f, storedUrl);
        EXPECT_EQ(r->type(), ResAc::TYPE_CACHED) << "what is whole on disk is still served";
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), stored);
    }
    ASSERT_TRUE(immutable.undo());
    ASSERT_TRUE(eventually([&] { return !f->cacheManager()->storageFailed(); }, 30));
    const std::string after = patternData(4000, 3);
    const std::string afterUrl = put("after.txt", after);
    {
        ResAcPtr r = openCached(*f, afterUrl);
        EXPECT_EQ(r->type(), ResAc::TYPE_CACHED);
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*r), after);
    }
    f.reset();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM cache WHERE name = '" + afterUrl + "'"), "1\n");
}

// A resource first asked for while the cache folder takes no writes is played from the network
// by a cached accessor, one entry however many open it; once the folder works again its next get
// stores it, under one index row, whether it is asked for by an accessor held across the fault
// or by one opened after it.
TEST_F(CacheManager2Test, aResourceFirstAskedForWhileTheStorageFailsIsStoredOnceItWorks)
{
    const std::string cache = dir.path() + "/cache";
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "asked again by an accessor held across the fault" : "asked again by a new accessor");
        auto f = makeFactory();
        const qovtest::ImmutableFolder immutable{cache};
        if (!immutable.make())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        const std::string data = patternData(5000, held ? 7 : 8);
        const std::string url = put(held ? "held.txt" : "new.txt", data);
        ResAcPtr first = openCached(*f, url);
        ResAcPtr second = openCached(*f, url);
        for (ResAcPtr* r : {&first, &second}) {
            ASSERT_TRUE((*r)->get(ResAc::GET_DEFAULT));
            EXPECT_EQ(qovtest::firstDifference(readAll(**r), data), "");
            EXPECT_EQ((*r)->type(), ResAc::TYPE_CACHED) << "played from the network by the cache's accessor";
        }
        EXPECT_TRUE(f->cacheManager()->storageFailed());
        ASSERT_TRUE(immutable.undo());
        ASSERT_TRUE(eventually([&] { return !f->cacheManager()->storageFailed(); }, 30));
        if (!held) {
            first.reset();
            second.reset();
            first = openCached(*f, url);
        }
        ASSERT_TRUE(first->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(qovtest::firstDifference(readAll(*first), data), "");
        EXPECT_TRUE(eventually([&] { return storedWhole(cache, data); }, 30)) << "stored once the storage works";
        first.reset();
        second.reset();
        f.reset();
        EXPECT_EQ(sql("SELECT COUNT(*), MAX(length) FROM cache WHERE name = '" + url + "'"),
                  "1|" + std::to_string(data.size()) + "\n");
    }
}

// Read whole and closed while the storage fails, such a resource is not asked for again within
// its freshness; once the storage works its reader is told it changed, and the get that follows
// stores it (its own freshness alone would have kept it off the disk until it was up).
TEST_F(CacheManager2Test, aStreamReadWhileTheStorageFailedIsToldAsChangedOnceItWorks)
{
    const std::string cache = dir.path() + "/cache";
    auto f = makeFactory();
    const qovtest::ImmutableFolder immutable{cache};
    if (!immutable.make())
        GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
    const std::string data = patternData(5000, 9);
    const std::string url = put("closed.txt", data);
    ResAcPtr r = openCached(*f, url);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    r->close();
    EXPECT_TRUE(f->cacheManager()->storageFailed());
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "asked again within its freshness";
    ASSERT_TRUE(immutable.undo());
    ASSERT_TRUE(eventually([&] { return !f->cacheManager()->storageFailed(); }, 30));
    EXPECT_TRUE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "not told once the cache can take it";
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(qovtest::firstDifference(readAll(*r), data), "");
    r->close();
    EXPECT_TRUE(eventually([&] { return storedWhole(cache, data); }, 30)) << "not stored once the storage works";
    r.reset();
    f.reset();
    EXPECT_EQ(sql("SELECT COUNT(*), MAX(length) FROM cache WHERE name = '" + url + "'"),
              "1|" + std::to_string(data.size()) + "\n");
}
