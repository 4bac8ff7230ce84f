// Direct RPC calls from the cloud's "rpc" action to the local endpoint (lighttpd with Digest
// authentication on port 80) and back over MQTT, in a network namespace of the test's own.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/tests/IoTManagerAccess.h"
#include "cloudtether/src/tests/IoTWorld.h"
#include "cloudtether/src/tests/RpcEndpoint.h"

#include <gtest/gtest.h>

using namespace cttest;
using Access = IoTManagerTestAccess;

TEST(IoTManagerRpc, callsReachTheEndpointAndTheAnswerTheCloud)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for namespaces";
    std::string out;
    EXPECT_EQ(runInner("IoTManagerRpcInner.callsReachTheEndpointAndTheAnswerTheCloud", out, 240), 0) << out;
}

TEST(IoTManagerRpcInner, callsReachTheEndpointAndTheAnswerTheCloud)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    World w("root", true);
    ASSERT_TRUE(w.net && w.mounts);
    RpcEndpoint endpoint("pw");
    w.config.direct_rpc_credentials = {"uploader", "wrong"};
    w.writeService("r1", ", \"maxMsgSize\": 1000");
    Broker::Subscriber sub(w.broker, "QovPlayer/SN1/status/rpc");
    GLog log;
    IoTManager manager(w.info, w.config);
    ASSERT_TRUE(manager.init(true));
    // The connected message follows the subscription's acknowledgement: actions reach the client.
    ASSERT_TRUE(runUntil([&] { return log.has("published to topic 'QovPlayer/SN1/status/connected'"); }))
        << log.text();

    // Refused credentials: the second challenge is not answered.
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpc", R"({"id": "a1", "method": "ping"})"));
    ASSERT_TRUE(runUntil([&] { return sub.has("a1"); })) << log.text() << w.broker.log();
    EXPECT_TRUE(sub.has("QovPlayer/SN1/status/rpc {\"id\":\"a1\",\"result\":null,\"error\":\"POST "
                        "http://127.0.0.1/rpc -> 401 Unauthorized\",\"transportException\":\"AuthenticationFailed\"}"))
        << sub.text();
    EXPECT_TRUE(log.has("WARNING Bad HTTP authentication credentials for http://127.0.0.1/rpc")) << log.text();

    // With the right password the endpoint's answer goes out unchanged; a secret in the request
    // never reaches the log. Two calls in a row are answered in order.
    w.config.direct_rpc_credentials.password = "pw";
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpc",
                                 R"({"id": "a2", "method": "ping", "params": {"token": "MARKER-7f3a"}})"));
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpc", R"({"id": "a3", "method": "big"})"));
    ASSERT_TRUE(runUntil([&] { return sub.has("a3"); })) << log.text() << sub.text();
    EXPECT_TRUE(sub.has("QovPlayer/SN1/status/rpc {\"id\": \"a2\", \"result\": \"pong\"}\n")) << sub.text();
    EXPECT_LT(sub.text().find("a2"), sub.text().find("a3"));
    // A 1050-byte answer over the service's limit of 1000 becomes the error answer.
    EXPECT_TRUE(sub.has("QovPlayer/SN1/status/rpc {\"id\":\"a3\",\"result\":null,\"error\":\"RPC response message "
                        "size 1050 exceeds maximum 1000\",\"transportException\":\"ResponseTooLarge\"}"))
        << sub.text();
    EXPECT_TRUE(log.has("WARNING direct RPC call response exceeds maximum message size (1000) on service aws-iot"));
    EXPECT_TRUE(log.has("DEBUG Received MQTT action 'rpc' of length 66 on service aws-iot")) << log.text();
    EXPECT_TRUE(log.has("for RPC id 'a2'")) << log.text();
    EXPECT_FALSE(log.has("MARKER-7f3a")) << log.text();
    EXPECT_FALSE(log.has("pong")) << log.text();
}
