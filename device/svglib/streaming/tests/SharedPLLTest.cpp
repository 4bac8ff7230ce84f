#include "device/svglib/streaming/SharedPLL.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/streaming/SharedPLLVariable.h"
#include "utils/JSON.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using svg::SharedPLL;
using svg::SharedPLLVariable;
using svg::ticks;

namespace {

constexpr int64_t kS = 1000000000;
constexpr int64_t kClock = 1766000000LL * kS; // a UTC time of the players' clocks (ns)
const qovlog::LoggerPtr kNoLog;

// One player: a runtime root with its screen id and clock on a shared server.
struct Player {
    svg::RenderLock lock;
    svg::TopLevel root{&lock};
    explicit Player(SharedVar::Server* server, const std::string& id, int64_t clock = kClock)
    {
        root.setScreenId(id);
        setClock(clock);
        root.setSharedVariables(server, nullptr);
    }
    void setClock(int64_t ns) { root.setWallClock(svg::UTCClockValue(ns), svg::UTCClockValue(ns)); }
};

SharedPLL* makeLoop(SharedPLLVariable& v, const std::string& name, int64_t wrap = 0, int64_t rate = 0)
{
    return new SharedPLL(v, name, wrap, rate, ticks(kS), 0.1, ticks(10 * kS), ticks(0), 200, ticks(kS));
}

JSON::Ptr valueOf(const SharedPLLVariable& v)
{
    JSON::Ptr p = JSON::parse(v.lastValue());
    return p ? std::move(p) : JSON::Object();
}

} // namespace

TEST(SharedPLLTest, theFirstPlayerClaimsAFreshVariableAndBecomesMaster)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    SharedVar::Server server;
    Player a(&server, "screen-a");
    SharedPLLVariable var(&a.root, "sync");
    std::unique_ptr<SharedPLL> loop(makeLoop(var, "NPT to PTS"));

    loop->feedBack(ticks(5 * kS), ticks(kClock), kNoLog); // writes the released value, reads it, claims
    loop->feedBack(ticks(5 * kS + 40000000), ticks(kClock + 40000000), kNoLog); // its claim comes back
    EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_MASTER);

    JSON::Ptr v = valueOf(var);
    EXPECT_EQ(v->get("owner")->toString(), "screen-a");
    EXPECT_EQ(static_cast<double>(*v->get("expires")), double(kClock / 1000000 + 600000));
    ASSERT_NE(v->get("NPT to PTS"), nullptr);
    EXPECT_EQ(static_cast<double>(*v->get("NPT to PTS")->get("offset")), double(kClock - 5 * kS));

    bool named = false;
    for (const std::string& line : log.lines())
        if (line.find("master") != std::string::npos &&
            (line.find("valid 600 s") != std::string::npos || line.find("valid 599 s") != std::string::npos))
            named = true;
    EXPECT_TRUE(named) << "no master line with its validity";
}

TEST(SharedPLLTest, aSecondPlayerFollowsTheMastersLoopsOfTheSameName)
{
    SharedVar::Server server;
    Player a(&server, "screen-a");
    Player b(&server, "screen-b");
    SharedPLLVariable varA(&a.root, "sync");
    SharedPLLVariable varB(&b.root, "sync");
    std::unique_ptr<SharedPLL> masterLoop(makeLoop(varA, "video"));
    std::unique_ptr<SharedPLL> slaveLoop(makeLoop(varB, "video"));
    std::unique_ptr<SharedPLL> ownLoop(makeLoop(varB, "not published"));

    masterLoop->feedBack(ticks(kS), ticks(kClock), kNoLog);
    masterLoop->feedBack(ticks(kS + 1000), ticks(kClock + 1000), kNoLog);
    ASSERT_EQ(varA.mode(), SharedPLLVariable::MODE_MASTER);
    masterLoop->changePPM(12.4); // publishes the new correction

    // The slave's own arrival times differ by 3 ms; it maps with the master's loop regardless.
    ownLoop->feedBack(ticks(7 * kS), ticks(kClock + 3000000), kNoLog);
    slaveLoop->feedBack(ticks(kS + 2000), ticks(kClock + 3000000), kNoLog);
    EXPECT_EQ(varB.mode(), SharedPLLVariable::MODE_SLAVE);
    EXPECT_EQ(slaveLoop->ppmInt, 12);
    // The value carries numbers as JSON doubles: the same times within a microsecond.
    EXPECT_NEAR(double(slaveLoop->offset), double(masterLoop->offset), 1000.0);
    for (int64_t ts : {kS, 2 * kS, 100 * kS})
        EXPECT_NEAR(double(slaveLoop->adjustTS(ticks(ts)).count()), double(masterLoop->adjustTS(ticks(ts)).count()),
                    1000.0)
            << ts;
    // A loop the master does not publish keeps its own anchor.
    EXPECT_EQ(ownLoop->offset, kClock + 3000000 - 7 * kS);
    EXPECT_EQ(ownLoop->ppmInt, 0);
}

