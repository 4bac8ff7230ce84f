/*
 * Exercises the accessor base class through a small fake, and the live stream accessor directly,
 * without a network or a factory. The tests set the fake's stored times, type and caching time
 * through its setters, then call the base class methods and check the results. Chained accessors
 * are joined with setInner: values set on the outer one reach the inner one, and the inner one
 * keeps a pointer back. Times of checks are in nanoseconds while caching times are in
 * microseconds, so the two kinds of number must not be mixed.
 */
#include "device/resac/ResAc.h"

#include "device/resac/ResAcRTStream.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Minimal accessor: records custom headers, no content.
class FakeResAc : public ResAc {
public:
    // Passes an empty document URI. The factory stays null unless a test supplies one, so methods
    // that need a factory take their failing path.
    explicit FakeResAc(const URI& uri, ResourceFactory* factory = nullptr) : ResAc(factory, TYPE_NET, uri, URI(), -1) {}
    size_t read(void*, size_t, bool) override { return 0; }
    void close() override { ResAc::close(); }
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return true; }
    void addCustomHeader(const ci_string& name, const std::string& value) override
    {
        // The name arrives as a ci_string, a different type from std::string, so it is rebuilt
        // from its data and size. Order and duplicates are kept, which lets a test compare the
        // whole list.
        headers.emplace_back(std::string(name.data(), name.size()), value);
    }

    // These setters write the base class fields directly, bypassing the rules of setCachingTime,
    // setLastGetTime and setContentType, so a test can start from any state.
    void setCaching(int64_t micros) { m_iCachingTime = micros; }
    void setLastCheck(int64_t nanos) { m_tLastGetTime = svg::UTCClockValue(nanos); }
    void setType(const char* t) { m_oContentType = ContentType(t); }

    std::vector<std::pair<std::string, std::string>> headers;
};

constexpr int64_t kSecond = 1000000000;
// About 1.7e18, which still fits into int64_t (largest value about 9.2e18) with room for the
// seconds the tests add.
constexpr int64_t kNow = 1700000000LL * kSecond;

} // namespace

TEST(ResAcTest, freshnessFollowsCachingTimeAndLastCheck)
{
    FakeResAc a(URI::fromString("http://h/x"));
    EXPECT_FALSE(a.isCacheValid(svg::UTCClockValue(kNow))); // never checked, no caching time
    a.setCaching(5000000);
    EXPECT_TRUE(a.isCacheValid(svg::UTCClockValue(kNow))); // never checked, positive caching time
    a.setLastCheck(kNow);
    // 5000000 microseconds are 5 seconds. The window includes its start and excludes its end:
    // valid one nanosecond before kNow + 5 s, stale exactly at it.
    EXPECT_TRUE(a.isCacheValid(svg::UTCClockValue(kNow + 5 * kSecond - 1)));
    EXPECT_FALSE(a.isCacheValid(svg::UTCClockValue(kNow + 5 * kSecond)));
    EXPECT_FALSE(a.isCacheValid(svg::UTCClockValue(kNow - 1))); // last check in the future
    // Turning this many microseconds into nanoseconds would overflow int64_t, so the limit has to
    // saturate for the result to stay valid.
    a.setCaching(INT64_MAX);
    EXPECT_TRUE(a.isCacheValid(svg::UTCClockValue(kNow + 100 * kSecond))); // no wrap-around
}

TEST(ResAcTest, forceCheckFileKeepsLastCheckAtZero)
{
    FakeResAc a(URI::fromString("http://h/x"));
    a.setLastCheck(kNow);
    // The return value is the time that was kept, not the one passed in: the later call with kNow
    // still returns kNow + 1 s.
    EXPECT_EQ(a.setLastGetTime(svg::UTCClockValue(kNow + kSecond)).count(), kNow + kSecond);
    EXPECT_EQ(a.setLastGetTime(svg::UTCClockValue(kNow)).count(), kNow + kSecond); // never backwards
    a.forceCheckFile();
    // After forceCheckFile a newer time no longer sticks; the result stays 0, as if the resource
    // had not been checked.
    EXPECT_EQ(a.setLastGetTime(svg::UTCClockValue(kNow + 9 * kSecond)).count(), 0);
}

TEST(ResAcTest, chainPropagatesTimesTypesAndCachingInwards)
{
    auto inner = std::make_shared<FakeResAc>(URI::fromString("http://h/in.png"));
    FakeResAc outer(URI::fromString("http://h/out"));
    outer.setInner(inner);
    EXPECT_EQ(inner->outer(), &outer);

    inner->setCaching(7);
    EXPECT_EQ(outer.cachingTime(), 7); // outer's own time is 0
    outer.setCachingTime(9);
    EXPECT_EQ(inner->ownCachingTime(), 9);

    outer.setType("text/html");
    outer.setContentType(ContentType("image/png"));
    EXPECT_EQ(outer.getContentType().mimeType(), "text/html"); // kept its own
    EXPECT_EQ(inner->getContentType().mimeType(), "image/png");

    outer.setLastCheck(kNow + 3 * kSecond);
    inner->setLastCheck(kNow);
    // 5 s is later than both stored times (3 s outside, 0 s inside), so the rule against going
    // backwards does not stop either of them.
    outer.setLastGetTime(svg::UTCClockValue(kNow + 5 * kSecond));
    EXPECT_EQ(inner->lastGetTime().count(), kNow + 5 * kSecond);

    outer.setResourceTime(svg::UTCClockValue(kNow));
    EXPECT_EQ(inner->resourceTime().count(), kNow);
}

