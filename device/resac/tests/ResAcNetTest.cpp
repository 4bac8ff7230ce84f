#include "device/resac/ResAcNet.h"
#include "device/resac/ResAcData.h"
#include "device/resac/cloud/CloudConfig.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/internal/CheckThreads.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/tests/TestTLS.h"
#include "utils/JSON.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <utime.h>

namespace {

// A check's answer: looks until the check the first look started is taken in (a look never
// waits for it).
bool answerOf(ResAcNet& r, ResAc::GetType type)
{
    bool changed = r.hasChanged(type, 0);
    for (int k = 0; k < 3000 && r.checking(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        changed = r.hasChanged(type, 0);
    }
    EXPECT_FALSE(r.checking()) << "the check never ended";
    return changed;
}

class ResAcNetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = new qovtest::Nginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    std::shared_ptr<ResAcNet> open(const std::string& url)
    {
        return std::make_shared<ResAcNet>(&m_factory, URI::fromString(url), URI(), -1, ResAcConfig());
    }
    static std::string readAll(ResAc& r)
    {
        std::string s;
        char buf[5000];
        size_t n;
        while ((n = r.read(buf, sizeof buf - 1, false)) > 0)
            s.append(buf, n);
        return s;
    }
    static qovtest::Nginx* s_nginx;
    ResourceFactory m_factory{nullptr, "1.0"};
};
qovtest::Nginx* ResAcNetTest::s_nginx = nullptr;

TEST_F(ResAcNetTest, revalidationKeepsContentOn304AndRefetchesAChangedFile)
{
    std::string path = s_nginx->www + "/doc.txt";
    qovtest::writeFile(path, "version one");
    utimbuf old{1600000000, 1600000000};
    utime(path.c_str(), &old);
    auto r = open(s_nginx->url("/doc.txt"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "version one");
    std::string etag = r->eTag();
    EXPECT_FALSE(etag.empty());
    EXPECT_EQ(etag[0], '"');                                // the server's own ETag, as received
    EXPECT_EQ(r->cachingTime(), ResAcConfig().maxDuration); // heuristic of a years-old file, capped
    r->close();

    EXPECT_FALSE(r->get(ResAc::GET_REVALIDATE)); // 304: the old content stays
    EXPECT_EQ(r->lastStatus(), 0);
    EXPECT_EQ(r->eTag(), etag);

    qovtest::writeFile(path, "version two, longer");
    EXPECT_TRUE(r->get(ResAc::GET_REVALIDATE));
    EXPECT_EQ(readAll(*r), "version two, longer");
    EXPECT_NE(r->eTag(), etag);
}

TEST_F(ResAcNetTest, maxAgeBelowTheFloorIsRaisedToTheShortestFreshness)
{
    qovtest::writeFile(s_nginx->www + "/cached/c.txt", "c");
    auto r = open(s_nginx->url("/cached/c.txt"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(r->cachingTime(), ResAcConfig().minDuration);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)); // response still held: no request
}

// Past its freshness, a check that finds the resource unchanged makes it fresh again for its
// caching time: the next checks within it ask nothing (a document's accessor is asked every
// frame: without this, each frame asked the server once more).
TEST_F(ResAcNetTest, aCheckThatFindsNoChangeRenewsTheFreshness)
{
    qovtest::writeFile(s_nginx->www + "/cached/renewed.txt", "the same");
    const svg::UTCClockValue start = svg::UTCClockValue::now();
    m_factory.setTime(start);
    auto r = open(s_nginx->url("/cached/renewed.txt"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "the same");
    r->close();
    const int64_t caching = r->cachingTime() * 1000; // ns
    ASSERT_GT(caching, 0);
    const svg::UTCClockValue later(start.count() + caching + 1000000000LL);
    m_factory.setTime(later);
    ASSERT_FALSE(r->isCacheValid(later));
    EXPECT_FALSE(answerOf(*r, ResAc::GET_DEFAULT)); // one check, unchanged
    EXPECT_TRUE(r->isCacheValid(svg::UTCClockValue(later.count() + caching / 2)))
        << "the check left the resource stale: the next call asks again";
    EXPECT_FALSE(r->isCacheValid(svg::UTCClockValue(later.count() + caching + 1000000000LL)));
}

TEST_F(ResAcNetTest, rangesGive206AndTheRequestedBytes)
{
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += static_cast<char>('0' + i % 10);
    qovtest::writeFile(s_nginx->www + "/ranged.bin", body);
    auto r = open(s_nginx->url("/ranged.bin"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    readAll(*r);
    EXPECT_EQ(r->getPartial(false, 100, 199), ResAcNet::PARTIAL_OK);
    EXPECT_EQ(r->lastStatus(), 206);
    EXPECT_EQ(r->length(), 1000);
    char buf[200];
    size_t n = r->read(buf, 100, false);
    EXPECT_EQ(std::string(buf, n), body.substr(100, 100));

    EXPECT_EQ(r->getPartial(false, 5000, 0), ResAcNet::PARTIAL_MISMATCH); // 416
}

// The accessor a full or read-only cache hands out is the clip's only copy: a demuxer reads an
// MP4's index at its end and seeks back to the first box, a TS reader goes back to 0 after
// probing. Each step gives the bytes at its target, whatever the step before left open.
TEST_F(ResAcNetTest, seeksGiveTheBytesAtTheTargetInEveryDirection)
{
    std::string body;
    for (int i = 0; i < 300000; ++i)
        body += static_cast<char>((static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(i) / 251u) & 0xffu);
    const int64_t size = static_cast<int64_t>(body.size());
    qovtest::writeFile(s_nginx->www + "/clip.mp4", body);
    auto r = open(s_nginx->url("/clip.mp4"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    struct Step {
        int64_t offset;
        Resource::Seek origin;
        int64_t at;   // position the seek gives
        size_t bytes; // then read
    };
    const Step steps[] = {
        {0, Resource::FROM_START, 0, 2048},             // probed, back to 0 with the body open
        {0, Resource::FROM_START, 0, 32768},            // the first boxes
        {size - 5000, Resource::FROM_START, size - 5000, 5000}, // the index at the end, read to it
        {0x30, Resource::FROM_START, 0x30, 40000},      // back from the end (body ended)
        {1000, Resource::FROM_CURRENT, 41048, 100},     // a short step: read through
        {200000, Resource::FROM_CURRENT, 241148, 100},  // a long one: a range
        {-50, Resource::FROM_END, size - 50, 50},
        {10, Resource::FROM_START, 10, 10},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        ASSERT_EQ(r->seek(s.offset, s.origin), s.at) << i;
        EXPECT_EQ(r->position(), s.at) << i;
        std::string got(s.bytes, '\0');
        size_t n = 0;
        while (n < s.bytes) {
            const size_t k = r->read(&got[n], s.bytes - n, false);
            if (k == 0)
                break;
            n += k;
        }
        EXPECT_EQ(n, s.bytes) << i;
        EXPECT_TRUE(got == body.substr(static_cast<size_t>(s.at), s.bytes)) << i;
        EXPECT_EQ(r->length(), size) << i;
    }
    // At or past the end: nothing more, no failure.
    EXPECT_EQ(r->seek(size + 10, Resource::FROM_START), size + 10);
    char c;
    EXPECT_EQ(r->read(&c, 1, false), 0u);
    EXPECT_THROW(r->seek(-1, Resource::FROM_START), QOVError);
    // A demuxer's offset from a hostile file: a sum past int64 is refused, not wrapped.
    ASSERT_EQ(r->seek(10, Resource::FROM_START), 10);
    EXPECT_THROW(r->seek(INT64_MAX, Resource::FROM_CURRENT), QOVError);
    EXPECT_THROW(r->seek(INT64_MAX, Resource::FROM_END), QOVError);

    // Another version on the server: its bytes never mix with those read.
    ASSERT_EQ(r->seek(0, Resource::FROM_START), 0);
    qovtest::writeFile(s_nginx->www + "/clip.mp4", body.substr(1) + "changed");
    EXPECT_THROW(r->seek(100000, Resource::FROM_START), QOVError);
}

// A server that serves no ranges (Python's own, as content developers run it) sends the whole
// body for each seek back: read through to the target, unless the version changed meanwhile.
TEST(ResAcNetPlainServerTest, seeksBackReadThroughAWholeBodyOfTheSameVersion)
{
    ScratchDir www;
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += static_cast<char>((i * 31 + i / 97) & 0xff);
    const std::string file = www.write("clip.ts", body);
    utimbuf old{1600000000, 1600000000};
    utime(file.c_str(), &old);
    qovtest::PythonPeer server(QOV_TEST_DATA "/plain-http-server.py", "plainhttp", {www.path()});
    ResourceFactory factory{nullptr, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/clip.ts")), URI(), -1, ResAcConfig());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    char head[2048];
    ASSERT_EQ(r->read(head, sizeof head, false), sizeof head); // probed
    for (const int64_t at : {int64_t(0), int64_t(150000), int64_t(0x30)}) {
        ASSERT_EQ(r->seek(at, Resource::FROM_START), at);
        char buf[1000];
        ASSERT_EQ(r->read(buf, sizeof buf, false), sizeof buf) << at;
        EXPECT_TRUE(std::string(buf, sizeof buf) == body.substr(static_cast<size_t>(at), sizeof buf)) << at;
    }
    www.write("clip.ts", body + "longer");
    EXPECT_THROW(r->seek(10, Resource::FROM_START), QOVError);
}

// A body that trickles (2 bytes/s, under the floor rate of 4 KiB/s) is cut once the reader has
// waited the floor time (here 1 s) for it, however it reads: a download's partial reads, a
// stream's whole ones; not read to its end (40 bytes, 20 s). The accessor is then in error, its
// request closed, and a new get asks again.
TEST(ResAcNetFloorRateTest, aBodyUnderTheFloorRateIsCutWhoeverReadsIt)
{
    qovtest::HostileServer server;
    ResourceFactoryConfig cfg;
    cfg.floorRateTime = 1000000; // µs
    ResourceFactory factory{&cfg, "1.0"};
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial reads" : "whole reads");
        auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/trickle?size=40")), URI(), -1,
                                            ResAcConfig());
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
        size_t got = 0;
        int code = 0;
        try {
            char buf[4096];
            size_t n;
            while ((n = r->read(buf, sizeof buf, partial)) > 0)
                got += n;
        } catch (const QOVError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, QOVError::NET_TIMEOUT);
        EXPECT_LT(got, 40u) << "read on past the floor";
        EXPECT_TRUE(r->eof());
        ASSERT_TRUE(r->get(ResAc::GET_DEFAULT)); // asked again
        r->close();
    }
}

// A look at a body tells only the bytes that have come, and never waits for more (a read it
// allowed takes them at once): the first 16 of 40 come, the rest once the server lets them go.
// The length bounds the look, as the end does: asking for more than is left asks for the rest.
TEST(ResAcNetLookTest, aLookTellsOnlyTheBytesThatHaveCome)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/stall?size=40&first=16")), URI(), -1,
                                        ResAcConfig());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    auto lookUntil = [&](size_t size) {
        for (int k = 0; k < 3000; ++k) {
            if (r->bytesHere(size) == size)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(lookUntil(16));
    for (const size_t size : {17u, 24u, 40u, 1u << 20})
        EXPECT_EQ(r->bytesHere(size), 16u) << size;
    char buf[64];
    ASSERT_EQ(r->read(buf, 16, false), 16u);
    EXPECT_EQ(std::string(buf, 16), std::string(16, 'h'));
    EXPECT_EQ(r->bytesHere(1), 0u);
    auto release = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/release")), URI(), -1,
                                              ResAcConfig());
    ASSERT_TRUE(release->get(ResAc::GET_DEFAULT));
    release->close();
    ASSERT_TRUE(lookUntil(1u << 20)); // all 24 that are left
    ASSERT_EQ(r->read(buf, sizeof buf, false), 24u);
    EXPECT_EQ(std::string(buf, 24), std::string(24, 'r'));
    EXPECT_EQ(r->bytesHere(1), 1u); // at its end no read waits
    EXPECT_EQ(r->read(buf, sizeof buf, false), 0u);
}

// checkAvailable is the look's yes or no, never a wait: before the fetch and at the end nothing
// is to come (yes); on a body whose first 16 of 40 bytes came, 16 are there and 17 are not, until
// the server lets the rest go (asking past the end then asks for what is left).
TEST(ResAcNetLookTest, checkAvailableSaysWhetherTheBytesHaveCome)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/stall?size=40&first=16")), URI(), -1,
                                        ResAcConfig());
    EXPECT_TRUE(r->checkAvailable(1 << 20)) << "before the fetch";
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    auto lookUntil = [&](size_t size) {
        for (int k = 0; k < 3000; ++k) {
            if (r->checkAvailable(size))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(lookUntil(16));
    EXPECT_FALSE(r->checkAvailable(17));
    EXPECT_FALSE(r->checkAvailable(1 << 20));
    auto release = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/release")), URI(), -1,
                                              ResAcConfig());
    ASSERT_TRUE(release->get(ResAc::GET_DEFAULT));
    release->close();
    ASSERT_TRUE(lookUntil(1 << 20));
    char buf[64];
    ASSERT_EQ(r->read(buf, sizeof buf, false), 40u);
    EXPECT_TRUE(r->checkAvailable(1)) << "at the end";
}

// A get that leaves its fetch to a copy asks nothing; the copy, fetched and read on another
// thread, then becomes the accessor, which reads on where the copy stopped, with the copy's answer
// (length, validator, freshness) as its own get's. An accessor that fetched itself keeps its own
// fetch. Three requests in all: the copy's and the second accessor's two.
TEST(ResAcNetCopyTest, aGetLeftToACopyAsksNothingAndTheCopyThenBecomesTheAccessor)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    const URI uri = URI::fromString(server.url("/slow?size=40000"));
    auto r = std::make_shared<ResAcNet>(&factory, uri, URI(), -1, ResAcConfig());
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    ResAcPtr copy = r->networkCopy();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->get(ResAc::GET_DEFAULT));
    char buf[50000];
    ASSERT_EQ(copy->read(buf, 1000, false), 1000u);
    ASSERT_TRUE(r->adoptNetworkCopy(copy, nullptr));
    EXPECT_EQ(r->position(), 1000);
    EXPECT_EQ(r->length(), 40000);
    EXPECT_TRUE(r->isLengthKnown());
    EXPECT_EQ(r->eTag(), copy->eTag());
    EXPECT_EQ(r->lastGetTime(), copy->lastGetTime());
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "its body flows";
    size_t got = 0, n;
    while ((n = r->read(buf + got, sizeof buf - got, false)) > 0)
        got += n;
    EXPECT_EQ(got, 39000u);
    EXPECT_EQ(std::string(buf, got), std::string(got, 's'));
    auto fetched = std::make_shared<ResAcNet>(&factory, uri, URI(), -1, ResAcConfig());
    ASSERT_TRUE(fetched->get(ResAc::GET_DEFAULT));
    ResAcPtr other = fetched->networkCopy();
    ASSERT_TRUE(other->get(ResAc::GET_DEFAULT));
    EXPECT_FALSE(fetched->adoptNetworkCopy(other, nullptr));
    EXPECT_EQ(fetched->read(buf, 10, false), 10u) << "its own fetch reads on";
    auto reqs = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/requests")), URI(), -1,
                                           ResAcConfig());
    ASSERT_TRUE(reqs->get(ResAc::GET_DEFAULT));
    n = reqs->read(buf, 100, false);
    EXPECT_EQ(std::string(buf, n), "endless=0 slow=3");
}

// A copy that read its body whole and holds it (holdBody) brings it to the accessor that adopts
// it: every read, a seek back and a get that asks nothing come from memory (one request in all);
// the next get left to a copy lets the body go.
TEST(ResAcNetCopyTest, aBodyItsCopyHoldsIsReadFromMemoryUntilTheNextFetch)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/slow?size=40000")), URI(), -1,
                                        ResAcConfig());
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_WHOLE));
    ResAcPtr copy = r->networkCopy();
    ASSERT_TRUE(copy->get(ResAc::GET_WHOLE));
    auto body = std::make_shared<std::vector<uint8_t>>();
    uint8_t buf[50000];
    for (size_t n; (n = copy->read(buf, sizeof buf, false)) > 0;)
        body->insert(body->end(), buf, buf + n);
    ASSERT_EQ(body->size(), 40000u);
    ASSERT_TRUE(copy->holdBody(body));
    ASSERT_TRUE(r->adoptNetworkCopy(copy, nullptr));
    EXPECT_TRUE(r->wholeHere());
    EXPECT_EQ(r->position(), 0);
    EXPECT_EQ(r->length(), 40000);
    EXPECT_EQ(r->bytesHere(50000), 50000u);
    auto readAll = [&] {
        std::string got;
        for (size_t n; (n = r->read(buf, 7000, false)) > 0;)
            got.append(reinterpret_cast<char*>(buf), n);
        return got;
    };
    EXPECT_EQ(readAll(), std::string(40000, 's'));
    EXPECT_EQ(r->position(), 0) << "a read at the end closes the body, as ever";
    EXPECT_EQ(r->seek(39990, Resource::FROM_START), 39990);
    EXPECT_EQ(r->read(buf, 100, false), 10u);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT)) << "asks nothing: the body read again";
    EXPECT_EQ(readAll().size(), 40000u);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "fresh";
    ASSERT_TRUE(r->leaveFetchToCopy());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_FALSE(r->wholeHere()) << "a fetch left to a copy lets the held body go";
    auto reqs = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/requests")), URI(), -1,
                                           ResAcConfig());
    ASSERT_TRUE(reqs->get(ResAc::GET_DEFAULT));
    const size_t n = reqs->read(buf, 100, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "endless=0 slow=1");
}

