// A direct RPC call to an endpoint that is down: nine retries 2 to 18 seconds apart, then the
// ConnectionFailed answer (about 90 s of real time).
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/tests/IoTManagerAccess.h"
#include "cloudtether/src/tests/IoTWorld.h"

#include <gtest/gtest.h>

using namespace cttest;
using Access = IoTManagerTestAccess;

TEST(IoTManagerRpcSlow, aRefusedConnectionIsRetriedNineTimes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for namespaces";
    std::string out;
    EXPECT_EQ(runInner("IoTManagerRpcSlowInner.aRefusedConnectionIsRetriedNineTimes", out, 400), 0) << out;
}

TEST(IoTManagerRpcSlowInner, aRefusedConnectionIsRetriedNineTimes)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    World w("root", true);
    ASSERT_TRUE(w.net && w.mounts);
    w.writeService("r1");
    Broker::Subscriber sub(w.broker, "QovPlayer/SN1/status/rpc");
    GLog log;
    IoTManager manager(w.info, w.config);
    ASSERT_TRUE(manager.init(true));
    ASSERT_TRUE(runUntil([&] { return log.has("published to topic 'QovPlayer/SN1/status/connected'"); }));
    const int64_t start = g_get_monotonic_time();
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpc", R"({"id": "d1"})"));
    ASSERT_TRUE(runUntil([&] { return sub.has("d1"); }, 200000)) << log.text();
    const int64_t seconds = (g_get_monotonic_time() - start) / G_USEC_PER_SEC;
    // 2 + 4 + ... + 18 s of whole-second GLib timers, which are aligned to a shared second
    // boundary and so can fire up to a second early: the whole wait may end just under 90 s.
    EXPECT_GE(seconds, 89);
    for (unsigned n = 1; n <= 9; ++n)
        EXPECT_TRUE(log.has("MESSAGE scheduling a retry of direct RPC call in " + std::to_string(2 * n) + " seconds"))
            << n;
    EXPECT_FALSE(log.has("retry of direct RPC call in 20 seconds"));
    EXPECT_TRUE(sub.has("{\"id\":\"d1\",\"result\":null,\"error\":\"POST http://127.0.0.1/rpc -> 4 "))
        << sub.text();
    EXPECT_TRUE(sub.has("\"transportException\":\"ConnectionFailed\"}")) << sub.text();

    // The next call starts counting again.
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpc", R"({"id": "d2"})"));
    const auto firstRetries = [&] {
        const std::vector<std::string> lines = log.lines();
        return std::count(lines.begin(), lines.end(),
                          "MESSAGE scheduling a retry of direct RPC call in 2 seconds");
    };
    ASSERT_TRUE(runUntil([&] { return firstRetries() == 2; })) << log.text();
}
