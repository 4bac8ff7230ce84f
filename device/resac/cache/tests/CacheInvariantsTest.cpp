// The rules of the one path that decides what the cache serves and when it asks the server
// again, tried against an origin that answers as web servers do (validators, "304", Cache-
// Control) and fails on demand: a success resets the error schedule, a read during a refetch
// gets the stored copy, a "304" keeps the stored freshness, a wall clock that went back does not
// keep content fresh, and an index that cannot be written deletes nothing and serves what it
// holds.
#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/CacheReader.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/cache/tests/CacheMetaDataTestLock.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/SQLite3DB.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using qovtest::openCached;
using qovtest::readAll;

namespace {

constexpr int64_t kSecond = 1000000000LL; // ns
constexpr int64_t kMinCaching = 10000000; // µs: the shortest caching time, also the first error's

class Origin : public qovtest::PythonPeer {
public:
    Origin() : PythonPeer(std::string(QOV_SOURCE_DIR) + "/device/resac/cache/tests/data/origin-server.py", "origin") {}

    // One plain GET on loopback; the body of the answer.
    std::string get(const std::string& pathAndQuery) const
    {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string out;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::string req = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (::send(s, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
                char buf[4096];
                ssize_t n;
                while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
                    out.append(buf, static_cast<size_t>(n));
            }
        }
        ::close(s);
        size_t body = out.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : out.substr(body + 4);
    }
    static std::string escaped(const std::string& s)
    {
        std::string r;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
                r += static_cast<char>(c);
            else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                r += b;
            }
        }
        return r;
    }
    void put(const std::string& name, const std::string& body, const std::string& more = "")
    {
        ASSERT_EQ(get("/control/put?name=" + name + "&body=" + escaped(body) + more), "ok");
    }
    void fault(const std::string& mode) { ASSERT_EQ(get("/control/fault?mode=" + mode), "ok"); }
    int count(const std::string& name) const { return std::atoi(get("/control/count?name=" + name).c_str()); }
};

    // A copy of `r`'s stream read on another thread (a medium's open off the frame loop): its fetch
    // and its first `upTo` bytes; what it met is left in `failure` (a body that ends short too).
    static ResAcPtr readCopy(const ResAcPtr& r, size_t upTo, std::exception_ptr& failure)
    {
        ResAcPtr copy = r->networkCopy();
        if (!copy)
            return nullptr;
        std::thread reader([&] {
            try {
                copy->get(ResAc::GET_DEFAULT);
                std::string got(upTo, '\0');
                size_t n = 0;
                while (n < upTo) {
                    const size_t k = copy->read(got.data() + n, upTo - n, true);
                    if (k == 0)
                        throw std::runtime_error("ended short");
                    n += k;
                }
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
        });
        reader.join();
        return copy;
    }

class CacheInvariantsTest : public ::testing::Test {
protected:
    // minSize: the cache's minimum size, below which the floor does not hold (0: from the first byte on).
    // scratch: the folder of the cache and its temporary files (the test's own when empty).
    // floorRateTime: µs over which a body must keep up the floor rate (0: the default).
    std::unique_ptr<ResourceFactory> makeFactory(bool passes = false, float minFreeSpace = -1, int64_t minSize = 0,
                                                 const std::string& scratch = {}, int64_t floorRateTime = 0)
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(scratch.empty() ? dir.path() : scratch, 1048576);
        if (floorRateTime > 0)
            cfg.floorRateTime = floorRateTime;
        if (minFreeSpace >= 0) {
            cfg.minFreeSpace = minFreeSpace;
            cfg.minFreeSpaceBytes = minSize;
        }
        // The gets alone ask the server: the manager's pass reads the system clock, which this
        // factory's clock leaves behind, and would see each check as taken by a clock that went
        // back since (as in a player whose wall clock stepped back).
        if (!passes)
            cfg.checkPeriod = 3600000000LL;
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        // The pass at the start is over before the test asks: begun by it, a check of a stored
        // copy that is due leaves the test's get the stored copy (a read during a refetch).
        for (int i = 0; i < 2000 && !passes && f->cacheManager() && f->cacheManager()->passes() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return f;
    }
    // `body` served as `name` (`more`: its answer's query) and a factory whose floor keeps every
    // download out (its cache in `scratch`), at time 0: `f` is set, the accessor is returned.
    ResAcPtr atTheFloor(const std::string& name, const std::string& body, const std::string& more,
                        const std::string& scratch, std::unique_ptr<ResourceFactory>& f, DownloadType download = 0)
    {
        origin.fault("ok");
        origin.put(name, body, more);
        f = makeFactory(false, 1.0f, 0, scratch);
        clockAt(*f, 0);
        return openCached(*f, origin.url("/" + name), download);
    }
    // A 6000-byte clip served as `name` (its bytes letters, as a query's value carries them) at the
    // floor (atTheFloor): `body` and `f` are set, the clip's accessor is returned.
    ResAcPtr clipAtTheFloor(const std::string& name, unsigned seed, const std::string& scratch, std::string& body,
                            std::unique_ptr<ResourceFactory>& f)
    {
        body = qovtest::patternData(6000, seed);
        for (char& c : body)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        return atTheFloor(name, body, "&cc=max-age%3D20&ct=video%2Fmp4", scratch, f, true);
    }
    // The storage failing from the start: the cache folder below `scratch` immutable, a factory
    // with passes over it, and `url` fetched once (its body "first version"). Its members go in
    // that order: the folder is writable again last.
    struct FailingStorage {
        std::unique_ptr<qovtest::ImmutableFolder> immutable;
        std::unique_ptr<ResourceFactory> f;
        ResAcPtr held;
    };
    // Skips the test where chattr +i does not work here (IsSkipped).
    void fetchedWhileTheStorageFails(const std::string& scratch, const std::string& url, FailingStorage& s)
    {
        const std::string cache = scratch + "/cache";
        fs::create_directories(cache);
        s.immutable = std::make_unique<qovtest::ImmutableFolder>(qovtest::ImmutableFolder{cache});
        if (!s.immutable->make())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        s.f = makeFactory(true, -1, 0, scratch);
        s.held = openCached(*s.f, url);
        ASSERT_EQ(fetch(*s.held), "first version");
        ASSERT_TRUE(s.f->cacheManager()->storageFailed());
    }
    // The chunk files below `cache` (named "<row id>_<version>_...").
    static int storedFiles(const std::string& cache)
    {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(cache))
            n += e.is_regular_file() && e.path().filename().string().find('_') != std::string::npos;
        return n;
    }
    // The factory's clock `s` seconds from the true time: what a step of the wall clock gives.
    void clockAt(ResourceFactory& f, int64_t s) const
    {
        f.setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + s * kSecond + passed));
    }
    // `s` seconds pass without the test waiting for them: on the wall clock and on the steady one,
    // which a step of the wall clock leaves alone.
    void pass(ResourceFactory& f, int64_t s)
    {
        passed += s * kSecond;
        CacheMetaData::ms_iSteadyShiftNs += s * kSecond;
        f.setTime(svg::UTCClockValue(f.getTime().count() + s * kSecond));
    }
    // ns this test let pass. The test's own: the origin dates its answers by the true clock, so
    // time an earlier test of the process let pass would make every answer that much old.
    int64_t passed = 0;
    // A get as its reader makes it: one that answers "not yet" is made again once a look says
    // changed (the looks a frame apart, for at most 5 s). Its last answer.
    static bool getWaiting(ResAc& r, ResAc::GetType type)
    {
        if (r.get(type))
            return true;
        for (int i = 0; i < 500 && !r.hasChanged(type, 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return r.get(type);
    }
    // A get as a document or a picture makes it, and what it then reads.
    static std::string fetch(ResAc& r, ResAc::GetType type = ResAc::GET_DEFAULT)
    {
        if (!r.get(type))
            return "(nothing)";
        std::string got = readAll(r);
        r.close();
        settle(r);
        return got;
    }
    // Until the download job the get started has ended: the next step is then a check of its
    // own, not one refused because a job still runs (as when a player asks seconds later).
    static void settle(ResAc& r)
    {
        auto* cached = dynamic_cast<ResAcCached2*>(&r);
        if (cached == nullptr)
            return;
        for (int i = 0; i < 2000 && cached->entry()->checkQueued(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Until the storage works again (its probe comes every 5 s): whether it does.
    static bool storageWorks(ResourceFactory& f)
    {
        for (int i = 0; i < 400 && f.cacheManager()->storageFailed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !f.cacheManager()->storageFailed();
    }
    // Until `entry` holds no body in memory and runs no job: whether what it held was stored.
    static bool heldStored(CacheMetaData& entry)
    {
        for (int i = 0; i < 400; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CacheMetaDataTestLock lock(entry);
            if (entry.m_pUnstored == nullptr && !entry.m_pReader)
                return true;
        }
        return false;
    }

    ScratchDir dir;
    Origin origin;
};

// Capabilities of the calling thread: without CAP_DAC_OVERRIDE a root test is refused files as
// the player is. The threads it starts meanwhile inherit the set.
class WithoutOverride {
public:
    WithoutOverride()
    {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &h, m_saved) != 0)
            return;
        __user_cap_data_struct d[2] = {m_saved[0], m_saved[1]};
        d[0].effective &= ~(1u << CAP_DAC_OVERRIDE) & ~(1u << CAP_DAC_READ_SEARCH);
        m_ok = ::syscall(SYS_capset, &h, d) == 0;
    }
    ~WithoutOverride()
    {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_ok)
            ::syscall(SYS_capset, &h, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

// A folder on a tmpfs of 8 MiB of its own, in a mount namespace of this process's main thread
// (root only); unmounted when it goes.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& folder) : m_folder(folder)
    {
        fs::create_directories(folder);
        m_isolated = geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        m_mounted = m_isolated && ::mount("cachetest", folder.c_str(), "tmpfs", 0, "size=8m") == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool isolated() const { return m_isolated; }
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_isolated = false, m_mounted = false;
};

// Kinds of resource a rule is tried with: a body stored as one file, and a clip's (fetched as a
// clip is, in chunks).
struct Kind {
    const char* kind;
    const char* type; // its Content-Type
    DownloadType download;
};
const Kind kDocumentAndClip[] = {{"document", "text/plain", 0}, {"clip", "video/mp4", 1}};

} // namespace

// A cache at its free-space floor from the start plays what is not whole from the network, by
// its own accessor: a first download cut there (told as a change) fails for its error time,
// and is asked again once that is up (a looping clip's player keeps the accessor and asks it),
// then read whole; nothing of it is stored. Before, a plain network accessor was handed out,
// which nobody asked again.
TEST_F(CacheInvariantsTest, aFirstDownloadCutAtTheFloorIsAskedAgainOnTheErrorSchedule)
{
    for (const Kind& k : kDocumentAndClip) {
        SCOPED_TRACE(k.kind);
        const std::string name = std::string("floorcut-") + k.kind;
        const std::string scratch = dir.file(name);
        std::string body = qovtest::patternData(6000, 7);
        for (char& c : body)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26); // as a query's value
        const ResAc::GetType type = k.download ? ResAc::GET_BACKGROUND : ResAc::GET_DEFAULT;
        origin.fault("ok");
        origin.put(name, body, std::string("&cc=max-age%3D20&ct=") + Origin::escaped(k.type));
        auto f = makeFactory(false, 1.0f, 0, scratch);
        clockAt(*f, 0);
        ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
        ASSERT_EQ(r->type(), ResAc::TYPE_CACHED) << "an accessor that asks again";
        auto read = [&]() -> std::string {
            try {
                if (!r->get(type))
                    return "(nothing)";
                std::string got = readAll(*r);
                const bool cut = r->hasChanged(type, 0);
                r->close();
                return cut ? "(cut)" : got;
            } catch (const std::exception&) {
                return "(failed)";
            }
        };
        origin.fault("cut");
        const std::string cut = read(); // a clip's reader meets the cut, a document's get
        EXPECT_TRUE(cut == "(cut)" || cut == "(failed)") << qovtest::firstDifference(cut, body);
        origin.fault("ok");
        EXPECT_EQ(read(), "(failed)") << "within its error time";
        EXPECT_FALSE(r->hasChanged(type, 0)) << "not asked before its error time is up";
        EXPECT_EQ(origin.count(name), 1);
        pass(*f, 11); // the first error caching time is 10 s
        EXPECT_TRUE(r->hasChanged(type, 0)) << "asked again once it is up";
        EXPECT_TRUE(read() == body) << "whole";
        EXPECT_EQ(origin.count(name), 2);
        // Read forward only from the network: its first bytes looked at and gone back to (as a
        // medium's signature is read), it reads from its start again.
        ASSERT_TRUE(r->get(type));
        char head[64];
        ASSERT_EQ(r->read(head, sizeof head, false), sizeof head);
        EXPECT_EQ(r->seek(0, Resource::FROM_START), 0);
        EXPECT_TRUE(readAll(*r) == body) << "read again from its start";
        r->close();
        EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
    }
}

// A get that wants the whole version (a document's open, a picture's, a feed's) of what the floor
// keeps out never waits on the server: it says "not yet" at once while the server has not begun
// its answer, looks say "changed" once the body is whole in memory (or has failed), and the get
// then serves it without asking again. A body cut on its way is one failure, repeated without a
// request until its retry. Before, the get waited for the server's headers on the asker's thread
// (a document's bounded open waited 30 s; a player showed no frame). The body served is all
// here (wholeHere): the open reads its digest off it rather than off a second accessor.
TEST_F(CacheInvariantsTest, aWholeGetAtTheFloorNeverWaitsOnTheServer)
{
    const struct {
        const char* answer;
        bool cut;
    } answers[] = {{"ok", false}, {"cut", true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.answer);
        const std::string name = std::string("floorwhole-") + a.answer;
        const std::string scratch = dir.file(name);
        const std::string body = "<svg xmlns='http://www.w3.org/2000/svg'/>" + std::string(5000, 'x');
        // The whole answer is held until the mode changes; a cut one comes at once.
        origin.fault(a.cut ? "cut" : "holdhead");
        origin.put(name, body, "&cc=max-age%3D20&ct=image%2Fsvg%2Bxml");
        auto f = makeFactory(false, 1.0f, 0, scratch);
        clockAt(*f, 0);
        ResAcPtr r = openCached(*f, origin.url("/" + name));
        ASSERT_EQ(r->type(), ResAc::TYPE_CACHED);
        EXPECT_FALSE(r->get(ResAc::GET_WHOLE)) << "served before the fetch ended";
        for (int i = 0; i < 200 && origin.count(name) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(origin.count(name), 1) << "the fetch did not start";
        if (!a.cut) {
            EXPECT_FALSE(r->hasChanged(ResAc::GET_WHOLE, 0)) << "the server has not answered";
            EXPECT_FALSE(r->get(ResAc::GET_WHOLE)) << "a get meanwhile waits for nothing and asks nothing";
            origin.fault("ok");
        }
        bool told = false;
        for (int i = 0; i < 1000 && !told; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            told = r->hasChanged(ResAc::GET_WHOLE, 0);
        }
        ASSERT_TRUE(told) << "what came is never told";
        if (!a.cut) {
            ASSERT_TRUE(r->get(ResAc::GET_WHOLE));
            EXPECT_TRUE(r->wholeHere()) << "its reads wait on nothing, and a look at its bytes asks nothing";
            EXPECT_TRUE(readAll(*r) == body);
            r->close();
            ASSERT_TRUE(r->get(ResAc::GET_WHOLE));
            EXPECT_TRUE(readAll(*r) == body) << "read again from memory";
            r->close();
        } else {
            EXPECT_THROW(r->get(ResAc::GET_WHOLE), std::exception);
            EXPECT_THROW(r->get(ResAc::GET_WHOLE), std::exception) << "the failure stands until its retry";
        }
        EXPECT_EQ(origin.count(name), 1) << "asked again";
        EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
    }
}

// A whole get of what the floor keeps out, left to a copy of its stream that another thread read
// whole and held (a medium's body read off the frame loop, then adopted): the next whole get
// serves that body from memory at once, asking nothing. Before, it let the body go and answered
// "not yet" while it fetched it again, and a nested document was parsed from nothing.
TEST_F(CacheInvariantsTest, aBodyACopyReadWholeAtTheFloorIsServedByTheNextWholeGet)
{
    const std::string name = "floorcopied";
    const std::string scratch = dir.file(name);
    const std::string body = "<svg xmlns='http://www.w3.org/2000/svg'/>" + std::string(3000, 'c');
    std::unique_ptr<ResourceFactory> f;
    ResAcPtr r = atTheFloor(name, body, "&cc=max-age%3D20&ct=image%2Fsvg%2Bxml", scratch, f);
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_WHOLE)) << "a get left to a copy asks nothing";
    ResAcPtr copy = r->networkCopy();
    ASSERT_NE(copy, nullptr);
    std::thread worker([&] {
        if (!copy->get(ResAc::GET_WHOLE))
            return;
        auto held = std::make_shared<std::vector<uint8_t>>();
        uint8_t buffer[4096];
        for (size_t n; (n = copy->read(buffer, sizeof buffer, true)) > 0;)
            held->insert(held->end(), buffer, buffer + n);
        copy->holdBody(std::move(held));
    });
    worker.join();
    ASSERT_TRUE(copy->wholeHere());
    ASSERT_TRUE(r->adoptNetworkCopy(copy, nullptr));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(r->get(ResAc::GET_WHOLE)) << "the body that came is not served";
        EXPECT_TRUE(readAll(*r) == body);
        r->close();
    }
    EXPECT_EQ(origin.count(name), 1) << "asked again";
}

// A check of the cache's own (its manager's, once the entry is due) of what the floor keeps out
// holds what the server answers in memory. For a reader that a whole get served from its stream,
// that is a change only when its bytes differ from what it got: the same bytes leave its looks
// quiet (its document is not opened again), other bytes are told and served by its next get.
// Before, any body held in memory was told as a change.
TEST_F(CacheInvariantsTest, aCheckOfTheCachesOwnAtTheFloorIsAChangeForAWholeGetsReaderOnlyWithOtherBytes)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "other bytes" : "the same bytes");
        const std::string name = std::string("floorheld-") + (changed ? "other" : "same");
        const std::string scratch = dir.file(name);
        const std::string body = "<svg xmlns='http://www.w3.org/2000/svg'/>" + std::string(3000, 'a');
        const std::string other = "<svg xmlns='http://www.w3.org/2000/svg'/>" + std::string(3000, 'b');
        std::unique_ptr<ResourceFactory> f;
        ResAcPtr r = atTheFloor(name, body, "&cc=max-age%3D20&ct=image%2Fsvg%2Bxml", scratch, f);
        ASSERT_TRUE(getWaiting(*r, ResAc::GET_WHOLE));
        EXPECT_TRUE(readAll(*r) == body);
        r->close();
        if (changed)
            origin.put(name, other, "&cc=max-age%3D20&ct=image%2Fsvg%2Bxml");
        pass(*f, 21); // max-age 20
        CacheMetaData* entry = dynamic_cast<ResAcCached2&>(*r).entry();
        ASSERT_TRUE(f->cacheManager()->forceCheckFile(entry, f->getTime(), nullptr)) << "no check of its own";
        bool held = false;
        for (int i = 0; i < 1000 && !held; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            CacheMetaDataTestLock lock(*entry);
            held = entry->m_pUnstored != nullptr && !entry->m_pReader;
        }
        ASSERT_TRUE(held) << "what the check brought is not held in memory";
        ASSERT_EQ(origin.count(name), 2);
        if (!changed) {
            for (int i = 0; i < 20; ++i)
                EXPECT_FALSE(r->hasChanged(ResAc::GET_WHOLE, 0)) << "look " << i;
            EXPECT_EQ(origin.count(name), 2) << "asked again";
        } else {
            EXPECT_TRUE(r->hasChanged(ResAc::GET_WHOLE, 0));
            ASSERT_TRUE(r->get(ResAc::GET_WHOLE));
            EXPECT_TRUE(readAll(*r) == other);
            r->close();
        }
        EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
    }
}

