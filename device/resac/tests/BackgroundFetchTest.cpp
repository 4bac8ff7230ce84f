// BackgroundFetch: a get left to a copy is fetched and read on a background thread while the
// asker never waits, and the copy then becomes the owner's; a body read whole within its bound,
// also on from a copy read a little already; and what a network accessor keeps of a copy that
// got no answer.
#include "device/resac/BackgroundFetch.h"

#include "device/resac/ResAcNet.h"
#include "device/resac/Resource.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/internal/CheckThreads.h"
#include "device/resac/tests/HostileServer.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

bool within20s(const std::function<bool()>& done)
{
    for (int k = 0; k < 2000; ++k) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string readAll(ResAc& r)
{
    std::string s;
    char buf[256];
    size_t n;
    while ((n = r.read(buf, sizeof buf, false)) > 0)
        s.append(buf, n);
    return s;
}

// An owner whose body stalls after its first 16 bytes until the test lets it go (/release), its
// get left to a copy, and the fetch of that copy, each byte read into `body`.
std::unique_ptr<resac::BackgroundFetch> stalledFetch(ResourceFactory& factory, const qovtest::HostileServer& server,
                                                     std::shared_ptr<ResAcNet>& owner,
                                                     const std::shared_ptr<std::string>& body)
{
    owner = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/stall?size=40&first=16")), URI(), -1,
                                       ResAcConfig());
    if (!owner->leaveFetchToCopy() || !owner->get(ResAc::GET_DEFAULT))
        return nullptr;
    return resac::BackgroundFetch::of(owner, ResAc::GET_DEFAULT, [body](ResAc& copy) { *body = readAll(copy); });
}

// What the server says at `path`, asked through a factory of its own.
std::string ask(const qovtest::HostileServer& server, const std::string& path)
{
    ResourceFactory peer{nullptr, "1.0"};
    auto r = std::make_shared<ResAcNet>(&peer, URI::fromString(server.url(path)), URI(), -1, ResAcConfig());
    return r->get(ResAc::GET_DEFAULT) ? readAll(*r) : std::string();
}

// The body stalls after its first 16 bytes until the test lets it go: the fetch stays under
// way, each look at it answers at once, and once it is read the owner reads on from its end
// with the copy's answer (length, validators) as its own.
TEST(BackgroundFetchTest, aFetchTheServerHoldsLeavesItsAskerAndItsCopyThenBecomesTheOwners)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    std::shared_ptr<ResAcNet> owner;
    auto body = std::make_shared<std::string>();
    auto fetch = stalledFetch(factory, server, owner, body);
    ASSERT_TRUE(fetch);
    for (int k = 0; k < 20; ++k) {
        EXPECT_FALSE(fetch->done()) << k;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ask(server, "/release");
    ASSERT_TRUE(within20s([&] { return fetch->done(); }));
    EXPECT_FALSE(fetch->adopt());
    EXPECT_TRUE(fetch->got());
    EXPECT_EQ(*body, std::string(16, 'h') + std::string(24, 'r'));
    EXPECT_EQ(owner->length(), 40);
    EXPECT_TRUE(owner->lastGetTime().isSet());
    EXPECT_FALSE(owner->hasChanged(ResAc::GET_DEFAULT, 0)) << "fresh after its answer";
}

// A fetch dropped while its server holds its body ends at once and leaves no thread behind; an
// owner that is none has no fetch.
TEST(BackgroundFetchTest, aDroppedFetchEndsItsThreadAtOnce)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    std::shared_ptr<ResAcNet> owner;
    auto fetch = stalledFetch(factory, server, owner, std::make_shared<std::string>());
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(within20s([&] { return factory.checkThreads().running() == 1; }));
    fetch.reset();
    EXPECT_TRUE(within20s([&] { return factory.checkThreads().running() == 0; })) << "the held read went on";
    EXPECT_FALSE(resac::BackgroundFetch::of(nullptr, ResAc::GET_DEFAULT, nullptr));
}