// Loops whose frequency never changes (players on one clock) still reach the slaves: the
// master publishes them as soon as every one of them has its first anchor.
TEST(SharedPLLTest, aMasterPublishesItsLoopsOnceEachHasItsFirstAnchor)
{
    SharedVar::Server server;
    Player a(&server, "screen-a");
    SharedPLLVariable varA(&a.root, "sync");
    std::unique_ptr<SharedPLL> npt(makeLoop(varA, "NPT to PTS"));
    std::unique_ptr<SharedPLL> video(makeLoop(varA, "video"));
    npt->feedBack(ticks(kS), ticks(kClock), kNoLog);
    npt->feedBack(ticks(kS + 1000), ticks(kClock + 1000), kNoLog);
    ASSERT_EQ(varA.mode(), SharedPLLVariable::MODE_MASTER);
    EXPECT_EQ(valueOf(varA)->get("video"), nullptr); // not every loop is anchored yet
    video->feedBack(ticks(3 * kS), ticks(kClock + 5000000), kNoLog);
    JSON::Ptr v = valueOf(varA);
    ASSERT_NE(v->get("video"), nullptr);
    ASSERT_NE(v->get("NPT to PTS"), nullptr);
    EXPECT_EQ(static_cast<double>(*v->get("video")->get("offset")), double(kClock + 5000000 - 3 * kS));

    // A slave whose datagrams arrive 30 ms later maps each timestamp as the master does.
    Player b(&server, "screen-b");
    SharedPLLVariable varB(&b.root, "sync");
    std::unique_ptr<SharedPLL> slaveVideo(makeLoop(varB, "video"));
    slaveVideo->feedBack(ticks(3 * kS + 40000000), ticks(kClock + 5000000 + 40000000 + 30000000), kNoLog);
    ASSERT_EQ(varB.mode(), SharedPLLVariable::MODE_SLAVE);
    for (int64_t ts : {3 * kS, 10 * kS})
        EXPECT_NEAR(double(slaveVideo->adjustTS(ticks(ts)).count()), double(video->adjustTS(ticks(ts)).count()), 1000.0)
            << ts;
}

TEST(SharedPLLTest, aSlaveCorrectsTheMastersOffsetByWholeWraps)
{
    constexpr int64_t kWrap = int64_t(1) << 33;
    constexpr int64_t kRate = 90000;
    const int64_t wrapNs = svg::num_ticks(kWrap, kRate).count(); // about 95,443.7 s
    struct Case {
        int64_t master, slave, shift; // stream timestamps (ns); expected offset change
    };
    const Case cases[] = {
        {10 * kS, 10 * kS + wrapNs, -(wrapNs + wrapNs * 25 / 1000000)},
        {10 * kS + wrapNs, 10 * kS, wrapNs + wrapNs * 25 / 1000000},
        {10 * kS, 10 * kS + 3 * kS, 0},          // less than half a wrap apart: no correction
        {10 * kS, 10 * kS + 2 * wrapNs - kS, -(2 * wrapNs + 2 * wrapNs * 25 / 1000000)},
    };
    for (const Case& c : cases) {
        SharedVar::Server server;
        Player b(&server, "screen-b");
        SharedPLLVariable var(&b.root, "");
        std::unique_ptr<SharedPLL> loop(makeLoop(var, "audio", kWrap, kRate));
        EXPECT_EQ(loop->wrapPeriod(), int64_t(1) << 29);
        EXPECT_EQ(loop->clockRate(), 5625);
        loop->feedBack(ticks(c.slave), ticks(kClock), kNoLog);
        loop->slaveUpdate(777, 25, c.master);
        EXPECT_NEAR(double(loop->offset), double(777 + c.shift), 2.0) << c.master << " " << c.slave;
        EXPECT_EQ(loop->ppmInt, 25);
    }
}

TEST(SharedPLLTest, valuesWithoutAValidOwnerLeaveThePlayerStandalone)
{
    const int64_t nowMs = kClock / 1000000;
    const std::string cases[] = {
        "not json",
        "[1,2]",
        "{\"owner\":\"x\",\"expires\":" + std::to_string(nowMs) + "}", // expires now: expired
        "{\"owner\":\"x\",\"expires\":null}",
        "{\"owner\":\"x\",\"expires\":0}",
        "{\"owner\":\"\",\"expires\":" + std::to_string(nowMs + 5000) + "}",
        "{\"owner\":null,\"expires\":" + std::to_string(nowMs + 5000) + "}",
    };
    for (const std::string& text : cases) {
        SharedVar::Server server;
        Player p(&server, ""); // no screen id: never claims, so the read mode stays visible
        SharedPLLVariable var(&p.root, "sync");
        std::unique_ptr<SharedPLL> loop(makeLoop(var, "video"));
        loop->feedBack(ticks(kS), ticks(kClock), kNoLog);
        SharedVar::Client other(&server);
        other.update(SharedVar::URI::local("sync"), "{\"owner\":\"x\",\"expires\":" + std::to_string(nowMs + 5000) + "}",
                     0);
        loop->feedBack(ticks(kS + 1), ticks(kClock), kNoLog);
        ASSERT_EQ(var.mode(), SharedPLLVariable::MODE_SLAVE);
        other.update(SharedVar::URI::local("sync"), text, 0);
        loop->feedBack(ticks(kS + 2), ticks(kClock), kNoLog);
        EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_STANDALONE) << text;
        EXPECT_EQ(var.lastValue(), text);
    }
}