// What the floor keeps out is played from the network, and once it was read whole its reader's
// looks say "changed" only when the entry's check falls due: the caching time the answer gave,
// counted from its request; after a cut the error schedule's, then the caching time again. Each
// kind as its reader reads it, a first body that came whole and one cut first. Before, a picture
// was asked again at every look once it had been cut (401 requests in the by-kind table's cell).
TEST_F(CacheInvariantsTest, aBodyPlayedFromTheNetworkAtTheFloorIsAskedAgainOnItsCheckSchedule)
{
    const struct {
        const char* kind;
        const char* type;
        DownloadType download;
        ResAc::GetType get;
    } kinds[] = {
        {"document", "image/svg+xml", 0, ResAc::GET_DEFAULT},
        {"picture", "image/png", 0, ResAc::GET_WHOLE},
        {"clip", "video/mp4", 1, ResAc::GET_BACKGROUND},
    };
    constexpr int kLooks = 50; // a second of a picture's looks at 50 frames a second
    int n = 0;
    for (const auto& k : kinds)
        for (const bool cutFirst : {false, true}) {
            SCOPED_TRACE(std::string(k.kind) + (cutFirst ? ", cut first" : ", whole first"));
            const std::string name = "floorlooks" + std::to_string(n++);
            const std::string scratch = dir.file(name);
            std::string body = qovtest::patternData(6000, 11);
            for (char& c : body)
                c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26); // as a query's value
            origin.fault("ok");
            origin.put(name, body, std::string("&cc=max-age%3D20&ct=") + Origin::escaped(k.type));
            auto f = makeFactory(false, 1.0f, 0, scratch);
            clockAt(*f, 0);
            ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
            ASSERT_EQ(r->type(), ResAc::TYPE_CACHED);
            auto read = [&]() -> std::string {
                try {
                    if (!getWaiting(*r, k.get))
                        return "(nothing)";
                    std::string got = readAll(*r);
                    r->close();
                    return got;
                } catch (const std::exception&) {
                    return "(failed)";
                }
            };
            // The reader's looks, each "changed" followed by its get and read: the requests they made.
            auto looks = [&] {
                const int before = origin.count(name);
                for (int i = 0; i < kLooks; ++i) {
                    if (r->hasChanged(k.get, 0)) {
                        EXPECT_TRUE(read() == body) << "look " << i;
                    }
                }
                return origin.count(name) - before;
            };
            // Due, a look hands the question to the stream's own check, which asks in the
            // background: looks go on a millisecond apart until that request came (at most 3 s),
            // then a second of looks more. All of them together ask once.
            auto dueLooks = [&] {
                const int before = origin.count(name);
                for (int i = 0; i < 3000 && origin.count(name) == before; ++i) {
                    if (r->hasChanged(k.get, 0)) {
                        EXPECT_TRUE(read() == body) << "due look " << i;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const int asked = origin.count(name) - before;
                return asked + looks();
            };
            int asked = 1;
            if (cutFirst) {
                origin.fault("cut");
                EXPECT_NE(read(), body);
                origin.fault("ok");
                EXPECT_EQ(looks(), 0) << "within its error time";
                pass(*f, 11); // the first error caching time is 10 s
                ++asked;
                EXPECT_TRUE(r->hasChanged(k.get, 0)) << "the retry is due";
            }
            EXPECT_TRUE(read() == body);
            EXPECT_EQ(origin.count(name), asked);
            EXPECT_EQ(looks(), 0) << "fresh for its caching time";
            pass(*f, 21); // max-age 20
            EXPECT_EQ(dueLooks(), 1) << "due once its caching time is up, and fresh again";
            EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
        }
}

// A feed polled while its server answers "200" with "no-store" and a new body each time: every
// answer is stored and served, and the error schedule never moves (each check comes after the
// shortest caching time, not after 20, 40, ... s).
TEST_F(CacheInvariantsTest, aSuccessfulAnswerNeverStepsTheErrorSchedule)
{
    origin.put("now.txt", "tick 0", "&cc=no-store");
    auto f = makeFactory();
    clockAt(*f, 0);
    ResAcPtr r = openCached(*f, origin.url("/now.txt"));
    ASSERT_EQ(fetch(*r), "tick 0");
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        origin.put("now.txt", "tick " + std::to_string(i), "&cc=no-store");
        clockAt(*f, 11 * i); // just past the shortest caching time after the last answer
        EXPECT_EQ(fetch(*r), "tick " + std::to_string(i));
        EXPECT_FALSE(r->hasError());
        EXPECT_EQ(r->ownCachingTime(), kMinCaching) << "a success gives the answer's own caching time";
    }
    EXPECT_EQ(origin.count("now.txt"), 6);
}