// Fetches whose servers hold their bodies take at most half of the factory's background threads:
// one more waits, unbegun, and a freshness check still finds a thread. Once a held fetch ends, the
// waiting one begins at its next look. (Two servers hold them: one server alone takes fewer.)
TEST(BackgroundFetchTest, heldFetchesLeaveThreadsToTheChecks)
{
    qovtest::HostileServer servers[resac::CheckThreads::kMaxFetches / resac::CheckThreads::kMaxFetchesPerServer];
    constexpr size_t kServers = std::size(servers);
    ResourceFactory factory{nullptr, "1.0"};
    constexpr size_t kHeld = resac::CheckThreads::kMaxFetches + 1;
    std::vector<std::shared_ptr<ResAcNet>> owners(kHeld);
    std::vector<std::unique_ptr<resac::BackgroundFetch>> fetches;
    for (size_t i = 0; i < kHeld; ++i) {
        fetches.push_back(stalledFetch(factory, servers[i % kServers], owners[i], std::make_shared<std::string>()));
        ASSERT_TRUE(fetches.back()) << i;
    }
    ASSERT_TRUE(within20s([&] { return factory.checkThreads().running() == resac::CheckThreads::kMaxFetches; }));
    EXPECT_FALSE(fetches.back()->done());
    EXPECT_EQ(factory.checkThreads().running(), resac::CheckThreads::kMaxFetches) << "the last one began";
    std::atomic<bool> checked{false};
    ASSERT_TRUE(factory.checkThreads().start([&checked] { checked = true; }, URI::Origin()));
    EXPECT_TRUE(within20s([&] { return checked.load(); }));
    fetches.front().reset(); // abandoned: its thread ends
    ASSERT_TRUE(within20s([&] { return factory.checkThreads().running() == resac::CheckThreads::kMaxFetches - 1; }));
    EXPECT_FALSE(fetches.back()->done()); // begins now
    EXPECT_EQ(factory.checkThreads().running(), resac::CheckThreads::kMaxFetches);
    for (const qovtest::HostileServer& server : servers)
        ask(server, "/release");
    EXPECT_TRUE(within20s([&] { return fetches.back()->done(); })) << "the waiting fetch never began";
}

// However many askers fetch from a server that holds its bodies (several documents polling it),
// it takes at most kMaxFetchesPerServer of the fetch threads: a fetch from another server begins
// at once and ends with its body, and the held server's next fetch begins once one of its own ends.
TEST(BackgroundFetchTest, aServerThatHoldsItsBodiesLeavesFetchThreadsToTheOthers)
{
    qovtest::HostileServer held, answering;
    ResourceFactory factory{nullptr, "1.0"};
    constexpr size_t kHeld = resac::CheckThreads::kMaxFetches;
    std::vector<std::shared_ptr<ResAcNet>> owners(kHeld);
    std::vector<std::unique_ptr<resac::BackgroundFetch>> fetches;
    for (size_t i = 0; i < kHeld; ++i) {
        fetches.push_back(stalledFetch(factory, held, owners[i], std::make_shared<std::string>()));
        ASSERT_TRUE(fetches.back()) << i;
    }
    // Begun as they are made, as many as the bounds let.
    ASSERT_GE(factory.checkThreads().running(), resac::CheckThreads::kMaxFetchesPerServer);
    for (int round = 0; round < 3; ++round) {
        auto other =
            std::make_shared<ResAcNet>(&factory, URI::fromString(answering.url("/held")), URI(), -1, ResAcConfig());
        ASSERT_TRUE(other->leaveFetchToCopy());
        ASSERT_TRUE(other->get(ResAc::GET_DEFAULT));
        auto body = std::make_shared<std::string>();
        auto fetch =
            resac::BackgroundFetch::of(other, ResAc::GET_DEFAULT, [body](ResAc& copy) { *body = readAll(copy); });
        ASSERT_TRUE(fetch);
        ASSERT_TRUE(within20s([&] { return fetch->done(); }))
            << "round " << round << ": the other server's fetch waited";
        EXPECT_FALSE(fetch->adopt());
        EXPECT_EQ(*body, "held") << round;
    }
    EXPECT_FALSE(fetches.back()->done());
    // The other server's threads end just after their fetches.
    EXPECT_TRUE(
        within20s([&] { return factory.checkThreads().running() == resac::CheckThreads::kMaxFetchesPerServer; }));
    fetches.front().reset();
    ASSERT_TRUE(
        within20s([&] { return factory.checkThreads().running() == resac::CheckThreads::kMaxFetchesPerServer - 1; }));
    EXPECT_FALSE(fetches.back()->done()); // begins now
    EXPECT_EQ(factory.checkThreads().running(), resac::CheckThreads::kMaxFetchesPerServer);
    ask(held, "/release");
    EXPECT_TRUE(within20s([&] { return fetches.back()->done(); })) << "the held server's next fetch never began";
}