TEST(SharedPLLTest, aMasterThatStopsHandsOverAtOnce)
{
    SharedVar::Server server;
    Player a(&server, "screen-a");
    Player b(&server, "screen-b");
    auto varA = std::make_unique<SharedPLLVariable>(&a.root, "sync");
    SharedPLLVariable varB(&b.root, "sync");
    std::unique_ptr<SharedPLL> loopA(makeLoop(*varA, "video"));
    std::unique_ptr<SharedPLL> loopB(makeLoop(varB, "video"));
    loopA->feedBack(ticks(kS), ticks(kClock), kNoLog);
    loopA->feedBack(ticks(kS + 1), ticks(kClock), kNoLog);
    loopB->feedBack(ticks(kS), ticks(kClock), kNoLog);
    ASSERT_EQ(varB.mode(), SharedPLLVariable::MODE_SLAVE);

    loopA.reset();
    varA.reset(); // writes the released value
    loopB->feedBack(ticks(kS + 2), ticks(kClock), kNoLog); // reads it and claims
    loopB->feedBack(ticks(kS + 3), ticks(kClock), kNoLog); // its claim comes back
    EXPECT_EQ(varB.mode(), SharedPLLVariable::MODE_MASTER);
    EXPECT_EQ(valueOf(varB)->get("owner")->toString(), "screen-b");
}

TEST(SharedPLLTest, aSlaveClaimsOnceTheLeaseOfAVanishedMasterHasRunOut)
{
    SharedVar::Server server;
    Player b(&server, "screen-b");
    SharedPLLVariable var(&b.root, "sync");
    std::unique_ptr<SharedPLL> loop(makeLoop(var, "video"));
    loop->feedBack(ticks(kS), ticks(kClock), kNoLog);
    // A master that wrote its lease and then died: nobody renews or releases it.
    SharedVar::Client dead(&server);
    const int64_t leaseEnd = kClock / 1000000 + 600000;
    dead.update(SharedVar::URI::local("sync"), "{\"expires\":" + std::to_string(leaseEnd) + ",\"owner\":\"screen-a\"}",
                kClock / 1000);
    loop->feedBack(ticks(kS + 1), ticks(kClock), kNoLog);
    ASSERT_EQ(var.mode(), SharedPLLVariable::MODE_SLAVE);

    b.setClock(kClock + 599 * kS);
    loop->feedBack(ticks(kS + 2), ticks(kClock), kNoLog);
    EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_SLAVE) << "the lease is still running";

    b.setClock(kClock + 601 * kS);
    loop->feedBack(ticks(kS + 3), ticks(kClock), kNoLog); // expired: released, claimed
    loop->feedBack(ticks(kS + 4), ticks(kClock), kNoLog); // the claim comes back
    EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_MASTER);
    EXPECT_EQ(valueOf(var)->get("owner")->toString(), "screen-b");
}

TEST(SharedPLLTest, withoutAServerOrNameTheLoopRunsStandaloneAndPublishesNothing)
{
    Player p(nullptr, "screen-a");
    SharedPLLVariable var(&p.root, "sync");
    std::unique_ptr<SharedPLL> loop(makeLoop(var, "video"));
    loop->feedBack(ticks(kS), ticks(kClock), kNoLog);
    loop->changePPM(3);
    EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_STANDALONE);
    EXPECT_TRUE(var.lastValue().empty());
    EXPECT_EQ(loop->ppmInt, 3);
}

// A live source feeds its loops on its own thread while the player thread moves the root's clock
// for every frame: the lease the master renews follows the clock it reads there.
TEST(SharedPLLTest, aLoopFedOnTheSourceThreadReadsTheClockThePlayerThreadSets)
{
    SharedVar::Server server;
    Player a(&server, "screen-a");
    SharedPLLVariable var(&a.root, "sync");
    std::unique_ptr<SharedPLL> loop(makeLoop(var, "video"));
    constexpr int kSteps = 400;
    constexpr int64_t kStep = 3 * kS; // 1,200 s in all: the lease is renewed on the way
    std::thread source([&] {
        for (int i = 0; i < kSteps; ++i)
            loop->feedBack(ticks(kS + i * 1000), ticks(kClock + i * 1000), kNoLog);
    });
    for (int i = 1; i <= kSteps; ++i)
        a.setClock(kClock + i * kStep);
    source.join();

    const int64_t endMs = (kClock + kSteps * kStep) / 1000000;
    loop->feedBack(ticks(2 * kS), ticks(kClock), kNoLog);
    loop->feedBack(ticks(2 * kS + 1), ticks(kClock), kNoLog);
    EXPECT_EQ(var.mode(), SharedPLLVariable::MODE_MASTER);
    EXPECT_GT(static_cast<double>(*valueOf(var)->get("expires")), double(endMs + SharedPLLVariable::kRenewBeforeMs));
}