// A "304" that sends only its ETag keeps the stored headers it leaves out: the entry stays on
// the freshness its "200" gave, not the 2 h of a resource without any.
TEST_F(CacheInvariantsTest, aNotModifiedWithoutHeadersKeepsTheStoredFreshness)
{
    const struct {
        const char* name;
        const char* more;
        int64_t caching; // µs after the "304"
    } cases[] = {
        {"max-age on the 200 only", "&cc=max-age%3D30&lm304=0", 30000000},
        {"no-store on the 200 only", "&cc=no-store&lm304=0", kMinCaching},
        {"the 304's own max-age", "&cc=max-age%3D30&cc304=max-age%3D40&lm304=0", 40000000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "kept" + std::to_string(n++) + ".txt";
        origin.put(name, "same body", c.more);
        auto f = makeFactory();
        clockAt(*f, 0);
        ResAcPtr r = openCached(*f, origin.url("/" + name));
        ASSERT_EQ(fetch(*r), "same body");
        for (int step = 1; step <= 2; ++step) {
            clockAt(*f, 3600 * step); // due whatever the freshness was
            EXPECT_EQ(fetch(*r), "same body");
            EXPECT_EQ(r->ownCachingTime(), c.caching);
        }
        EXPECT_EQ(origin.count(name), 3) << "the first answer and two revalidations";
    }
}

// Content that changed while its server failed: the revalidation's new body is cut, so the
// whole stored copy stays what is served (and what the next check asks with, so that a "304"
// cannot confirm the cut one); once the server answers whole, the new content comes.
TEST_F(CacheInvariantsTest, aChangeCutDuringAnOutageKeepsTheWholeCopyUntilTheNewOneIsWhole)
{
    const std::string big(20000, 'o');
    origin.put("pic.txt", "old " + big, "&cc=max-age%3D20");
    auto f = makeFactory();
    clockAt(*f, 0);
    ResAcPtr r = openCached(*f, origin.url("/pic.txt"));
    ASSERT_EQ(fetch(*r), "old " + big);
    origin.put("pic.txt", "new " + big, "&cc=max-age%3D20");
    origin.fault("cut");
    int64_t clock = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        clock += 400; // past the longest error caching time
        clockAt(*f, clock);
        std::string got;
        ASSERT_NO_THROW(got = fetch(*r));
        EXPECT_EQ(got.substr(0, 4), "old ");
        EXPECT_EQ(got.size(), big.size() + 4);
        std::string nowait;
        ASSERT_NO_THROW(nowait = fetch(*r, ResAc::GET_BACKGROUND));
        EXPECT_TRUE(nowait == "old " + big || nowait == "(nothing)") << nowait.substr(0, 40);
    }
    origin.fault("ok");
    clockAt(*f, clock + 400);
    std::string got = fetch(*r);
    EXPECT_EQ(got.substr(0, 4), "new ");
    EXPECT_EQ(got.size(), big.size() + 4);
    // The next start keeps what the index describes: the new copy, served offline.
    r.reset();
    f.reset();
    origin.fault("close");
    f = makeFactory();
    clockAt(*f, clock + 410);
    r = openCached(*f, origin.url("/pic.txt"));
    got = fetch(*r);
    EXPECT_EQ(got.substr(0, 4), "new ");
    EXPECT_EQ(got.size(), big.size() + 4);
}

// A clock that was a day ahead when the entry was checked by an earlier run, and is right at this
// start: the entry is due at once (a check time beyond now + its caching time), and the new
// content shows.
TEST_F(CacheInvariantsTest, aCheckTimeAheadOfTheClockFromAnEarlierRunIsDue)
{
    origin.put("ahead.txt", "before", "&cc=max-age%3D60");
    {
        auto f = makeFactory();
        clockAt(*f, 86400);
        ResAcPtr r = openCached(*f, origin.url("/ahead.txt"));
        ASSERT_EQ(fetch(*r), "before");
    }
    origin.put("ahead.txt", "after", "&cc=max-age%3D60");
    auto f = makeFactory();
    clockAt(*f, 0);
    ResAcPtr r = openCached(*f, origin.url("/ahead.txt"));
    EXPECT_EQ(fetch(*r), "after");
    // Fresh again from the new check on: within its caching time nothing is asked.
    pass(*f, 30);
    EXPECT_EQ(fetch(*r), "after");
    EXPECT_EQ(origin.count("ahead.txt"), 2);
}

// A player asks for its document before its first frame sets the factory's clock, after a start-up
// that took seconds on a busy machine: the answer is fresh for its caching time from when it
// came, not from the factory's construction (a check due that much early asked the document
// twice within a second of the start). The origin's Date has whole seconds: the answer may be
// dated up to one second before it came.
TEST_F(CacheInvariantsTest, aFirstAnswerBeforeTheFactorysClockIsSetIsFreshFromItsArrival)
{
    constexpr int64_t kCaching = 60 * kSecond;
    constexpr int64_t kDateResolution = kSecond;
    origin.put("start.svg", "<svg/>", "&cc=max-age%3D60");
    auto f = makeFactory();
    // The rest of the player's start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int64_t asked = svg::UTCClockValue::now().count();
    ResAcPtr r = openCached(*f, origin.url("/start.svg"));
    ASSERT_EQ(fetch(*r), "<svg/>");
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    ASSERT_NE(cached, nullptr);
    const int64_t due = cached->entry()->checkTime(svg::UTCClockValue::now()).count();
    EXPECT_GE(due, asked + kCaching - kDateResolution)
        << "due " << double(asked + kCaching - due) / kSecond << " s before its caching time from the answer";
    EXPECT_EQ(origin.count("start.svg"), 1);
}

// Steps of the wall clock while the player runs (a day ahead and back, an hour back, a step back
// shorter than the caching time, a step ahead): freshness is measured from the check on the
// steady clock, so the entry is fresh for its caching time from the check, and due after it,
// wherever the wall clock went. A step ahead may only make it due early.
TEST_F(CacheInvariantsTest, aStepOfTheWallClockDoesNotMoveFreshness)
{
    struct Case {
        int64_t before, after; // s of the wall clock from the true time at the check, and after it
        bool dueEarly;         // the step ahead makes the entry due before its caching time is over
    };
    const Case cases[] = {{86400, 0, false}, {0, -3600, false}, {0, -45, false}, {0, -5, false}, {0, 3600, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("wall clock " + std::to_string(c.before) + " s, then " + std::to_string(c.after) + " s");
        const std::string name = "step" + std::to_string(n++) + ".txt";
        origin.put(name, "before", "&cc=max-age%3D60");
        auto f = makeFactory();
        clockAt(*f, c.before);
        ResAcPtr r = openCached(*f, origin.url("/" + name));
        ASSERT_EQ(fetch(*r), "before");
        origin.put(name, "after", "&cc=max-age%3D60");
        clockAt(*f, c.after);
        pass(*f, 40);
        EXPECT_EQ(fetch(*r), c.dueEarly ? "after" : "before") << "40 s after the check";
        pass(*f, 30);
        EXPECT_EQ(fetch(*r), "after") << "70 s after the check, past its caching time";
        EXPECT_EQ(origin.count(name), 2);
    }
}

// An index that cannot be opened for writing at a start deletes no cached file: one line says
// the storage failed, no resource logs its own warning, no "works again" comes while it fails,
// and the next start that can write it serves what was stored, offline.
TEST_F(CacheInvariantsTest, anIndexThatCannotBeWrittenDeletesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give up the override capability for one thread";
    for (int i = 0; i < 3; ++i)
        origin.put("kept" + std::to_string(i) + ".txt", "body " + std::to_string(i), "&cc=max-age%3D3600");
    {
        auto f = makeFactory();
        for (int i = 0; i < 3; ++i) {
            ResAcPtr r = openCached(*f, origin.url("/kept" + std::to_string(i) + ".txt"));
            ASSERT_EQ(fetch(*r), "body " + std::to_string(i));
        }
    }
    const std::string db = dir.path() + "/cache/cache.db";
    auto files = [&] {
        int n = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.path() + "/cache"))
            n += e.is_regular_file() && e.path().filename().string()[0] != 'c';
        return n;
    };
    const int stored = files();
    ASSERT_EQ(stored, 3);
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    {
        StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
        WithoutOverride cap;
        ASSERT_TRUE(cap.ok());
        auto f = makeFactory(true); // passes every 50 ms, each looking whether the storage works
        for (int i = 0; i < 3; ++i) {
            ResAcPtr r = openCached(*f, origin.url("/kept" + std::to_string(i) + ".txt"));
            EXPECT_EQ(fetch(*r), "body " + std::to_string(i)) << "served meanwhile";
        }
        // The first look at the storage comes at once, the next ones kStorageProbeNs apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string all = log.all();
        EXPECT_EQ(all.find("Removing cache file"), std::string::npos) << all;
        EXPECT_EQ(all.find("Cache storage works again"), std::string::npos) << all;
        EXPECT_EQ(log.at("WARN").size(), 0u) << all;
        int failed = 0;
        for (const std::string& l : log.at("ERROR"))
            failed += l.find("Cache storage failed") != std::string::npos;
        EXPECT_EQ(failed, 1) << all;
    }
    EXPECT_EQ(files(), stored);
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    origin.fault("close");
    auto f = makeFactory();
    for (int i = 0; i < 3; ++i) {
        ResAcPtr r = openCached(*f, origin.url("/kept" + std::to_string(i) + ".txt"));
        EXPECT_EQ(fetch(*r), "body " + std::to_string(i)) << "offline, from what stayed";
    }
}