// Freshness checks a server holds unanswered (the feeds it answered once, stale now) take at most
// half of the factory's background threads, however many accessors ask it: a fetch from another
// server still begins and ends with its body, and an accessor of the holding server past its
// share is told nothing yet (it asks again at a later look).
TEST(BackgroundFetchTest, checksAServerHoldsLeaveThreadsToTheOtherServers)
{
    qovtest::HostileServer held, answering;
    ResourceFactory factory{nullptr, "1.0"};
    const svg::UTCClockValue start = svg::UTCClockValue::now();
    factory.setTime(start);
    constexpr size_t kOwners = resac::CheckThreads::kMaxRunning + 2;
    std::vector<std::shared_ptr<ResAcNet>> owners;
    for (size_t i = 0; i < kOwners; ++i) {
        owners.push_back(std::make_shared<ResAcNet>(
            &factory, URI::fromString(held.url("/held?etag=two&n=" + std::to_string(i))), URI(), -1, ResAcConfig()));
        ASSERT_TRUE(owners.back()->get(ResAc::GET_DEFAULT)) << i;
        EXPECT_EQ(readAll(*owners.back()), "held");
        owners.back()->close();
    }
    factory.setTime(svg::UTCClockValue(start.count() + owners.front()->cachingTime() * 1000 + 1000000000LL));
    size_t checking = 0;
    for (const auto& owner : owners) {
        EXPECT_FALSE(owner->hasChanged(ResAc::GET_DEFAULT, 0));
        checking += owner->checking() ? 1 : 0;
    }
    EXPECT_EQ(checking, resac::CheckThreads::kMaxPerServer);
    auto other =
        std::make_shared<ResAcNet>(&factory, URI::fromString(answering.url("/held")), URI(), -1, ResAcConfig());
    ASSERT_TRUE(other->leaveFetchToCopy());
    ASSERT_TRUE(other->get(ResAc::GET_DEFAULT));
    auto body = std::make_shared<std::string>();
    auto fetch = resac::BackgroundFetch::of(other, ResAc::GET_DEFAULT, [body](ResAc& copy) { *body = readAll(copy); });
    ASSERT_TRUE(fetch);
    EXPECT_TRUE(within20s([&] { return fetch->done(); })) << "the other server's fetch found no thread";
    EXPECT_EQ(*body, "held");
    const std::string heldHeads = "heads=" + std::to_string(resac::CheckThreads::kMaxPerServer) + " answered=0";
    EXPECT_TRUE(within20s([&] { return ask(held, "/heads") == heldHeads; })) << ask(held, "/heads");
    ask(held, "/let-heads");
}