// A reader that only looks while a body trickles (2 bytes/s under a floor of 4 KiB/s) waits for
// it as much as one whose read waits: its looks say "not yet" until the floor time (1 s) of
// looking is up, the next read gives the cut, and the accessor is in error as after a read's.
TEST(ResAcNetLookTest, looksAtATrickleCountForTheFloorRateAndTheReadGivesTheCut)
{
    qovtest::HostileServer server;
    ResourceFactoryConfig cfg;
    cfg.floorRateTime = 1000000; // µs
    ResourceFactory factory{&cfg, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/trickle?size=40")), URI(), -1,
                                        ResAcConfig());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    int notYet = 0;
    while (notYet < 3000 && r->bytesHere(40) < 40) {
        ++notYet;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(notYet, 0);
    ASSERT_LT(notYet, 3000) << "the looks were never cut";
    int code = 0;
    try {
        char buf[64];
        r->read(buf, sizeof buf, false);
    } catch (const QOVError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, QOVError::NET_TIMEOUT);
    EXPECT_TRUE(r->hasError());
    EXPECT_TRUE(r->eof());
}

// A body cut under its reader goes on the error schedule as a failed request does, whatever the
// answer's own freshness (here none is given: the longest): not due at once, due after the first
// error wait (10 s and a random part under it), twice that after a second cut; once due,
// hasChanged tells the reader to get it again.
TEST(ResAcNetFloorRateTest, aCutBodyWaitsOnTheErrorScheduleAndIsThenReportedChanged)
{
    qovtest::HostileServer server;
    ResourceFactoryConfig cfg;
    cfg.floorRateTime = 1000000; // µs
    ResourceFactory factory{&cfg, "1.0"};
    const ResAcConfig c;
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/trickle?size=40")), URI(), -1, c);
    auto cut = [&] {
        if (!r->get(ResAc::GET_DEFAULT))
            return false;
        char buf[64];
        try {
            while (r->read(buf, sizeof buf, true) > 0) {
            }
        } catch (const QOVError&) {
            return true;
        }
        return false;
    };
    const int64_t t0 = svg::UTCClockValue::now().count();
    auto at = [&](int64_t us) { factory.setTime(svg::UTCClockValue(t0 + us * 1000)); };
    at(0);
    ASSERT_TRUE(cut());
    const int64_t first = r->ownCachingTime();
    EXPECT_GE(first, c.minDuration);
    EXPECT_LT(first, 2 * c.minDuration);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "due at once";
    at(first - 1000000);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "due before its wait is up";
    const int64_t due = first + 1000000;
    at(due);
    EXPECT_TRUE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "not due once its wait is up";
    ASSERT_TRUE(cut());
    EXPECT_EQ(r->ownCachingTime(), std::min(2 * first, c.errorDuration)) << "the second cut's wait";
    at(due + 2 * first - 1000000);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
}

// The floor measures the server, not the reader: a reader that takes its time between reads (a
// clip read as it plays) gets the whole body, however far under the floor rate its own pace is
// (here 16 KiB every 0.15 s against a floor of 1 MiB/s over 0.1 s).
TEST_F(ResAcNetTest, aReaderThatTakesItsTimeIsNeverCutForItsOwnPace)
{
    std::string body;
    for (int i = 0; i < 96 * 1024; ++i)
        body += static_cast<char>('a' + i % 23);
    qovtest::writeFile(s_nginx->www + "/paced.bin", body);
    ResourceFactoryConfig cfg;
    cfg.floorRate = 1 << 20;
    cfg.floorRateTime = 100000; // µs
    ResourceFactory factory{&cfg, "1.0"};
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(s_nginx->url("/paced.bin")), URI(), -1, ResAcConfig());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    std::string got;
    char buf[16384];
    size_t n;
    while ((n = r->read(buf, sizeof buf, false)) > 0) {
        got.append(buf, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(got == body) << got.size();
}

TEST_F(ResAcNetTest, backOffDoublesUpToTheErrorLimitOnADeadPort)
{
    const qovtest::RefusedPort dead;
    auto r = open("http://127.0.0.1:" + std::to_string(dead.port()) + "/x");
    r->setCachingTime(0);
    EXPECT_THROW(r->get(ResAc::GET_REVALIDATE), QOVError); // first failure is reported
    int64_t first = r->ownCachingTime();
    const ResAcConfig c;
    EXPECT_GE(first, c.minDuration);
    EXPECT_LT(first, 2 * c.minDuration); // minDuration plus a random part below minDuration
    int64_t expected = first;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(r->get(ResAc::GET_REVALIDATE)); // later failures keep the old content
        expected = std::min(expected * 2, c.errorDuration);
        EXPECT_EQ(r->ownCachingTime(), expected) << i;
    }
    EXPECT_EQ(r->ownCachingTime(), c.errorDuration);
}

// A get the server answers with an error ("503", "403"), made by the accessor or by a copy it
// left its fetch to (as a clip's open on a worker does), leaves the accessor able to ask again:
// its next look starts a check. Before, the error answer's request stayed open and every later
// look asked nothing ("no request for the query"), so a clip whose first fetch failed with the
// cache off was never asked for again.
TEST_F(ResAcNetTest, aGetAnsweredWithAnErrorLeavesTheAccessorFreeToCheckAgain)
{
    for (const char* path : {"/unavailable", "/forbidden"}) {
        for (const bool byCopy : {false, true}) {
            SCOPED_TRACE(std::string(path) + (byCopy ? " by a copy" : " by the accessor"));
            auto r = open(s_nginx->url(path));
            if (byCopy) {
                ASSERT_TRUE(r->leaveFetchToCopy());
                ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
                ResAcPtr copy = r->networkCopy();
                ASSERT_TRUE(copy);
                std::exception_ptr failure;
                try {
                    copy->get(ResAc::GET_DEFAULT);
                } catch (const QOVError&) {
                    failure = std::current_exception();
                }
                ASSERT_TRUE(failure) << "an error answer is a failed fetch";
                r->adoptNetworkCopy(copy, failure);
            } else {
                EXPECT_THROW(r->get(ResAc::GET_DEFAULT), QOVError);
            }
            r->hasChanged(ResAc::GET_FORCE_CHECK, 0);
            EXPECT_TRUE(r->checking()) << "the look asked nothing";
            answerOf(*r, ResAc::GET_FORCE_CHECK);
        }
    }
}

TEST_F(ResAcNetTest, only405Or501SwitchOffHeadRequests)
{
    qovtest::writeFile(s_nginx->www + "/nohead/a.txt", "a");
    qovtest::writeFile(s_nginx->www + "/headforbidden/a.txt", "a");
    auto refused = open(s_nginx->url("/nohead/a.txt"));
    EXPECT_TRUE(answerOf(*refused, ResAc::GET_FORCE_CHECK)); // not fetched yet
    EXPECT_FALSE(refused->headSupported());
    ASSERT_TRUE(refused->get(ResAc::GET_DEFAULT));
    refused->close();
    EXPECT_FALSE(answerOf(*refused, ResAc::GET_FORCE_CHECK));

    auto forbidden = open(s_nginx->url("/headforbidden/a.txt"));
    ASSERT_TRUE(forbidden->get(ResAc::GET_DEFAULT));
    forbidden->close();
    EXPECT_TRUE(answerOf(*forbidden, ResAc::GET_FORCE_CHECK)); // the first failure reports a change
    EXPECT_TRUE(forbidden->headSupported());
}

// The requests nginx logged for `name` under /nohead/, in order: "HEAD 405, GET 304, ...".
std::string noHeadRequests(const std::string& logPath, const std::string& name)
{
    std::istringstream log(qovtest::fileText(logPath));
    std::string seen;
    for (std::string line; std::getline(log, line);) {
        for (const char* method : {"GET", "HEAD"}) {
            const std::string asked = std::string("\"") + method + " /nohead/" + name + " ";
            const size_t at = line.find(asked);
            const size_t status = at == std::string::npos ? at : line.find("\" ", at);
            if (status != std::string::npos)
                seen += (seen.empty() ? "" : ", ") + std::string(method) + " " + line.substr(status + 2, 3);
        }
    }
    return seen;
}

// A server that refuses HEAD is still asked on the freshness schedule, with the conditional GET
// a revalidation sends: an unchanged file costs one 304 a period, a replaced one is told at the
// first look once its check falls due, and looks within the freshness ask nothing. (Before, the
// refusal ended the checks: a new version never showed.)
TEST_F(ResAcNetTest, aServerThatRefusesHeadIsCheckedWithAConditionalGetEachPeriod)
{
    const std::string name = "replaced.txt";
    const std::string path = s_nginx->www + "/nohead/" + name;
    const std::string logPath = s_nginx->dir() + "/nohead.log";
    qovtest::writeFile(path, "version one");
    utimbuf old{1600000000, 1600000000};
    utime(path.c_str(), &old);
    // nginx writes its log line once the answer is sent: the client may look first.
    auto requestsAre = [&](const std::string& expected) {
        for (int k = 0; k < 500 && noHeadRequests(logPath, name) != expected; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return noHeadRequests(logPath, name);
    };
    svg::UTCClockValue at = svg::UTCClockValue::now();
    m_factory.setTime(at);
    auto r = open(s_nginx->url("/nohead/" + name));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "version one");
    r->close();
    const int64_t period = r->cachingTime() * 1000; // ns
    ASSERT_GT(period, 0);
    const auto step = [&](int64_t ns) {
        at = svg::UTCClockValue(at.count() + ns);
        m_factory.setTime(at);
    };

    step(period / 2);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_FALSE(r->checking()) << "a look within the freshness asked the server";
    step(period / 2 + 1000000000LL);
    EXPECT_FALSE(answerOf(*r, ResAc::GET_DEFAULT)); // the HEAD refused
    EXPECT_FALSE(r->headSupported());
    EXPECT_FALSE(answerOf(*r, ResAc::GET_DEFAULT)); // its GET: 304
    EXPECT_EQ(requestsAre("GET 200, HEAD 405, GET 304"), "GET 200, HEAD 405, GET 304");

    qovtest::writeFile(path, "version two, longer");
    utimbuf newer{1700000000, 1700000000};
    utime(path.c_str(), &newer);
    step(period / 2);
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "the 304 left the resource stale";
    EXPECT_FALSE(r->checking());
    step(period / 2 + 1000000000LL);
    EXPECT_TRUE(answerOf(*r, ResAc::GET_DEFAULT)) << "the new version was never told";
    ASSERT_TRUE(r->get(ResAc::GET_REVALIDATE));
    EXPECT_EQ(readAll(*r), "version two, longer");
    r->close();
    EXPECT_EQ(requestsAre("GET 200, HEAD 405, GET 304, GET 200, GET 200"),
              "GET 200, HEAD 405, GET 304, GET 200, GET 200");

    step(period + 1000000000LL);
    EXPECT_FALSE(answerOf(*r, ResAc::GET_DEFAULT)) << "the new version told again";
    EXPECT_EQ(requestsAre("GET 200, HEAD 405, GET 304, GET 200, GET 200, GET 304"),
              "GET 200, HEAD 405, GET 304, GET 200, GET 200, GET 304");
}

// A server that takes a freshness check (HEAD) and holds its answer (the frame loop asks every
// frame, and a silent server held it until the transfer's time-out).
class ResAcNetCheckTest : public testing::Test {
protected:
    // What the server says at `path`, asked with a factory of the test's own.
    std::string ask(const std::string& path)
    {
        ResAcPtr r = m_peer.newHTTPResAc(URI::fromString(m_server.url(path)), URI(), URI(), -1);
        if (!r->get(ResAc::GET_DEFAULT))
            return "";
        std::string s;
        char buf[256];
        size_t n;
        while ((n = r->read(buf, sizeof buf - 1, false)) > 0)
            s.append(buf, n);
        return s;
    }
    // Read whole (ETag "one"), then past its freshness: the next look starts a check, which the
    // server answers with the ETag `etag` once let.
    std::shared_ptr<ResAcNet> stale(ResourceFactory& factory, const std::string& etag)
    {
        const svg::UTCClockValue start = svg::UTCClockValue::now();
        factory.setTime(start);
        auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(m_server.url("/held?etag=" + etag)), URI(), -1,
                                            ResAcConfig());
        EXPECT_TRUE(r->get(ResAc::GET_DEFAULT));
        char buf[16];
        while (r->read(buf, sizeof buf, false) > 0) {
        }
        r->close();
        factory.setTime(svg::UTCClockValue(start.count() + r->cachingTime() * 1000 + 1000000000LL));
        return r;
    }
    static bool within20s(const std::function<bool()>& done)
    {
        for (int k = 0; k < 2000; ++k) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static size_t threadsAlive()
    {
        size_t n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    qovtest::HostileServer m_server;
    ResourceFactory m_peer{nullptr, "1.0"};
};

TEST_F(ResAcNetCheckTest, aCheckTheServerHoldsLeavesItsAskerAndItsAnswerShowsOnALaterLook)
{
    ResourceFactory factory{nullptr, "1.0"};
    auto r = stale(factory, "two");
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "the look waited for the server's answer";
    ASSERT_TRUE(within20s([&] { return ask("/heads") == "heads=1 answered=0"; })) << ask("/heads");
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << k;
    EXPECT_TRUE(r->checking());
    ask("/let-heads");
    EXPECT_TRUE(within20s([&] { return r->hasChanged(ResAc::GET_DEFAULT, 0); })) << "the new ETag was never told";
    EXPECT_FALSE(r->checking());
    EXPECT_EQ(ask("/heads"), "heads=1 answered=1") << "more than one check at a time";
    EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "told twice";
}

// A server that refuses HEAD with 501 and sends no validator (no ETag, no Last-Modified) is
// checked with a GET each period, and each such answer counts as a change, as a HEAD without
// validators does: the checks never stop, and the get that follows fetches the body again.
TEST_F(ResAcNetCheckTest, aServerWithoutHeadOrValidatorsIsToldChangedEachPeriod)
{
    ResourceFactory factory{nullptr, "1.0"};
    svg::UTCClockValue at = svg::UTCClockValue::now();
    factory.setTime(at);
    auto r = std::make_shared<ResAcNet>(&factory, URI::fromString(m_server.url("/stats")), URI(), -1, ResAcConfig());
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    char buf[64];
    while (r->read(buf, sizeof buf - 1, false) > 0) {
    }
    r->close();
    const int64_t period = r->cachingTime() * 1000; // ns
    ASSERT_GT(period, 0);
    at = svg::UTCClockValue(at.count() + period + 1000000000LL);
    factory.setTime(at);
    EXPECT_FALSE(answerOf(*r, ResAc::GET_DEFAULT)); // the HEAD refused: nothing told yet
    EXPECT_FALSE(r->headSupported());
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(answerOf(*r, ResAc::GET_DEFAULT)) << "a GET without validators was taken for no change";
        ASSERT_TRUE(r->get(ResAc::GET_REVALIDATE));
        std::string body;
        size_t n;
        while ((n = r->read(buf, sizeof buf - 1, false)) > 0)
            body.append(buf, n);
        EXPECT_EQ(body.rfind("sent=", 0), 0u) << body;
        r->close();
        EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0)) << "asked again within the freshness";
        EXPECT_FALSE(r->checking());
        at = svg::UTCClockValue(at.count() + r->cachingTime() * 1000 + 1000000000LL);
        factory.setTime(at);
    }
}