// An index that cannot be written at a start, the file alone or the whole cache folder
// read-only: it is read as it is, so that what is whole on disk is served with the server
// gone, a resource not stored comes from the network, nothing is removed and nothing is asked
// again meanwhile. Once it can be written, the storage probe opens it for writing: a new
// entry is stored and served by the next start, offline.
TEST_F(CacheInvariantsTest, anIndexThatCannotBeWrittenServesWhatIsWholeUntilItCan)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give up the override capability for one thread";
    const std::string cache = dir.path() + "/cache";
    // Every folder of the cache, the top one last.
    auto folders = [&] {
        std::vector<std::string> all;
        for (auto& e : fs::recursive_directory_iterator(cache))
            if (e.is_directory())
                all.push_back(e.path().string());
        all.push_back(cache);
        return all;
    };
    const struct {
        const char* name;
        bool folder; // the whole folder read-only; else the file cache.db alone
    } cases[] = {{"cache.db 0444", false}, {"every cache folder 0555", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(n++);
        auto name = [&](const std::string& what) { return what + tag + ".txt"; };
        origin.fault("ok");
        for (const char* s : {"kept", "new", "after"})
            origin.put(name(s), std::string("body of ") + s, "&cc=max-age%3D3600");
        {
            auto f = makeFactory();
            ResAcPtr r = openCached(*f, origin.url("/" + name("kept")));
            ASSERT_EQ(fetch(*r), "body of kept");
        }
        auto writable = [&](bool yes) {
            if (c.folder) {
                for (const std::string& d : folders())
                    ASSERT_EQ(::chmod(d.c_str(), yes ? 0755 : 0555), 0) << d;
            } else {
                ASSERT_EQ(::chmod((cache + "/cache.db").c_str(), yes ? 0644 : 0444), 0);
            }
        };
        auto files = [&] {
            int count = 0;
            for (auto& e : fs::recursive_directory_iterator(cache))
                count += e.is_regular_file() && e.path().filename().string().find('_') != std::string::npos;
            return count;
        };
        const int stored = files();
        ASSERT_GT(stored, 0);
        writable(false);
        {
            StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
            WithoutOverride cap;
            ASSERT_TRUE(cap.ok());
            auto f = makeFactory(true); // passes every 50 ms, each looking whether the storage works
            ASSERT_TRUE(f->cacheManager()->storageFailed());
            origin.fault("close");
            {
                ResAcPtr r = openCached(*f, origin.url("/" + name("kept")));
                EXPECT_EQ(fetch(*r), "body of kept") << "offline, from the read-only index";
            }
            origin.fault("ok");
            {
                ResAcPtr r = openCached(*f, origin.url("/" + name("new")));
                EXPECT_EQ(fetch(*r), "body of new") << "not stored: from the network";
            }
            EXPECT_EQ(origin.count(name("kept")), 1) << "a stored entry is not asked again while the storage fails";
            EXPECT_EQ(files(), stored);
            EXPECT_EQ(log.at("WARN").size(), 0u) << "no warning per resource while the storage fails\n" << log.all();
            writable(true);
            for (int i = 0; i < 400 && f->cacheManager()->storageFailed(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_FALSE(f->cacheManager()->storageFailed()) << "the probe did not open the index for writing";
            {
                ResAcPtr r = openCached(*f, origin.url("/" + name("after")));
                EXPECT_EQ(fetch(*r), "body of after");
            }
            const std::string all = log.all();
            EXPECT_EQ(all.find("Removing cache file"), std::string::npos) << all;
            int failed = 0, again = 0;
            for (const std::string& l : log.at("ERROR"))
                failed += l.find("Cache storage failed") != std::string::npos;
            for (const std::string& l : log.at("INFO"))
                again += l.find("Cache storage works again") != std::string::npos;
            EXPECT_EQ(failed, 1) << all;
            EXPECT_EQ(again, 1) << all;
        }
        // The next start, offline: the entry stored before the fault and the one after it.
        origin.fault("close");
        auto f = makeFactory();
        for (const char* s : {"kept", "after"}) {
            ResAcPtr r = openCached(*f, origin.url("/" + name(s)));
            EXPECT_EQ(fetch(*r), std::string("body of ") + s) << s;
        }
    }
}

// A damaged index in a folder that cannot be written: it cannot be set aside, which is a storage
// fault like an index that cannot be written (one line, resources from the network, no warning
// per resource); once the folder takes writes, it is set aside and the cache works again.
TEST_F(CacheInvariantsTest, aDamagedIndexThatCannotBeSetAsideIsAStorageFault)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give up the override capability for one thread";
    const std::string cache = dir.path() + "/cache";
    fs::create_directories(cache);
    {
        std::FILE* out = std::fopen((cache + "/cache.db").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 8192; ++i)
            std::fputc((i * 2654435761u) >> 13, out);
        std::fclose(out);
    }
    origin.put("plain.txt", "plain body", "&cc=max-age%3D3600");
    origin.put("later.txt", "later body", "&cc=max-age%3D3600");
    ASSERT_EQ(::chmod(cache.c_str(), 0555), 0);
    {
        StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
        WithoutOverride cap;
        ASSERT_TRUE(cap.ok());
        auto f = makeFactory(true);
        ASSERT_TRUE(f->cacheManager()->storageFailed());
        {
            ResAcPtr r = openCached(*f, origin.url("/plain.txt"));
            EXPECT_EQ(fetch(*r), "plain body");
        }
        EXPECT_EQ(log.at("WARN").size(), 0u) << log.all();
        ASSERT_EQ(::chmod(cache.c_str(), 0755), 0);
        for (int i = 0; i < 400 && f->cacheManager()->storageFailed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(f->cacheManager()->storageFailed()) << log.all();
        EXPECT_TRUE(fs::exists(cache + "/cache.db" + SQLite3DB::kSetAsideSuffix));
        {
            ResAcPtr r = openCached(*f, origin.url("/later.txt"));
            EXPECT_EQ(fetch(*r), "later body");
        }
        int failed = 0;
        for (const std::string& l : log.at("ERROR"))
            failed += l.find("Cache storage failed") != std::string::npos;
        EXPECT_EQ(failed, 1) << log.all();
    }
    origin.fault("close");
    auto f = makeFactory();
    ResAcPtr r = openCached(*f, origin.url("/later.txt"));
    EXPECT_EQ(fetch(*r), "later body") << "stored once the index was made anew";
}

// A day of faults in random order (seeded): 500s, connections closed, content changed during and
// between outages, clock steps. After every step the rules hold: a get never fails while a
// whole copy is stored, a success leaves the answer's own caching time, and once the server
// answers again and the entry is due, the server's current content is served.
TEST_F(CacheInvariantsTest, aSeededScheduleOfFaultsKeepsTheRules)
{
    const unsigned seed = 134679;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = "feed.txt";
    int version = 0;
    auto body = [&] { return "content " + std::to_string(version); };
    origin.put(name, body(), "&cc=max-age%3D20");
    auto f = makeFactory();
    int64_t clock = 0; // seconds the factory's clock is ahead of the true time
    clockAt(*f, clock);
    ResAcPtr r = openCached(*f, origin.url("/" + name));
    ASSERT_EQ(fetch(*r), body());
    std::string shown = body();
    bool down = false;
    for (int step = 0; step < 24; ++step) {
        const int what = static_cast<int>(rng() % 6);
        SCOPED_TRACE("step " + std::to_string(step) + " action " + std::to_string(what));
        switch (what) {
        case 0: origin.fault("500"); down = true; break;
        case 1: origin.fault("close"); down = true; break;
        case 2: origin.fault("ok"); down = false; break;
        case 3: ++version; origin.put(name, body(), "&cc=max-age%3D20"); break;
        case 4: pass(*f, 400); break; // past the longest error caching time
        case 5: clock -= 3600; break; // a step back of the wall clock
        }
        if (what != 4)
            clockAt(*f, clock);
        // What is served while the server fails is the whole stored copy, never an error.
        std::string got;
        ASSERT_NO_THROW(got = fetch(*r));
        if (down) {
            EXPECT_TRUE(got == shown) << got;
        } else {
            shown = got;
        }
        // With the server back and the entry due, the server's content is served, and the
        // success leaves its own caching time (not a stepped error time).
        if (!down) {
            pass(*f, 400);
            ASSERT_NO_THROW(got = fetch(*r));
            if (got != body()) {
                // A failure just before may still stand for its error time: one more period.
                pass(*f, 400);
                ASSERT_NO_THROW(got = fetch(*r));
            }
            EXPECT_EQ(got, body());
            EXPECT_EQ(r->ownCachingTime(), 20000000);
            shown = got;
        }
    }
}

// A file system below its free-space floor (here the floor is the whole file system): no file is
// kept, however small, and a storage fault seen meanwhile stays one line: the storage does not
// "work again" while the floor does not hold (it would fail with the next download, and the log
// would flap between the two lines).
TEST_F(CacheInvariantsTest, theFreeSpaceFloorHoldsForEveryWriteAndTheStorageIsNotBackBelowIt)
{
    auto f = makeFactory(true, 1.0f);
    const std::string cache = dir.path() + "/cache";
    auto stored = [&] { return storedFiles(cache); };
    for (int i = 0; i < 3; ++i) {
        const std::string name = "small" + std::to_string(i) + ".txt";
        origin.put(name, "a small body", "&cc=max-age%3D3600");
        ResAcPtr r = openCached(*f, origin.url("/" + name));
        try {
            fetch(*r);
        } catch (const QOVError&) {
        }
    }
    EXPECT_EQ(stored(), 0) << "a small file past the floor was kept";
    const qovtest::ImmutableFolder immutable{cache};
    if (!immutable.make())
        GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
    StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
    for (int i = 0; i < 3 && !f->cacheManager()->storageFailed(); ++i) {
        origin.put("during" + std::to_string(i) + ".txt", "body", "&cc=max-age%3D3600");
        ResAcPtr r = openCached(*f, origin.url("/during" + std::to_string(i) + ".txt"));
        try {
            fetch(*r);
        } catch (const QOVError&) {
        }
    }
    ASSERT_TRUE(f->cacheManager()->storageFailed());
    ASSERT_TRUE(immutable.undo());
    // The first look comes at once and each later one kStorageProbeNs after: two looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_TRUE(f->cacheManager()->storageFailed());
    const std::string all = log.all();
    EXPECT_EQ(all.find("Cache storage works again"), std::string::npos) << all;
    int failed = 0;
    for (const std::string& l : log.at("ERROR"))
        failed += l.find("Cache storage failed") != std::string::npos;
    EXPECT_EQ(failed, 1) << all;
}

// While the storage fails, checks go on: a change on the server is not stored but served from
// memory, to the accessor that held the stored copy as to a new one, with no warning; once
// the storage works again the new version is stored from memory, and plays offline.
TEST_F(CacheInvariantsTest, whileTheStorageFailsAChangeIsServedFromMemoryAndStoredOnceItWorks)
{
    auto f = makeFactory(true);
    const std::string cache = dir.path() + "/cache";
    const std::string url = origin.url("/page.txt");
    origin.put("page.txt", "first", "&cc=max-age%3D3600");
    ResAcPtr held = openCached(*f, url);
    ASSERT_EQ(fetch(*held), "first");
    const qovtest::ImmutableFolder immutable{cache};
    if (!immutable.make())
        GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
    StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
    origin.put("page.txt", "second", "&cc=max-age%3D3600");
    f->cacheManager()->invalidate(URI::fromString(url)); // the check comes due
    settle(*held);
    EXPECT_TRUE(f->cacheManager()->storageFailed());
    EXPECT_TRUE(held->hasChanged(ResAc::GET_DEFAULT, 0)) << "the change is reported";
    EXPECT_EQ(fetch(*held), "second") << "the accessor that held the stored copy";
    EXPECT_EQ(fetch(*openCached(*f, url)), "second") << "a new open";
    EXPECT_EQ(log.at("WARN").size(), 0u) << log.all();
    ASSERT_TRUE(immutable.undo());
    for (int i = 0; i < 400 && f->cacheManager()->storageFailed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(f->cacheManager()->storageFailed());
    // Stored by the job the recovery queued: then it plays with the server gone.
    std::string got;
    for (int i = 0; i < 200 && got != "second"; ++i) {
        origin.fault("close");
        try {
            got = fetch(*openCached(*f, url));
        } catch (const QOVError&) {
        }
        origin.fault("ok");
        if (got != "second")
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(got, "second") << log.all();
}

// A change held in memory while the storage failed is stored from there once it works again,
// whole and synced before the index names it: the server, which answered a moment ago, is not
// asked again at once (a feed, a picture or a clip twice within a second), and the new version
// plays offline, in the next run too. Before, the recovery checked every such entry at once.
TEST_F(CacheInvariantsTest, aChangeHeldInMemoryIsStoredFromThereOnceTheStorageWorks)
{
    const Kind kinds[] = {{"document", "text/plain", 0}, {"picture", "image/png", 0}, {"clip", "video/mp4", 1}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = std::string("held-") + k.kind;
        const std::string scratch = dir.file(name + "-cache");
        const std::string cache = scratch + "/cache";
        const std::string url = origin.url("/" + name);
        const std::string more = std::string("&cc=max-age%3D3600&ct=") + Origin::escaped(k.type);
        const ResAc::GetType type = ResAc::GET_DEFAULT; // a clip's entry too (fetched as a clip is)
        origin.fault("ok");
        origin.put(name, "first version", more);
        {
            auto f = makeFactory(true, -1, 0, scratch);
            ResAcPtr held = openCached(*f, url, k.download);
            ASSERT_EQ(fetch(*held, type), "first version");
            const qovtest::ImmutableFolder immutable{cache};
            if (!immutable.make())
                GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
            origin.put(name, "second version, longer", more);
            f->cacheManager()->invalidate(URI::fromString(url)); // the check comes due
            settle(*held);
            ASSERT_TRUE(f->cacheManager()->storageFailed());
            ASSERT_EQ(fetch(*held, type), "second version, longer") << "served from memory";
            auto* cached = dynamic_cast<ResAcCached2*>(held.get());
            ASSERT_NE(cached, nullptr);
            // Checked again, the same body found in memory: the entry is fresh from this check on.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            f->cacheManager()->invalidate(URI::fromString(url));
            settle(*held);
            int64_t checkedLast;
            {
                CacheMetaDataTestLock lock(*cached->entry());
                checkedLast = cached->entry()->m_tCheck;
                ASSERT_NE(cached->entry()->m_pUnstored, nullptr);
                ASSERT_LT(cached->entry()->m_pUnstored->got, checkedLast);
            }
            const int asked = origin.count(name); // a clip's: a range, then the whole body to hold
            ASSERT_TRUE(immutable.undo());
            ASSERT_TRUE(storageWorks(*f));
            EXPECT_TRUE(heldStored(*cached->entry())) << "the held body is still only in memory";
            EXPECT_EQ(origin.count(name), asked) << "the server asked again at once, though it answered a moment ago";
            {
                CacheMetaDataTestLock lock(*cached->entry());
                EXPECT_GE(cached->entry()->m_tCheck, checkedLast) << "the freshness went back to the held answer's";
            }
            origin.fault("close");
            EXPECT_EQ(fetch(*openCached(*f, url, k.download), type), "second version, longer") << "offline";
        }
        // The next run: the index row names the new version, whole on disk.
        auto f = makeFactory(true, -1, 0, scratch);
        EXPECT_EQ(fetch(*openCached(*f, url, k.download), type), "second version, longer") << "offline, next run";
        origin.fault("ok");
    }
}

// A resource first fetched while the storage fails (played from the network, no index row yet),
// whose check then held the server's answer in memory, is stored from there once the storage
// works, whether that answer was a new body or the one already played: nothing else fetches it
// again (its reader reads the memory copy), and the next start, offline, has it. Before, only a
// change found beside a stored copy was stored, and such a document was lost to the next start.
TEST_F(CacheInvariantsTest, aResourceFirstFetchedWhileTheStorageFailsIsStoredFromMemoryOnceItWorks)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the check found a new body" : "the check found the same body");
        const std::string name = std::string("unstored-") + (changed ? "changed" : "same");
        const std::string scratch = dir.file(name + "-cache");
        const std::string url = origin.url("/" + name);
        const std::string more = "&cc=max-age%3D3600&ct=application%2Fsmil%2Bxml";
        const std::string last = changed ? "second version, longer" : "first version";
        origin.fault("ok");
        origin.put(name, "first version", more);
        {
            FailingStorage s;
            ASSERT_NO_FATAL_FAILURE(fetchedWhileTheStorageFails(scratch, url, s));
            if (IsSkipped())
                return;
            auto& [immutable, f, held] = s;
            origin.put(name, last, more);
            f->cacheManager()->invalidate(URI::fromString(url)); // the cache's own check
            auto* cached = dynamic_cast<ResAcCached2*>(held.get());
            ASSERT_NE(cached, nullptr);
            bool inMemory = false;
            for (int i = 0; i < 400 && !inMemory; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                CacheMetaDataTestLock lock(*cached->entry());
                inMemory = cached->entry()->m_pUnstored != nullptr && !cached->entry()->m_pReader;
            }
            ASSERT_TRUE(inMemory) << "the check's answer is not held in memory";
            ASSERT_TRUE(held->hasChanged(ResAc::GET_DEFAULT, 0));
            ASSERT_EQ(fetch(*held), last) << "served from memory";
            ASSERT_TRUE(immutable->undo());
            ASSERT_TRUE(storageWorks(*f));
            EXPECT_TRUE(heldStored(*cached->entry())) << "the held body is still only in memory";
            EXPECT_FALSE(held->hasChanged(ResAc::GET_DEFAULT, 0)) << "what it read is what was stored";
        }
        origin.fault("close");
        auto f = makeFactory(true, -1, 0, scratch);
        EXPECT_EQ(fetch(*openCached(*f, url)), last) << "offline, next run";
        origin.fault("ok");
    }
}

// A check running when the storage comes back (which the recovery passes over: it has a job)
// and whose answer ends held in memory has that version stored at the manager's next pass, not
// at the entry's next check an hour on: a stop before that lost it, and the next start, offline,
// had the old version.
TEST_F(CacheInvariantsTest, aVersionHeldByACheckRunningWhenTheStorageComesBackIsStoredAtTheNextPass)
{
    const std::string name = "running";
    const std::string scratch = dir.file(name + "-cache");
    const std::string cache = scratch + "/cache";
    const std::string url = origin.url("/" + name);
    const std::string more = "&cc=max-age%3D3600&ct=application%2Fsmil%2Bxml";
    const std::string last = "second version, longer";
    origin.fault("ok");
    origin.put(name, "first version", more);
    {
        auto f = makeFactory(true, -1, 0, scratch);
        ResAcPtr held = openCached(*f, url);
        ASSERT_EQ(fetch(*held), "first version");
        auto* cached = dynamic_cast<ResAcCached2*>(held.get());
        ASSERT_NE(cached, nullptr);
        const qovtest::ImmutableFolder immutable{cache};
        if (!immutable.make())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        // The new body comes in two halves, the second only once the storage works: the check
        // that reads it to hold it is running through the recovery.
        origin.put(name, last, more);
        origin.fault("hold");
        const int before = origin.count(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f->cacheManager()->invalidate(URI::fromString(url));
        bool asked = false;
        for (int i = 0; i < 400 && !asked; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            asked = origin.count(name) > before;
        }
        ASSERT_TRUE(asked) << "the check did not ask";
        ASSERT_TRUE(f->cacheManager()->storageFailed());
        ASSERT_TRUE(immutable.undo());
        ASSERT_TRUE(storageWorks(*f));
        {
            CacheMetaDataTestLock lock(*cached->entry());
            ASSERT_TRUE(cached->entry()->m_pReader) << "the check ended before the storage worked";
        }
        origin.fault("ok");
        EXPECT_TRUE(heldStored(*cached->entry())) << "the held body is still only in memory";
        ASSERT_TRUE(held->hasChanged(ResAc::GET_DEFAULT, 0));
        EXPECT_EQ(fetch(*held), last);
    }
    origin.fault("close");
    auto f = makeFactory(true, -1, 0, scratch);
    EXPECT_EQ(fetch(*openCached(*f, url)), last) << "offline, next run";
    origin.fault("ok");
}

// A document first fetched while the storage fails, whose own freshness check the server then
// answers "304" while it still fails, is stored once the storage works: the next start, offline,
// has it.
TEST_F(CacheInvariantsTest, aFirstFetchConfirmedByA304DuringTheFaultIsStoredOnceTheStorageWorks)
{
    const std::string scratch = dir.file("confirmed-cache");
    const std::string url = origin.url("/confirmed");
    origin.fault("ok");
    origin.put("confirmed", "first version", "&cc=max-age%3D1&ct=application%2Fsmil%2Bxml");
    {
        FailingStorage s;
        ASSERT_NO_FATAL_FAILURE(fetchedWhileTheStorageFails(scratch, url, s));
        if (IsSkipped())
            return;
        auto& [immutable, f, held] = s;
        const int before = origin.count("confirmed");
        for (int i = 0; i < 300 && origin.count("confirmed") < before + 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (held->hasChanged(ResAc::GET_DEFAULT, 0))
                ASSERT_EQ(fetch(*held), "first version");
        }
        ASSERT_TRUE(f->cacheManager()->storageFailed());
        ASSERT_TRUE(immutable->undo());
        ASSERT_TRUE(storageWorks(*f));
        auto* cached = dynamic_cast<ResAcCached2*>(held.get());
        ASSERT_NE(cached, nullptr);
        EXPECT_TRUE(heldStored(*cached->entry()));
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (held->hasChanged(ResAc::GET_DEFAULT, 0))
                ASSERT_EQ(fetch(*held), "first version");
        }
    }
    origin.fault("close");
    auto f = makeFactory(true, -1, 0, scratch);
    EXPECT_EQ(fetch(*openCached(*f, url)), "first version") << "offline, next run";
    origin.fault("ok");
}

// A download that met the full file system while the storage failed leaves the floor reached.
// Once the storage works again (its probe found room above the floor), a resource asked for is
// stored, not played from the network until the size check tries the floor again 50 passes on:
// a document and its pictures fetched after a full file system were lost to the next start.
TEST_F(CacheInvariantsTest, theFloorMetDuringAStorageFaultIsLeftOnceTheStorageWorks)
{
    const std::string scratch = dir.file("floorfault-cache");
    const std::string cache = scratch + "/cache";
    origin.fault("ok");
    origin.put("after-fault", "fetched after the fault", "&cc=max-age%3D3600");
    fs::create_directories(cache);
    {
        const qovtest::ImmutableFolder immutable{cache};
        if (!immutable.make())
            GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
        // Passes a fifth of a second apart: the fault (a probe every 5 s) ends within 50 passes,
        // as a player's second-long passes end a fault of under 50 s, before any size check.
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg = qovtest::cacheConfig(scratch, 1048576);
        cfg.checkPeriod = 200000;
        auto f = std::make_unique<ResourceFactory>(&cfg, "test");
        ASSERT_TRUE(f->cacheManager()->storageFailed());
        f->cacheManager()->floorReached(); // as a download that found the file system full
        ASSERT_TRUE(immutable.undo());
        ASSERT_TRUE(storageWorks(*f));
        ResAcPtr r = openCached(*f, origin.url("/after-fault"));
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        ASSERT_NE(cached, nullptr);
        {
            CacheMetaDataTestLock lock(*cached->entry());
            EXPECT_FALSE(f->cacheManager()->keptOutLocked(cached->entry(), false)) << "still at the floor";
        }
        EXPECT_EQ(fetch(*r), "fetched after the fault");
    }
    origin.fault("close");
    auto f = makeFactory(true, -1, 0, scratch);
    EXPECT_EQ(fetch(*openCached(*f, origin.url("/after-fault"))), "fetched after the fault") << "offline, next run";
    origin.fault("ok");
}

// The free-space floor holds whatever the cache's minimum size, below it too (a file system the
// cache shares with the system is never filled by it): with a floor of the whole file system
// nothing is kept, however small the cache, and every body is served from the network, none
// failed; a floor that holds is no storage fault.
TEST_F(CacheInvariantsTest, theFloorHoldsBelowTheMinimumSizeAndWhatItKeepsOutIsServed)
{
    constexpr int64_t kBody = 40000;
    const struct {
        const char* name;
        int64_t minSize;
    } cases[] = {
        {"no minimum size", 0},
        {"a minimum size of three bodies", 3 * kBody},
        {"the default minimum size (50 MiB)", 52428800},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = makeFactory(false, 1.0f, c.minSize);
        const std::string cache = dir.path() + "/cache";
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const std::string name = "body" + std::to_string(run) + "-" + std::to_string(i) + ".txt";
            const std::string body(kBody, char('a' + i));
            origin.put(name, body, "&cc=max-age%3D3600");
            ResAcPtr r = openCached(*f, origin.url("/" + name));
            std::string got;
            try {
                got = fetch(*r);
            } catch (const QOVError& e) {
                got = e.what();
            }
            EXPECT_EQ(got, body);
        }
        EXPECT_EQ(storedFiles(cache), 0) << "files past the floor were kept";
        EXPECT_FALSE(f->cacheManager()->storageFailed()) << "a floor that holds is no storage fault";
        ++run;
    }
}

// A new version whose length nobody told, read whole into its file and then kept out by the
// free-space floor at the file's end (as several downloads at once reach it), is held in memory
// from that file: the server is asked for it once, not a second time to fill the memory copy.
TEST_F(CacheInvariantsTest, aBodyTheFloorKeepsOutAtItsEndIsHeldFromItsFileNotAskedAgain)
{
    const std::string v1(30000, 'a'), v2(40000, 'b');
    origin.put("floorend.txt", v1, "&cc=max-age%3D10");
    {
        auto f = makeFactory();
        ASSERT_EQ(fetch(*openCached(*f, origin.url("/floorend.txt"))), v1);
    }
    ASSERT_EQ(origin.count("floorend.txt"), 1);
    // The same cache with a floor of the whole file system: nothing new is kept from now on.
    auto f = makeFactory(false, 1.0f, 0);
    origin.put("floorend.txt", v2, "&cc=max-age%3D10");
    origin.fault("nolength");
    pass(*f, 30);
    std::string got;
    try {
        got = fetch(*openCached(*f, origin.url("/floorend.txt")));
    } catch (const QOVError& e) {
        got = e.what();
    }
    origin.fault("ok");
    EXPECT_TRUE(got == v2) << got.size() << " bytes: " << got.substr(0, 200);
    EXPECT_EQ(origin.count("floorend.txt"), 2) << "the new version asked for again to hold it in memory";
    EXPECT_EQ(storedFiles(dir.path() + "/cache"), 1) << "the whole old copy stays, the new one is not kept";
}

// A reader that began on such a new version while it was still being written, and read part of
// it, reads on from the copy held in memory from that same file once the floor kept the file
// out: the whole new version, never its first part handed over as the whole body.
TEST_F(CacheInvariantsTest, aReaderOfABodyTheFloorKeepsOutAtItsEndReadsOnFromTheHeldCopy)
{
    const std::string v1(10000, 'a'), v2(40000, 'b');
    const std::string url = origin.url("/floorread.txt");
    origin.put("floorread.txt", v1, "&cc=max-age%3D10");
    {
        auto f = makeFactory();
        ASSERT_EQ(fetch(*openCached(*f, url)), v1);
    }
    auto f = makeFactory(false, 1.0f, 0); // nothing new is kept from now on
    origin.put("floorread.txt", v2, "&cc=max-age%3D10");
    origin.fault("holdnolength"); // half the new body, the rest once the test lets it go
    pass(*f, 30);
    ResAcPtr r = openCached(*f, url);
    auto* cached = dynamic_cast<ResAcCached2*>(r.get());
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    // Past the stored length, so the check took it as new and writes it into a file of its own.
    std::string got;
    char buffer[4096];
    while (got.size() <= v1.size()) {
        const size_t n = r->read(buffer, sizeof buffer, false);
        ASSERT_GT(n, 0u) << got.size() << " bytes read";
        got.append(buffer, n);
    }
    ASSERT_LT(got.size(), v2.size());
    // The rest comes, the file is whole, the floor keeps it out, and the job ends before the
    // reader asks for its next bytes.
    origin.fault("ok");
    settle(*r);
    {
        CacheMetaDataTestLock lock(*cached->entry());
        ASSERT_NE(cached->entry()->m_pUnstored, nullptr) << "the new version is not held in memory";
    }
    got += readAll(*r);
    EXPECT_FALSE(r->cutUnderReader());
    EXPECT_TRUE(got == v2) << qovtest::firstDifference(got, v2);
    r->close();
    EXPECT_EQ(origin.count("floorread.txt"), 2);
    EXPECT_EQ(fetch(*r), v2) << "the next get";
}

// A file system that is full but for the few pages the cache's own failed write gave back does
// not "work again" (the next download would fail at once, and the log flap between the two
// lines), though the cache is below its minimum size: one line when it fails, one once there is
// room. On a tmpfs of its own, in a mount namespace of this process's main thread.
TEST_F(CacheInvariantsTest, aFileSystemFullButForAFewPagesIsNotBackAndOneWithRoomIs)
{
    const std::string cache = dir.path() + "/cache";
    SmallTmpfs tmpfs(cache);
    if (!tmpfs.isolated())
        GTEST_SKIP() << "needs root and a mount namespace of its own (for a small tmpfs)";
    ASSERT_TRUE(tmpfs.mounted());
    auto f = makeFactory(true, 0.1f, 52428800); // the default floor and minimum size
    origin.put("before.txt", "a small body", "&cc=max-age%3D3600");
    ASSERT_EQ(fetch(*openCached(*f, origin.url("/before.txt"))), "a small body");
    // Another writer takes every block; then 16 KiB of it come free, as a failed write gives back.
    const std::string filler = cache + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(65536, 'x');
        while (out.write(block.data(), block.size()))
            ;
    }
    StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
    origin.put("during.txt", std::string(4000, 'd'), "&cc=max-age%3D3600");
    try {
        fetch(*openCached(*f, origin.url("/during.txt")));
    } catch (const QOVError&) {
    }
    ASSERT_TRUE(f->cacheManager()->storageFailed());
    fs::resize_file(filler, fs::file_size(filler) - 16384);
    // The first look comes at once and each later one kStorageProbeNs after: two looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_TRUE(f->cacheManager()->storageFailed()) << log.all();
    fs::remove(filler);
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_FALSE(f->cacheManager()->storageFailed()) << log.all();
    int failed = 0, back = 0;
    for (const std::string& l : log.at("ERROR"))
        failed += l.find("Cache storage failed") != std::string::npos;
    for (const std::string& l : log.at("INFO"))
        back += l.find("Cache storage works again") != std::string::npos;
    EXPECT_EQ(failed, 1) << log.all();
    EXPECT_EQ(back, 1) << log.all();
}