// A copy whose get failed (here given up before it asked) leaves its owner's freshness as a
// failed get of the owner's own does: counted from the owner's last answer, so the next look
// after it asks the server again. Before, the copy's unset time was taken over, and the owner
// stayed fresh for good.
TEST(BackgroundFetchTest, aCopyThatGotNoAnswerLeavesItsOwnerAskingAgain)
{
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    const svg::UTCClockValue start = svg::UTCClockValue::now();
    factory.setTime(start);
    auto owner =
        std::make_shared<ResAcNet>(&factory, URI::fromString(server.url("/held?etag=two")), URI(), -1, ResAcConfig());
    ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(*owner), "held");
    owner->close();
    const svg::UTCClockValue answered = owner->lastGetTime();
    ASSERT_TRUE(answered.isSet());
    ASSERT_TRUE(owner->leaveFetchToCopy());
    ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
    ResAcPtr copy = owner->networkCopy();
    copy->abandon();
    std::exception_ptr failure;
    try {
        copy->get(ResAc::GET_DEFAULT);
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    ASSERT_TRUE(owner->adoptNetworkCopy(copy, failure));
    EXPECT_EQ(owner->lastGetTime(), answered);
    factory.setTime(svg::UTCClockValue(start.count() + owner->cachingTime() * 1000 + 1000000000LL));
    EXPECT_FALSE(owner->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_TRUE(owner->checking()) << "the stale owner asked nothing";
    ask(server, "/let-heads");
}

// A body read whole: the owner adopts the copy holding it and reads it from memory, again after
// a get that asks nothing; a body past its bound, by its length or as it comes, is read no
// further and is no failure; one cut on the way or refused is the fetch's failure.
struct WholeCase {
    const char* name;
    const char* path;
    size_t bound;
    bool failed, tooLarge;
    const char* body; // what the owner reads, held; null: not held
};

class BackgroundFetchWholeTest : public testing::TestWithParam<WholeCase> {};

TEST_P(BackgroundFetchWholeTest, readsTheBodyIntoMemoryWithinItsBoundOrFails)
{
    const WholeCase& c = GetParam();
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    auto owner = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url(c.path)), URI(), -1, ResAcConfig());
    ASSERT_TRUE(owner->leaveFetchToCopy());
    ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
    auto fetch = resac::BackgroundFetch::whole(owner, ResAc::GET_DEFAULT, c.bound);
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(within20s([&] { return fetch->done(); }));
    const std::exception_ptr failure = fetch->adopt();
    EXPECT_TRUE(fetch->adopted());
    EXPECT_EQ(failure != nullptr, c.failed);
    EXPECT_EQ(fetch->tooLarge(), c.tooLarge);
    EXPECT_EQ(owner->wholeHere(), c.body != nullptr);
    EXPECT_EQ(fetch->body() != nullptr, c.body != nullptr) << "the body the owner holds, named";
    if (c.body) {
        EXPECT_EQ(std::string(fetch->body()->begin(), fetch->body()->end()), c.body);
        EXPECT_EQ(readAll(*owner), c.body);
        ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
        EXPECT_EQ(readAll(*owner), c.body) << "read again from memory";
    }
}

const WholeCase kWholeCases[] = {
    {"whole", "/held", 64, false, false, "held"},
    {"atItsBound", "/held", 4, false, false, "held"},
    {"lengthPastItsBound", "/slow?size=1048576", 1000, false, true, nullptr},
    {"endlessPastItsBound", "/endless", 200000, false, true, nullptr},
    {"cutOnTheWay", "/short?size=40&sent=16", 64, true, false, nullptr},
    {"notFound", "/nothing", 64, true, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Answers, BackgroundFetchWholeTest, testing::ValuesIn(kWholeCases),
                         [](const testing::TestParamInfo<WholeCase>& i) { return std::string(i.param.name); });

// An owner whose copies' gets find nothing to read (a revalidation answered "not modified").
class NothingNewResAc : public ResAc {
public:
    explicit NothingNewResAc(ResourceFactory* factory)
        : ResAc(factory, TYPE_NET, URI::fromString("http://h/x"), URI(), -1)
    {
    }
    size_t read(void*, size_t, bool) override { return 0; }
    void close() override { ResAc::close(); }
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return false; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return true; }
    ResAcPtr networkCopy() const override { return std::make_shared<NothingNewResAc>(m_pFactory); }
};