// The player's stop drops its accessors and then closes the factory: a check in flight ends with
// either, not when the server answers, and leaves no thread.
TEST_F(ResAcNetCheckTest, aCheckInFlightEndsWithItsAccessorOrTheFactorysCloseAndLeavesNoThread)
{
    const struct {
        const char* name;
        bool closeFirst; // the factory's close while the accessor is held, or the accessor dropped
    } kCases[] = {{"the accessor dropped", false}, {"the factory's close", true}};
    m_peer.waitTempDirCleaned();
    // A sanitizer's runtime starts a thread of its own with the process's first other one.
    std::thread([] {}).join();
    const size_t before = threadsAlive();
    int heads = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto factory = std::make_unique<ResourceFactory>(nullptr, "1.0");
        auto r = stale(*factory, "two");
        EXPECT_FALSE(r->hasChanged(ResAc::GET_DEFAULT, 0));
        ++heads;
        const std::string held = "heads=" + std::to_string(heads) + " answered=0";
        ASSERT_TRUE(within20s([&] { return ask("/heads") == held; })) << ask("/heads");
        EXPECT_GT(threadsAlive(), before);
        if (c.closeFirst) {
            factory->beginClose();
            factory->checkThreads().stop();
            EXPECT_EQ(factory->checkThreads().running(), 0u);
        }
        r.reset();
        // A thread joined may still be listed for a moment.
        EXPECT_TRUE(within20s([&] { return threadsAlive() == before; })) << threadsAlive() << " " << before;
        factory.reset();
        EXPECT_TRUE(within20s([&] { return threadsAlive() == before; })) << threadsAlive() << " " << before;
        EXPECT_EQ(ask("/heads"), held) << "the check waited for the server";
    }
}