// A server away for a while is asked again on every retry of the error schedule: that it fails is
// said once a spell of failures, and again when it fails otherwise (refused, then a "500") or
// fails again after a success (before, one WARN each retry).
TEST_F(CacheInvariantsTest, aFailureIsSaidOnceASpellAndAgainWhenItChanges)
{
    origin.put("away.txt", "here", "&cc=max-age%3D20");
    auto f = makeFactory();
    clockAt(*f, 0);
    StoreLogCapture log(CacheReader::ms_pCacheLogger);
    auto said = [&] {
        int n = 0;
        for (const std::string& l : log.at("WARN"))
            n += l.rfind("get() error: ", 0) == 0 && l.find("away.txt") != std::string::npos;
        return n;
    };
    ResAcPtr r = openCached(*f, origin.url("/away.txt"));
    ASSERT_EQ(fetch(*r), "here");
    const struct {
        const char* mode;
        int retries;
        int said; // in all, once these retries failed
    } spells[] = {{"close", 4, 1}, {"500", 3, 2}, {"ok", 1, 2}, {"close", 2, 3}};
    for (const auto& spell : spells) {
        SCOPED_TRACE(spell.mode);
        origin.fault(spell.mode);
        for (int i = 0; i < spell.retries; ++i) {
            pass(*f, 400); // past the longest error caching time: due
            const int asked = origin.count("away.txt");
            EXPECT_EQ(fetch(*r), "here"); // the stored copy, whatever the server does
            EXPECT_GT(origin.count("away.txt"), asked);
        }
        EXPECT_EQ(said(), spell.said) << log.all();
    }
}