TEST(ResAcTest, innerLosesItsOuterPointerWhenTheOuterGoes)
{
    auto inner = std::make_shared<FakeResAc>(URI::fromString("http://h/in"));
    {
        FakeResAc outer(URI::fromString("http://h/out"));
        outer.setInner(inner);
    }
    // The inner accessor outlives the outer one through the shared_ptr held here. Its pointer back
    // does not own anything, so it must be cleared when the outer one is destroyed or it would
    // dangle.
    EXPECT_EQ(inner->outer(), nullptr);
}

TEST(ResAcTest, contentTypeFallsBackToTheBaseUriExtension)
{
    FakeResAc a(URI::fromString("http://h/doc.svg"));
    EXPECT_EQ(a.getContentType().mimeType(), "image/svg+xml");
    // The extra parentheses are needed: without them C++ reads the line as the declaration of a
    // function named empty.
    FakeResAc empty((URI()));
    EXPECT_TRUE(empty.getContentType().empty());
}

TEST(ResAcTest, customHeaderLinesAreSplitAndTrimmed)
{
    FakeResAc a(URI::fromString("http://h/x"));
    // Covers both line endings, an empty line, a line without a colon (name with an empty value)
    // and a line without a name, which is dropped.
    a.addCustomHeaders("X-A: 1\r\n\r\nX-B:2\nNoColon\r\n : nameless\r\n");
    std::vector<std::pair<std::string, std::string>> expected = {{"X-A", "1"}, {"X-B", "2"}, {"NoColon", ""}};
    EXPECT_EQ(a.headers, expected);
}

TEST(ResAcTest, baseUriIsReplacedOrResolved)
{
    FakeResAc a(URI::fromString("http://h/a/b.svg"));
    // With false the URI is resolved against the present base, so b.svg is replaced by c/d.png
    // below /a/. With true it replaces the base outright. The effective URI stays the one given at
    // construction.
    a.setBaseURI(URI::fromString("c/d.png"), false);
    EXPECT_EQ(a.baseURI().toString(), "http://h/a/c/d.png");
    a.setBaseURI(URI::fromString("data:,x"), true);
    EXPECT_EQ(a.baseURI().getScheme(), "data");
    EXPECT_EQ(a.effectiveURI().toString(), "http://h/a/b.svg");
}

TEST(ResAcTest, childrenNeedAUriAndAFactory)
{
    FakeResAc a(URI::fromString("http://h/a/b.svg"));
    EXPECT_THROW(a.newChild(URI::fromString("x.png"), URI(), 1, ResourceOptions()), QOVError);
    EXPECT_THROW(a.newHTTPChild(URI::fromString("ftp://h/x"), URI(), 1), QOVError);
    try {
        a.newChild(URI(), URI(), 1, ResourceOptions());
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_NOT_VALID);
    }
}

TEST(ResAcTest, logWithoutFactoryNeverThrows)
{
    FakeResAc a(URI::fromString("http://h/x"));
    EXPECT_NO_THROW(a.log(svg::RenderLogEntry::TYPE_NETWORK_ALERT, QOVError(QOVError::NET_CONNECT)));
    a.setLogErrors(false);
    EXPECT_NO_THROW(a.log(svg::RenderLogEntry::TYPE_NETWORK_ALERT, QOVError(QOVError::NET_CONNECT)));
}

TEST(ResAcTest, liveStreamHasNoContent)
{
    ResAcRTStream s(nullptr, URI::fromString("rtsp://cam/live"), URI(), -1);
    char buf[4];
    EXPECT_EQ(s.type(), ResAc::TYPE_RTSTREAM);
    EXPECT_TRUE(s.get(ResAc::GET_DEFAULT));
    EXPECT_FALSE(s.eof());
    EXPECT_FALSE(s.hasChanged(ResAc::GET_DEFAULT, 0));
    // Each operation must throw by itself, hence one try block per pass. FAIL returns from the
    // test, so the first operation that does not throw ends it and names its number.
    for (auto op : {0, 1, 2}) {
        try {
            if (op == 0)
                s.read(buf, sizeof buf, false);
            else if (op == 1)
                s.skip(4);
            else
                s.seek(0, Resource::FROM_START);
            FAIL() << op;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::SYS_NOT_SUPPORTED);
            EXPECT_STREQ(e.what(), "Not Supported");
        }
    }
    EXPECT_EQ(s.maxCachingTime(), ResAc::kThreeDaysMicros);
}

TEST(ResAcTest, loggerNamesAreJoinedFromTheTopName)
{
    EXPECT_EQ(Resource::loggerName(Resource::LOGGER_RESOURCE), "qov.resource");
    EXPECT_EQ(Resource::loggerName(Resource::LOGGER_READ), "qov.resource.read");
    EXPECT_EQ(Resource::loggerName(Resource::LOGGER_MEDIA), "qov.resource.media");
    // Compares addresses: repeated calls must return a reference to the same string, not to a new
    // one.
    EXPECT_EQ(&Resource::loggerName(Resource::LOGGER_NET), &Resource::loggerName(Resource::LOGGER_NET));
}