TEST_F(ResAcNetTest, contentHashIsTheDocumentedSuperFastHash)
{
    EXPECT_EQ(ResAcNet::computeHash(nullptr, 0, 0), 0u);
    EXPECT_EQ(ResAcNet::computeHash("", 0, 7), 7u);
    uint32_t a = ResAcNet::computeHash("abcdefg", 7, 0);
    uint32_t b = ResAcNet::computeHash("abcdefh", 7, 0);
    EXPECT_NE(a, b);
    // Trailing bytes are unsigned: 0xFF differs from what a sign-extending version gives for 0x7F.
    EXPECT_NE(ResAcNet::computeHash("\xff", 1, 0), ResAcNet::computeHash("\x7f", 1, 0));
}

} // namespace

namespace {

TEST_F(ResAcNetTest, withoutAnETagTheValidatorIsBuiltFromTheDates)
{
    std::string path = s_nginx->www + "/noetag/n.txt";
    qovtest::writeFile(path, "no etag");
    utimbuf old{1600000000, 1600000000};
    utime(path.c_str(), &old);
    auto r = open(s_nginx->url("/noetag/n.txt"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(r->eTag(), "LASTMOD:" + r->modificationTime().get_as_rfc822_date());
    EXPECT_EQ(r->modificationTime().count(), 1600000000LL * 1000000000LL);
    r->close();
    EXPECT_FALSE(r->get(ResAc::GET_REVALIDATE)); // If-Modified-Since answered with 304

    auto echo = open(s_nginx->url("/echo"));
    ASSERT_TRUE(echo->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(echo->eTag().rfind("LASTGET:", 0), 0u) << echo->eTag();
    EXPECT_EQ(readAll(*echo).rfind("auth=[]", 0), 0u);
}

} // namespace

namespace {

TEST_F(ResAcNetTest, afterARedirectEffectiveAndBaseURIAreTheFinalOne)
{
    qovtest::writeFile(s_nginx->www + "/auth/secret.txt", "the secret\n");
    m_factory.addCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, "alice", "wonderland"),
                             URI::fromString(s_nginx->url("/auth/")));
    auto r = open(s_nginx->url("/to-same"));
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*r), "the secret\n");
    EXPECT_EQ(r->effectiveURI().getPath().toString(), "/auth/secret.txt");
    EXPECT_EQ(r->baseURI().getPath().toString(), "/auth/secret.txt");
}

} // namespace