// A feed a script polls every second: its "New Resource" line is said at INFO once per version
// of it, each read of a version said already at DEBUG (a day of polling was 86,400 INFO lines).
// A local file alike, by its time and size.
TEST_F(CacheInvariantsTest, aResourceReadAgainIsSaidOncePerVersion)
{
    origin.put("feed.json", "{\"n\":1}", "&cc=max-age=0");
    auto f = makeFactory();
    clockAt(*f, 0);
    StoreLogCapture log(ResourceFactory::ms_pMediaLogger);
    auto said = [&](const std::string& level, const std::string& name) {
        int n = 0;
        for (const std::string& l : log.at(level))
            n += l.rfind("New Resource '", 0) == 0 && l.find(name + "'") != std::string::npos;
        return n;
    };
    auto poll = [&](int times, const std::string& want) {
        for (int i = 0; i < times; ++i) {
            ResAcPtr r = openCached(*f, origin.url("/feed.json"));
            EXPECT_EQ(fetch(*r), want);
            pass(*f, 1);
        }
    };
    poll(5, "{\"n\":1}");
    EXPECT_EQ(said("INFO", "feed.json"), 1);
    EXPECT_EQ(said("DEBUG", "feed.json"), 4);
    // A new version, past the caching time: the read that fetches it was opened on the old one,
    // the next says it.
    origin.put("feed.json", "{\"n\":2}", "&cc=max-age=0");
    pass(*f, 11);
    poll(4, "{\"n\":2}");
    EXPECT_EQ(said("INFO", "feed.json"), 2);
    EXPECT_EQ(said("DEBUG", "feed.json"), 7);

    const std::string file = dir.file("board.svg");
    auto open = [&] { f->newResAc(URI::fromFileName(file), URI(), -1, ResourceOptions()); };
    std::ofstream(file) << "<svg/>";
    open();
    open();
    EXPECT_EQ(said("INFO", "board.svg"), 1);
    std::ofstream(file) << "<svg width='2'/>";
    open();
    open();
    EXPECT_EQ(said("INFO", "board.svg"), 2);
    EXPECT_EQ(said("DEBUG", "board.svg"), 2);
}