// A body read whole whose copy's get found nothing: the fetch's failure by default, and no
// failure where the owner's next get is to fetch it; either way nothing is held and `read` never ran.
struct NothingCase {
    const char* name;
    resac::BackgroundFetch::IfNothing nothing;
    bool failed;
};

class BackgroundFetchNothingTest : public testing::TestWithParam<NothingCase> {};

TEST_P(BackgroundFetchNothingTest, aGetThatFindsNothingFailsUnlessItIsLeftToTheOwner)
{
    const NothingCase& c = GetParam();
    ResourceFactory factory{nullptr, "1.0"};
    auto owner = std::make_shared<NothingNewResAc>(&factory);
    auto fetch = resac::BackgroundFetch::whole(owner, ResAc::GET_REVALIDATE, 64, c.nothing);
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(within20s([&] { return fetch->done(); }));
    EXPECT_EQ(fetch->adopt() != nullptr, c.failed);
    EXPECT_FALSE(fetch->got());
    EXPECT_FALSE(fetch->tooLarge());
    EXPECT_FALSE(fetch->body());
}

const NothingCase kNothingCases[] = {
    {"fails", resac::BackgroundFetch::IfNothing::Fails, true},
    {"leftToTheOwner", resac::BackgroundFetch::IfNothing::LeftToOwner, false},
};

INSTANTIATE_TEST_SUITE_P(Choices, BackgroundFetchNothingTest, testing::ValuesIn(kNothingCases),
                         [](const testing::TestParamInfo<NothingCase>& i) { return std::string(i.param.name); });

// A fetch held by its server when the player stops (the factory closes) or its asker drops it
// ends with no alert in the content log and no warning of the read: a stop is no fault of the
// resource. A server that refuses, or cuts its answer, is still said once. Before, the stop wrote
// "Canceled by user : The resource factory is closing" to the content log (WARN) for every
// fetch held before its answer, and to the read log for one held in its body.
enum class Server { Silent, StallsInTheBody, Refuses, CutsTheBody };

struct EndCase {
    const char* name;
    Server server;
    bool dropped;    // the asker drops the fetch; else the factory closes (or the fetch ends)
    size_t alerts;   // content-log lines
    size_t warnings; // the read log's WARN lines (a cut body: the two together)
};

class BackgroundFetchEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(BackgroundFetchEndTest, aStopSaysNothingOfTheResourceAndARealFailureIsStillSaid)
{
    const EndCase& c = GetParam();
    qovtest::SilentPort silent;
    qovtest::RefusedPort refused;
    qovtest::HostileServer server;
    std::string url;
    switch (c.server) {
    case Server::Silent:
        url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/pic.png";
        break;
    case Server::Refuses:
        url = "http://127.0.0.1:" + std::to_string(refused.port()) + "/pic.png";
        break;
    case Server::StallsInTheBody:
        url = server.url("/stall?size=40&first=16");
        break;
    case Server::CutsTheBody:
        url = server.url("/short?size=40&sent=16");
        break;
    }
    const bool held = c.server == Server::Silent || c.server == Server::StallsInTheBody;
    ResourceFactory factory{nullptr, "1.0"};
    LogCapture content("qov.content");
    LogCapture read(Resource::loggerName(Resource::LOGGER_READ));
    auto owner = std::make_shared<ResAcNet>(&factory, URI::fromString(url), URI(), -1, ResAcConfig());
    ASSERT_TRUE(owner->leaveFetchToCopy());
    ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
    auto fetch = resac::BackgroundFetch::whole(owner, ResAc::GET_DEFAULT, 1 << 20);
    ASSERT_TRUE(fetch);
    if (held) {
        ASSERT_TRUE(within20s([&] { return factory.checkThreads().running() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // its request sent and waiting
        EXPECT_FALSE(fetch->done()) << "the held answer came";
    }
    if (c.dropped) {
        fetch.reset();
        ASSERT_TRUE(within20s([&] { return factory.checkThreads().running() == 0; }));
    } else {
        if (held)
            factory.beginClose();
        ASSERT_TRUE(within20s([&] { return fetch->done(); }));
        EXPECT_TRUE(fetch->adopt()) << "ended without its body is a failure all the same";
    }
    size_t warnings = 0;
    for (const std::string& line : read.lines())
        warnings += line.compare(0, 5, "WARN ") == 0;
    if (c.server == Server::CutsTheBody) {
        // The cut is the request's failure when the transfer ends before its answer is taken,
        // the read's when it ends after (which comes first is the kernel's doing): said once,
        // in one of the two logs.
        EXPECT_EQ(content.lines().size() + warnings, 1u) << content.text() << read.text();
        return;
    }
    EXPECT_EQ(content.lines().size(), c.alerts) << content.text();
    EXPECT_EQ(warnings, c.warnings) << read.text();
}

const EndCase kEndCases[] = {
    {"theFactoryClosesBeforeTheAnswer", Server::Silent, false, 0, 0},
    {"theAskerDropsItBeforeTheAnswer", Server::Silent, true, 0, 0},
    {"theFactoryClosesInTheBody", Server::StallsInTheBody, false, 0, 0},
    {"theAskerDropsItInTheBody", Server::StallsInTheBody, true, 0, 0},
    {"theServerRefuses", Server::Refuses, false, 1, 0},
    {"theServerCutsTheBody", Server::CutsTheBody, false, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Ends, BackgroundFetchEndTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// A copy fetched and read a little already (a look at its first bytes) is read whole on from
// there: the owner's one request, its body held whole from its first byte; past the bound, read
// no further, and still no request more.
struct WholeOnCase {
    const char* name;
    size_t bound;
    bool tooLarge;
};

class BackgroundFetchWholeOnTest : public testing::TestWithParam<WholeOnCase> {};

TEST_P(BackgroundFetchWholeOnTest, readsOnFromTheBytesReadWithNoRequestOfItsOwn)
{
    const WholeOnCase& c = GetParam();
    qovtest::HostileServer server;
    ResourceFactory factory{nullptr, "1.0"};
    const std::string path = "/slow?size=100000";
    auto owner = std::make_shared<ResAcNet>(&factory, URI::fromString(server.url(path)), URI(), -1, ResAcConfig());
    ASSERT_TRUE(owner->leaveFetchToCopy());
    ASSERT_TRUE(owner->get(ResAc::GET_DEFAULT));
    ResAcPtr copy = owner->networkCopy();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->get(ResAc::GET_DEFAULT));
    std::vector<uint8_t> head(1024);
    ASSERT_EQ(copy->read(head.data(), head.size(), false), head.size());
    auto fetch = resac::BackgroundFetch::wholeOn(owner, copy, head, c.bound);
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(within20s([&] { return fetch->done(); }));
    EXPECT_FALSE(fetch->adopt());
    EXPECT_TRUE(fetch->adopted());
    EXPECT_TRUE(fetch->got());
    EXPECT_EQ(fetch->tooLarge(), c.tooLarge);
    EXPECT_EQ(owner->wholeHere(), !c.tooLarge);
    const std::string held = c.tooLarge ? std::string() : readAll(*owner);
    EXPECT_EQ(ask(server, "/requests"), "endless=0 slow=1") << "the copy's fetch was the one request";
    if (!c.tooLarge) {
        EXPECT_EQ(held, ask(server, path)) << "held whole from its first byte";
    }
}

const WholeOnCase kWholeOnCases[] = {
    {"whole", size_t(1) << 20, false},
    {"pastItsBound", 50000, true},
};

INSTANTIATE_TEST_SUITE_P(Bounds, BackgroundFetchWholeOnTest, testing::ValuesIn(kWholeOnCases),
                         [](const testing::TestParamInfo<WholeOnCase>& i) { return std::string(i.param.name); });

} // namespace