namespace {

class StaticCloudKeys : public AWSCredentials {
public:
    StaticCloudKeys() : AWSCredentials("us-east-1", "execute-api", 0) {}
    Keys getKeys() const override { return {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""}; }
};

// A cloud address names the version of its resource and its type after the account
// ("acct,VERSION,TYPE@host"): a revalidation of the version held asks nothing, a new version is
// fetched, and the type named wins over the server's generic one. Through the real token service
// and TLS, as the player meets it (the fake cloud serves /blob with an ETag of its own and
// application/octet-stream).
TEST(ResAcNetCloudTest, theVersionTagOfACloudAddressSparesTheRequestAndItsTypeNamesTheContent)
{
    qovtest::TestCA ca;
    qovtest::PythonPeer cloud(QOV_TEST_DATA "/fake-cloud.py", "tlsblob", {ca.certFile(), ca.keyFile()}, "https");
    std::string out = qovtest::inTrustingChild(ca, [&] {
        ScratchDir dir;
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        ResourceFactory factory(&cfg, "9.9");
        factory.cloudConfig().setCloudService(URI::fromString(cloud.url("/", "localhost")),
                                              std::make_shared<StaticCloudKeys>());
        auto servers = ResourceFactory::defaultAuthorizedServers();
        servers["localhost"] = {2, "acme", ""};
        factory.setAuthorizedServers(servers);
        LogCapture net(Resource::loggerName(Resource::LOGGER_NET));
        auto blobs = [&] {
            std::string stats;
            factory.newHttpRequest(URI::fromString(cloud.url("/stats", "localhost")), URI(), -1)
                ->perform(stats, nullptr, 1.0);
            JSON::Ptr s = JSON::parse(stats);
            const JSON* n = s ? s->getPath("counts") : nullptr;
            n = n ? n->get("/blob") : nullptr;
            return std::to_string(n ? static_cast<int>(static_cast<double>(*n)) : 0);
        };
        auto open = [&](const std::string& account) {
            return std::make_shared<ResAcNet>(&factory, URI::fromString(cloud.url("/blob", account + "@localhost")),
                                              URI(), -1, ResAcConfig());
        };
        std::string r;
        try {
            auto v1 = open("acct,v1,image%2Fpng");
            r += "get=" + std::to_string(v1->get(ResAc::GET_DEFAULT));
            char buf[64] = {};
            v1->read(buf, sizeof buf - 1, false);
            r += " body=" + std::string(buf) + " tag=" + v1->eTag() + " type=" + v1->getContentType().mimeType();
            v1->close();
            // One step a statement: the operands of + are evaluated in no fixed order.
            r += " revalidate=" + std::to_string(v1->get(ResAc::GET_REVALIDATE));
            r += " blobs=" + blobs();
            r += " partial=" + std::to_string(v1->getPartial(true, 0, 0));
            r += " blobs=" + blobs();
            // The cache's entry of the old version, asked for by the address of the new one.
            auto v2 = open("acct,v2");
            v2->setETag("v1");
            r += " new=" + std::to_string(v2->get(ResAc::GET_REVALIDATE));
            r += " blobs=" + blobs();
            r += " tag=" + v2->eTag() + " type=" + v2->getContentType().mimeType();
            v2->close();
        } catch (const std::exception& e) {
            r += std::string(" error ") + e.what();
        }
        int spared = 0;
        for (const std::string& l : net.lines())
            if (l.find("Meta Not Modified") != std::string::npos)
                ++spared;
        return r + " spared=" + std::to_string(spared);
    });
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << out;
    EXPECT_EQ(out, "get=1 body=blob 1 tag=v1 type=image/png revalidate=0 blobs=1 partial=5 blobs=1 new=1 blobs=2 "
                   "tag=v2 type=application/octet-stream spared=2");
}

// A copy of a network accessor asks for the same address with the same request headers and
// reads on its own, the original untouched; abandoned from another thread, a copy whose read
// waits on a server that trickles gives up (CANCELED) instead of waiting for that server.
TEST(ResAcNetCopyTest, aCopyAsksAsItsOriginalDoesAndAnAbandonedOneGivesUpItsWait)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    auto original =
        std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/echo-headers")), URI(), -1, ResAcConfig());
    original->addCustomHeader("X-Api-Key", "k1");
    ResAcPtr copy = original->networkCopy();
    ASSERT_TRUE(copy);
    ASSERT_NE(copy.get(), original.get());
    ASSERT_TRUE(copy->get(ResAc::GET_DEFAULT));
    char buffer[4096] = {};
    const size_t n = copy->read(buffer, sizeof buffer - 1, false);
    EXPECT_NE(std::string(buffer, n).find("key=[k1]"), std::string::npos) << std::string(buffer, n);
    EXPECT_EQ(original->position(), 0);
    EXPECT_FALSE(ResAcPtr(std::make_shared<ResAcData>(nullptr, URI::fromString("data:,x"), URI(), -1))->networkCopy());

    auto trickle = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/trickle?size=100000")), URI(), -1,
                                              ResAcConfig());
    ASSERT_TRUE(trickle->get(ResAc::GET_DEFAULT));
    std::atomic<int> code{-1};
    std::atomic<size_t> got{0};
    std::thread reader([&] {
        try {
            std::vector<char> body(100000);
            for (size_t k; (k = trickle->read(body.data(), body.size(), false)) > 0;)
                got += k;
            code = 0;
        } catch (const QOVError& e) {
            code = e.code();
        }
    });
    trickle->abandon(); // whether the read has begun or not
    reader.join();
    EXPECT_EQ(code.load(), QOVError::CANCELED);
    EXPECT_LT(got.load(), 100000u);
}

} // namespace