// A replacement killed (kill -9, power lost) at each of its steps: before the server's answer,
// with half of the new body on disk, and once it is whole. What a kill leaves is the cache folder
// as it is at that moment (its index with its WAL, the chunk files), copied and opened by a new
// cache: before the new version is whole it serves the whole old copy, offline, its row and its
// files kept; after, the new one. Back online, the new version comes on the next check. Both as
// a document (one file) and as a clip (chunks, fetched as a clip is).
TEST_F(CacheInvariantsTest, aReplacementKilledAtEachStepLeavesAWholeCopyOnDiskAndInTheIndex)
{
    const auto& kinds = kDocumentAndClip;
    const struct {
        const char* step;
        const char* mode; // how the server holds the new version's answer; null: not at all
        bool whole;       // the new version was whole when killed
    } steps[] = {
        {"before the answer", "holdhead", false},
        {"half of the body on disk", "hold", false},
        {"the body whole", nullptr, true},
    };
    int n = 0;
    for (const auto& k : kinds)
        for (const auto& st : steps) {
            SCOPED_TRACE(std::string(k.kind) + ", killed " + st.step);
            const std::string name = "r" + std::to_string(n) + ".bin";
            const std::string scratch = dir.file("run" + std::to_string(n));
            const std::string killed = dir.file("killed" + std::to_string(n++));
            // Letters (the server takes a body in its address, at most 64 KiB), each version its own.
            auto letters = [](unsigned seed) {
                std::string b = qovtest::patternData(20000, seed);
                for (char& c : b)
                    c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
                return b;
            };
            // Of another length, so that the new body is stored as it comes (one of the stored
            // length is read whole first, to be compared with the stored copy).
            const std::string old = "old " + letters(1), fresh = "new " + letters(2) + "longer";
            const std::string more = std::string("&cc=max-age%3D20&ct=") + Origin::escaped(k.type);
            origin.fault("ok");
            origin.put(name, old, more);
            auto f = makeFactory(true, -1, 0, scratch);
            clockAt(*f, 0);
            ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
            ASSERT_EQ(fetch(*r), old);
            auto* cached = dynamic_cast<ResAcCached2*>(r.get());
            ASSERT_NE(cached, nullptr);
            const unsigned before = cached->entry()->version();
            origin.put(name, fresh, more);
            const int asked = origin.count(name);
            if (st.mode)
                origin.fault(st.mode);
            pass(*f, 30); // due
            // A get that does not wait, as a clip's at its begin: it starts the revalidation.
            ASSERT_NO_THROW(r->get(ResAc::GET_BACKGROUND));
            r->close();
            bool reached = false;
            for (int i = 0; i < 2000 && !reached; ++i) {
                if (st.mode == nullptr)
                    reached = !cached->entry()->checkQueued() && cached->entry()->version() != before &&
                              cached->entry()->complete(false);
                else if (std::string(st.mode) == "holdhead")
                    reached = origin.count(name) > asked;
                else
                    reached = cached->entry()->version() != before && cached->entry()->donwloadedSize() > 0;
                if (!reached)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(reached);
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // passes that would retire the old copy
            fs::copy(scratch, killed, fs::copy_options::recursive);
            origin.fault("ok");
            settle(*r);
            r.reset();
            f.reset();
            // The start after the kill, offline.
            origin.fault("close");
            auto g = makeFactory(true, -1, 0, killed);
            clockAt(*g, 0);
            ResAcPtr again = openCached(*g, origin.url("/" + name), k.download);
            std::string got;
            ASSERT_NO_THROW(got = fetch(*again));
            EXPECT_EQ(got.substr(0, 4), st.whole ? "new " : "old ");
            EXPECT_TRUE(got == (st.whole ? fresh : old)) << qovtest::firstDifference(got, st.whole ? fresh : old);
            // Back online, the new version comes at the next check.
            origin.fault("ok");
            pass(*g, 400);
            ASSERT_NO_THROW(got = fetch(*again));
            EXPECT_TRUE(got == fresh) << qovtest::firstDifference(got, fresh);
        }
}

// A body that trickles (1 KiB/s, under the floor rate of 4 KiB/s) is cut once it has stayed
// under the floor for the floor time (here 1 s), whatever the kind and whether a copy is stored:
// the first download fails and is asked again on the error schedule, whole once the server
// answers at speed; a replacement leaves the whole stored copy served meanwhile.
TEST_F(CacheInvariantsTest, aTransferUnderTheFloorRateIsCutAndAskedAgainOnTheErrorSchedule)
{
    const auto& kinds = kDocumentAndClip;
    int n = 0;
    for (const auto& k : kinds)
        for (const bool stored : {false, true}) {
            SCOPED_TRACE(std::string(k.kind) + (stored ? ", a replacement" : ", the first download"));
            const std::string name = "t" + std::to_string(n) + ".bin";
            const std::string more = std::string("&cc=max-age%3D20&ct=") + Origin::escaped(k.type);
            const std::string old(12000, 'o'), fresh(16000, 'n'); // 12 and 16 s at the trickle's rate
            auto f = makeFactory(false, -1, 0, dir.file("run" + std::to_string(n++)), 1000000);
            clockAt(*f, 0);
            origin.fault("ok");
            origin.put(name, old, more);
            ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
            if (stored) {
                ASSERT_EQ(fetch(*r), old);
                origin.put(name, fresh, more);
                pass(*f, 30); // due
            }
            const int asked = origin.count(name);
            origin.fault("trickle");
            // Read as it comes, as a document is parsed: a body cut short is told as a change.
            std::string got;
            try {
                if (r->get(ResAc::GET_DEFAULT))
                    got = readAll(*r);
                EXPECT_TRUE(got == (stored ? fresh : old) || r->hasChanged(ResAc::GET_DEFAULT, 0));
            } catch (const std::exception&) {
                got = "(failed)";
            }
            r->close();
            settle(*r);
            EXPECT_NE(got, stored ? fresh : old) << "not whole: the trickle was cut";
            // Until the failure's time is up the whole stored copy is served.
            if (stored) {
                ASSERT_NO_THROW(got = fetch(*r));
                EXPECT_TRUE(got == old) << qovtest::firstDifference(got, old);
            }
            const int cut = origin.count(name);
            EXPECT_GT(cut, asked);
            // The cut is a failure: asked for again once its error caching time has passed.
            origin.fault("ok");
            pass(*f, 400);
            ASSERT_NO_THROW(got = fetch(*r));
            EXPECT_TRUE(got == (stored ? fresh : old)) << qovtest::firstDifference(got, stored ? fresh : old);
            EXPECT_GT(origin.count(name), cut);
        }
}

// A server that goes silent in the middle of a body (half of it sent, then nothing, its
// connection open) is cut by the floor once the download has waited the floor time (here 1 s)
// for it, not at the transfer's own low-speed limit (30 s); the cut is asked again on the error
// schedule and then read whole, whatever the kind.
TEST_F(CacheInvariantsTest, aServerSilentInTheMiddleOfABodyIsCutAtTheFloorTimeAndAskedAgain)
{
    for (const Kind& k : kDocumentAndClip) {
        SCOPED_TRACE(k.kind);
        const std::string name = std::string("silent-") + k.kind;
        const std::string body(40000, 's');
        origin.fault("ok");
        origin.put(name, body, std::string("&cc=max-age%3D20&ct=") + Origin::escaped(k.type));
        auto f = makeFactory(false, -1, 0, dir.file(name), 1000000);
        clockAt(*f, 0);
        ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
        auto read = [&]() -> std::string {
            try {
                if (!r->get(ResAc::GET_DEFAULT))
                    return "(nothing)";
                std::string got = readAll(*r);
                const bool cut = r->hasChanged(ResAc::GET_DEFAULT, 0);
                r->close();
                return cut ? "(cut)" : got;
            } catch (const std::exception&) {
                return "(failed)";
            }
        };
        StoreLogCapture log(ResAc::ms_pReadLogger);
        origin.fault("hold"); // half the body, then nothing until the mode changes
        const std::string cut = read();
        settle(*r);
        EXPECT_TRUE(cut == "(cut)" || cut == "(failed)") << qovtest::firstDifference(cut, body);
        int byFloor = 0;
        for (const std::string& l : log.at("WARN"))
            byFloor += l.find("Transfer slower than") != std::string::npos;
        EXPECT_EQ(byFloor, 1) << "not cut by the floor: " << log.all();
        const int asked = origin.count(name); // a clip's: a range, then the whole body
        origin.fault("ok");
        const std::string again = read();
        EXPECT_TRUE(again == "(cut)" || again == "(failed)") << "within its error time";
        EXPECT_EQ(origin.count(name), asked) << "asked again before its error time was up";
        pass(*f, 11); // the first error caching time is 10 s
        EXPECT_TRUE(read() == body) << "whole";
        EXPECT_GT(origin.count(name), asked);
    }
}

// Near the free-space floor, a body larger than the room left above it (here 1.6 MB with 1 MiB of
// room, past the first look at the free space) is not begun on disk, where the floor would cut
// it under its reader: it is served whole (held in memory, or from the network), whatever its
// kind, to a new accessor too. Once there is room and the failure's time is up, it is stored.
TEST_F(CacheInvariantsTest, aBodyLargerThanTheRoomAboveTheFloorIsServedFromMemoryAndStoredOnceThereIsRoom)
{
    const std::string cache = dir.path() + "/cache";
    SmallTmpfs tmpfs(cache);
    if (!tmpfs.isolated())
        GTEST_SKIP() << "needs root and a mount namespace of its own (for a small tmpfs)";
    ASSERT_TRUE(tmpfs.mounted());
    const auto& kinds = kDocumentAndClip;
    auto f = makeFactory(true, 0.5f, 0);
    clockAt(*f, 0);
    // Another writer leaves 1 MiB above the floor (half the file system).
    const std::string filler = cache + "/filler";
    {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(cache.c_str(), &st), 0);
        const int64_t total = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
        const int64_t free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
        std::ofstream(filler, std::ios::binary) << std::string(static_cast<size_t>(free - total / 2 - 1048576), 'x');
    }
    int n = 0;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = "big" + std::to_string(n++) + ".bin";
        std::string piece = qovtest::patternData(40000, static_cast<unsigned>(n)), body;
        for (char& c : piece)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        for (int i = 0; i < 40; ++i)
            body += piece;
        origin.put(name, piece, std::string("&cc=max-age%3D3600&times=40&ct=") + Origin::escaped(k.type));
        ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
        std::string got;
        ASSERT_NO_THROW(got = fetch(*r));
        EXPECT_TRUE(got == body) << qovtest::firstDifference(got, body);
        ResAcPtr other = openCached(*f, origin.url("/" + name), k.download);
        ASSERT_NO_THROW(got = fetch(*other));
        EXPECT_TRUE(got == body) << qovtest::firstDifference(got, body);
        EXPECT_EQ(storedFiles(cache), 0);
    }
    EXPECT_FALSE(f->cacheManager()->storageFailed()) << "a floor that holds is no storage fault";
    // Room again; the floor is tried again from the next size check on, and the failure's time
    // is up: each is stored by one of its next gets.
    fs::remove(filler);
    pass(*f, 400);
    // Entries with files on disk (a clip's chunks are files of one entry).
    auto storedEntries = [&] {
        std::set<std::string> ids;
        for (auto& e : fs::recursive_directory_iterator(cache))
            if (const std::string f = e.path().filename().string(); e.is_regular_file() && f.find('_') != std::string::npos)
                ids.insert(f.substr(0, f.find('_')));
        return static_cast<int>(ids.size());
    };
    for (int attempt = 0; attempt < 400 && storedEntries() < n; ++attempt) {
        for (int i = 0; i < n; ++i) {
            ResAcPtr r = openCached(*f, origin.url("/big" + std::to_string(i) + ".bin"), kinds[i].download);
            std::string got;
            ASSERT_NO_THROW(got = fetch(*r));
            EXPECT_EQ(got.size(), 1600000u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(storedEntries(), n) << "stored once there is room";
}

// A first download cut in the middle of its body (a server killed during the answer), whose
// reader then gave it up (a clip whose item ended on the failure): the cache asks for it again on
// the error schedule by itself, until it is whole, whatever its kind; a later open, with the
// server gone again, is served the whole copy.
TEST_F(CacheInvariantsTest, aCutDownloadNobodyHoldsIsAskedAgainUntilItIsWhole)
{
    const Kind kinds[] = {{"document", "text/plain", 0}, {"picture", "image/png", 0}, {"clip", "video/mp4", 1}};
    auto f = makeFactory(true);
    clockAt(*f, 0);
    int n = 0;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = "cut" + std::to_string(n++) + ".bin";
        const std::string body = std::string(30000, 'c') + k.kind;
        origin.put(name, body, std::string("&cc=max-age%3D3600&ct=") + Origin::escaped(k.type));
        origin.fault("cut");
        {
            ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
            std::string got;
            try {
                got = fetch(*r);
            } catch (const std::exception&) {
            }
            EXPECT_NE(got, body);
        }
        const int cut = origin.count(name);
        origin.fault("ok");
        pass(*f, 30); // past the first error caching time (10 s)
        // Its files on disk (named by its row id, the entries' order here) hold the whole body.
        auto onDisk = [&] {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%010d_", n);
            int64_t bytes = 0;
            for (auto& e : fs::recursive_directory_iterator(dir.path() + "/cache"))
                if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0)
                    bytes += static_cast<int64_t>(e.file_size());
            return bytes;
        };
        for (int i = 0; i < 1000 && onDisk() != static_cast<int64_t>(body.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(origin.count(name), cut) << "asked again with nobody holding it";
        EXPECT_EQ(onDisk(), static_cast<int64_t>(body.size())) << "asked " << origin.count(name) - cut << " times since";
        origin.fault("close");
        ResAcPtr again;
        std::string got;
        for (int i = 0; i < 400 && got != body; ++i) {
            again = openCached(*f, origin.url("/" + name), k.download);
            try {
                got = fetch(*again, ResAc::GET_WHOLE);
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(got == body) << qovtest::firstDifference(got, body);
    }
}

// Every kind of resource meets every fault, as its first download and as the replacement of a
// stored copy, and each is read as its reader reads it (a document and a feed wait for the body,
// a picture for the whole of it, a clip and a sound take what has come and read on; a nested
// document is its document's child). The server's faults: a body cut in the middle, one that
// trickles under the floor rate, a "500", a connection closed unanswered, the server killed in
// the middle of an answer and away; the cache's: the free-space floor (nothing kept) and storage
// that takes no writes; and both: a trickle of what the floor keeps out (streamed, or held in
// memory), cut as any other. While a fault lasts, what is read is the whole stored copy, the server's
// content (what the cache cannot keep comes from the network or memory), a part of it (read as
// it came, and told as changed) or a failure, never another body; once it is over and the error
// schedule's time is up, every kind reads the server's current content whole.
namespace {
class CacheInvariantsByKindTest : public CacheInvariantsTest {
protected:
    // strict: while a fault of the cache's lasts, the server's content is read (from the network
    // or memory); else also the whole stored copy or a failure, never another body.
    void kindsTimesFaults(bool strict);
};
} // namespace

TEST_F(CacheInvariantsByKindTest, everyKindMeetsEveryFaultAndEndsWithTheServersContent)
{
    kindsTimesFaults(false);
}

// While the cache's own fault lasts, every kind reads the server's content: a first download the
// storage refuses, or a new version the floor or the storage cannot keep, is held in memory
// before its waiting reader is told; what is not whole at a floor from the start is played from
// the network. Before, 12 of the 28 cells failed for their reader.
TEST_F(CacheInvariantsByKindTest, whatTheCacheCannotKeepIsReadFromTheNetworkWhileItLasts)
{
    kindsTimesFaults(true);
}

void CacheInvariantsByKindTest::kindsTimesFaults(bool strict)
{
    // µs a trickle (1 KiB/s) stays under the floor rate before it is cut: short, for the twelve
    // cells it costs; the margin to the floor rate (4 KiB/s) is wide.
    constexpr int64_t kFloorTime = 500000;
    const struct {
        const char* kind;
        const char* type;
        DownloadType download;
        ResAc::GetType get;
        const char* cc; // a feed is polled: no caching time of its own
        bool nested;
    } kinds[] = {
        {"document", "image/svg+xml", 0, ResAc::GET_DEFAULT, "max-age%3D20", false},
        {"nested document", "image/svg+xml", 0, ResAc::GET_DEFAULT, "max-age%3D20", true},
        {"picture", "image/png", 0, ResAc::GET_WHOLE, "max-age%3D20", false},
        {"clip", "video/mp4", 1, ResAc::GET_BACKGROUND, "max-age%3D20", false},
        {"sound", "audio/mpeg", 1, ResAc::GET_BACKGROUND, "max-age%3D20", false},
        {"feed", "application/rss+xml", 0, ResAc::GET_DEFAULT, "max-age%3D0", false},
    };
    enum Side { Server, Floor, ReadOnly };
    const struct {
        const char* fault;
        Side side;
        const char* mode; // the origin's, for a fault of the server
    } faults[] = {
        {"cut", Server, "cut"},         {"trickle", Server, "trickle"}, {"500", Server, "500"},
        {"refused", Server, "close"},   {"killed", Server, "killed"},   {"floor", Floor, nullptr},
        {"read-only", ReadOnly, nullptr},
        // What the floor keeps out is streamed or held in memory: its trickle is cut as well.
        {"trickle at the floor", Floor, "trickle"},
    };
    auto letters = [](unsigned seed) {
        std::string b = qovtest::patternData(6000, seed);
        for (char& c : b)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        return b;
    };
    int n = 0;
    for (const auto& k : kinds)
        for (const auto& ft : faults)
            for (const bool stored : {false, true}) {
                SCOPED_TRACE(std::string(k.kind) + ", " + ft.fault + (stored ? ", a replacement" : ", the first download"));
                const std::string name = "k" + std::to_string(n) + ".bin";
                const std::string scratch = dir.file("kind" + std::to_string(n++));
                const std::string more = std::string("&cc=") + k.cc + "&ct=" + Origin::escaped(k.type);
                // Of other lengths, so that the new body is stored as it comes.
                const std::string first = "first " + letters(2u * n), second = "second " + letters(2u * n + 1) + "longer";
                origin.fault("ok");
                origin.put(name, first, more);
                origin.put("parent.svg", "<svg/>", "&cc=max-age%3D3600&ct=image%2Fsvg%2Bxml");
                const float floor = ft.side == Floor ? 1.0f : -1.0f;
                auto f = makeFactory(false, stored ? -1.0f : floor, 0, scratch, kFloorTime);
                clockAt(*f, 0);
                ResAcPtr parent = openCached(*f, origin.url("/parent.svg"));
                ASSERT_EQ(fetch(*parent), "<svg/>");
                auto open = [&]() -> ResAcPtr {
                    if (!k.nested)
                        return openCached(*f, origin.url("/" + name), k.download);
                    ResourceOptions o;
                    o.downloadType = k.download;
                    o.freshness = ResourceOptions::FRESHNESS_HTTP;
                    o.usage = ResourceOptions::USAGE_DATA;
                    o.documentURI = parent->effectiveURI();
                    return parent->newChildNonRel(URI::fromString(origin.url("/" + name)), parent->effectiveURI(), -1, o);
                };
                // One use as the kind's reader makes it: a reader that does not wait asks again
                // until something came, and what it read is read again while it is told as
                // changed (a body cut under it, the whole copy served while a check ran).
                auto use = [&](ResAc& r) -> std::string {
                    try {
                        std::string got = "(nothing)";
                        for (int i = 0; i < 200; ++i) {
                            if (r.get(k.get)) {
                                got = readAll(r);
                                r.close();
                                settle(r);
                                if (!r.hasChanged(k.get, 0))
                                    return got;
                                continue;
                            }
                            if (k.get == ResAc::GET_DEFAULT)
                                return got;
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        return got;
                    } catch (const std::exception&) {
                        settle(r);
                        return "(failed)";
                    }
                };
                ResAcPtr r = open();
                if (stored) {
                    ASSERT_EQ(use(*r), first);
                    origin.put(name, second, more);
                    pass(*f, 30); // due
                    if (ft.side == Floor) {
                        // The floor reached from the next start on, the stored copy kept.
                        r.reset();
                        parent.reset();
                        f.reset();
                        f = makeFactory(false, 1.0f, 0, scratch, kFloorTime);
                        clockAt(*f, 0);
                        pass(*f, 0);
                        parent = openCached(*f, origin.url("/parent.svg"));
                        ASSERT_EQ(fetch(*parent), "<svg/>");
                        r = open();
                    }
                }
                const std::string want = stored ? second : first;
                const qovtest::ImmutableFolder immutable{scratch + "/cache"};
                if (ft.side == ReadOnly && !immutable.make())
                    GTEST_SKIP() << "chattr +i does not work here (needs root and a file system that has it)";
                if (ft.mode)
                    origin.fault(ft.mode);
                std::string got = use(*r);
                if (ft.mode && std::string(ft.mode) == "trickle")
                    EXPECT_NE(got, want) << "read whole: the trickle was not cut";
                if (ft.mode)
                    EXPECT_TRUE((stored && got == first) || got == "(failed)" || got == "(nothing)" ||
                                want.compare(0, got.size(), got) == 0)
                        << qovtest::firstDifference(got, want);
                else if (strict)
                    EXPECT_TRUE(got == want) << qovtest::firstDifference(got, want);
                else
                    EXPECT_TRUE(got == want || (stored && got == first) || got == "(failed)")
                        << qovtest::firstDifference(got, want);
                origin.fault("ok");
                if (ft.side == ReadOnly) {
                    ASSERT_TRUE(immutable.undo());
                }
                // Once the error schedule's time is up (the longest error caching time), the
                // server's content, to the accessor that met the fault and to a new one.
                pass(*f, 400);
                for (int i = 0; i < 100 && (got = use(*r)) != want; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(got == want) << qovtest::firstDifference(got, want);
                ResAcPtr other = open();
                got = use(*other);
                EXPECT_TRUE(got == want) << qovtest::firstDifference(got, want);
                if (ft.side == Floor && !stored) {
                    EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
                }
            }
}

// What the floor keeps out is streamed from the network: read whole and closed, it is asked
// again as a network accessor is, once its own freshness (here 20 s) is up. Before, every look
// after the close told it as changed, and its reader's get asked the server again each time (two
// or three times a second in play, each on the frame loop).
TEST_F(CacheInvariantsTest, aStreamAtTheFloorReadWholeIsNotAskedAgainWithinItsFreshness)
{
    const struct {
        const char* kind;
        DownloadType download;
        ResAc::GetType get;
        const char* type;
    } kinds[] = {{"picture", 0, ResAc::GET_WHOLE, "image%2Fpng"}, {"clip", 1, ResAc::GET_BACKGROUND, "video%2Fmp4"}};
    int n = 0;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = "floorfresh" + std::to_string(n++);
        const std::string scratch = dir.file(name);
        std::string body = qovtest::patternData(6000, static_cast<unsigned>(n));
        for (char& c : body)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        origin.fault("ok");
        origin.put(name, body, std::string("&cc=max-age%3D20&ct=") + k.type);
        auto f = makeFactory(false, 1.0f, 0, scratch);
        clockAt(*f, 0);
        ResAcPtr r = openCached(*f, origin.url("/" + name), k.download);
        ASSERT_TRUE(getWaiting(*r, k.get));
        EXPECT_TRUE(readAll(*r) == body);
        r->close();
        const int asked = origin.count(name);
        // Its reader, as a picture or a clip is looked at once a frame.
        for (int i = 0; i < 20; ++i) {
            if (r->hasChanged(k.get, 0) && getWaiting(*r, k.get)) {
                readAll(*r);
                r->close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(origin.count(name), asked) << "asked again within its freshness";
        EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
    }
}

// A clip the floor keeps out is read by another thread through a copy of its stream (a medium's
// open off the frame loop): a copy cut under that reader and taken back by the clip's accessor
// fails the clip for its error time, as a cut of the accessor's own does, and is asked again once
// that is up; a copy read whole is read on by the accessor, where the copy stopped.
TEST_F(CacheInvariantsTest, aCopyOfAStreamAtTheFloorCutUnderItsReaderStepsTheErrorSchedule)
{
    const std::string scratch = dir.file("floorcopy");
    std::string body;
    std::unique_ptr<ResourceFactory> f;
    ResAcPtr r = clipAtTheFloor("floorcopy", 7, scratch, body, f);
    ASSERT_EQ(r->type(), ResAc::TYPE_CACHED);
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    origin.fault("cut");
    std::exception_ptr failure;
    ResAcPtr copy = readCopy(r, body.size(), failure);
    ASSERT_TRUE(copy) << "a stream at the floor is read by a copy";
    ASSERT_TRUE(failure) << "the copy met the cut";
    ASSERT_TRUE(r->adoptNetworkCopy(copy, failure));
    origin.fault("ok");
    EXPECT_TRUE(r->hasChanged(ResAc::GET_BACKGROUND, 0)) << "told as a change";
    EXPECT_THROW(r->get(ResAc::GET_BACKGROUND), std::exception) << "within its error time";
    EXPECT_FALSE(r->hasChanged(ResAc::GET_BACKGROUND, 0)) << "not asked before its error time is up";
    const int asked = origin.count("floorcopy");
    pass(*f, 11); // the first error caching time is 10 s
    EXPECT_TRUE(r->hasChanged(ResAc::GET_BACKGROUND, 0)) << "asked again once it is up";
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    EXPECT_EQ(origin.count("floorcopy"), asked + 1);
    // Read whole from here on: the copy's first half, then the accessor reads on from there.
    failure = nullptr;
    copy = readCopy(r, body.size() / 2, failure);
    ASSERT_TRUE(copy);
    ASSERT_FALSE(failure);
    ASSERT_TRUE(r->adoptNetworkCopy(copy, nullptr));
    EXPECT_EQ(r->position(), static_cast<int64_t>(body.size() / 2));
    EXPECT_TRUE(readAll(*r) == body.substr(body.size() / 2)) << "read on where the copy stopped";
    EXPECT_FALSE(r->hasChanged(ResAc::GET_BACKGROUND, 0));
    EXPECT_FALSE(r->hasError());
    r->close();
    EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
}

// A clip the floor keeps out, cut under a copy of its stream read on another thread (a medium's
// open off the frame loop) and taken back, is read on after the cut by its accessor (a demuxer
// draining what it holds before the player sees the change): those reads give nothing and count
// as no failure of their own, so that the one cut is asked again after the first error time
// (10 s), not after a schedule stepped once per read.
TEST_F(CacheInvariantsTest, readsAfterACutOfAStreamAtTheFloorStepTheErrorScheduleOnce)
{
    const std::string scratch = dir.file("floorreadon");
    std::string body;
    std::unique_ptr<ResourceFactory> f;
    ResAcPtr r = clipAtTheFloor("floorreadon", 11, scratch, body, f);
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    origin.fault("cut");
    std::exception_ptr failure;
    ResAcPtr copy = readCopy(r, body.size(), failure);
    ASSERT_TRUE(copy) << "a stream at the floor is read by a copy";
    ASSERT_TRUE(failure) << "the copy met the cut";
    char buffer[4096];
    ASSERT_TRUE(r->adoptNetworkCopy(copy, failure));
    ASSERT_TRUE(r->cutUnderReader());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r->read(buffer, sizeof buffer, false), 0u) << "a cut body reads no more";
    origin.fault("ok");
    EXPECT_TRUE(r->hasChanged(ResAc::GET_BACKGROUND, 0)) << "told as a change";
    EXPECT_THROW(r->get(ResAc::GET_BACKGROUND), std::exception) << "within its error time";
    const int asked = origin.count("floorreadon");
    pass(*f, 11); // the first error caching time is 10 s
    EXPECT_TRUE(r->hasChanged(ResAc::GET_BACKGROUND, 0)) << "asked again once the first error time is up";
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    EXPECT_EQ(origin.count("floorreadon"), asked + 1);
    EXPECT_TRUE(readAll(*r) == body);
    r->close();
}

// A clip the floor keeps out whose get leaves the stream's fetch to the copy (a medium opened on a
// worker): that get asks nothing, the copy's fetch is the one request, and once the copy is taken
// back the accessor reads on with its length. A failure that stands is still thrown by such a
// get, without a request: the error schedule holds for it too.
TEST_F(CacheInvariantsTest, aStreamAtTheFloorWhoseGetLeftItsFetchToACopyIsAskedForOnce)
{
    const std::string scratch = dir.file("floorleft");
    std::string body;
    std::unique_ptr<ResourceFactory> f;
    ResAcPtr r = clipAtTheFloor("floorleft", 9, scratch, body, f);
    ASSERT_EQ(r->type(), ResAc::TYPE_CACHED);
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    EXPECT_EQ(origin.count("floorleft"), 0) << "the get asked";
    ResAcPtr copy = r->networkCopy();
    ASSERT_TRUE(copy);
    std::string half(body.size() / 2, '\0');
    std::thread reader([&] {
        ASSERT_TRUE(copy->get(ResAc::GET_DEFAULT));
        size_t n = 0;
        while (n < half.size()) {
            const size_t k = copy->read(half.data() + n, half.size() - n, true);
            ASSERT_GT(k, 0u);
            n += k;
        }
    });
    reader.join();
    ASSERT_TRUE(r->adoptNetworkCopy(copy, nullptr));
    EXPECT_EQ(r->length(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(r->position(), static_cast<int64_t>(half.size()));
    EXPECT_TRUE(half + readAll(*r) == body);
    EXPECT_EQ(origin.count("floorleft"), 1);
    r->close();
    // A cut copy steps the error schedule; the next get that would leave its fetch throws.
    origin.fault("cut");
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_BACKGROUND));
    copy = r->networkCopy();
    std::exception_ptr failure;
    try {
        copy->get(ResAc::GET_DEFAULT);
        readAll(*copy);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure && !copy->hasError())
        failure = std::make_exception_ptr(std::runtime_error("ended short"));
    ASSERT_TRUE(r->adoptNetworkCopy(copy, failure));
    origin.fault("ok");
    const int asked = origin.count("floorleft");
    ASSERT_TRUE(r->leaveFetchToCopy());
    EXPECT_THROW(r->get(ResAc::GET_BACKGROUND), std::exception) << "within its error time";
    EXPECT_EQ(origin.count("floorleft"), asked);
    EXPECT_EQ(storedFiles(scratch + "/cache"), 0) << "kept past the floor";
}
