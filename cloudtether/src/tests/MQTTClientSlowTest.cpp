#include "cloudtether/src/MQTTClient.h"

#include "cloudtether/src/tests/MQTTPeers.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

using namespace cttest;

// A broker that stops answering (SIGSTOP) leaves a QoS 1 publish unacknowledged: after 60 s the
// client counts it as stalled, disconnects and schedules a reconnect. The keep-alive is longer
// than that so that libmosquitto's own ping time-out does not come first.
TEST(MQTTClientSlowTest, aStalledPublishDisconnectsAfterSixtySeconds)
{
    mosquitto_lib_init();
    TestPKI pki;
    Broker broker(pki);
    DeviceInfo device;
    device.serial = "SN1";
    MQTTClient::Config config;
    config.servers = {{"127.0.0.1", broker.port}};
    config.cert_file = pki.file("client.pem");
    config.key_file = pki.file("client.key");
    config.ca_file = pki.file("ca.pem");
    config.keepalive = 120;
    auto client = MQTTClient::create(device, config);
    GLog log;
    ASSERT_TRUE(client->init());
    client->start();
    ASSERT_TRUE(runUntil([&] { return client->connected() && client->pending_operations() == 0; })) << log.text();
    broker.signal(SIGSTOP);
    const int64_t stopped = g_get_monotonic_time();
    ASSERT_TRUE(client->publish_status("probe", "x", 1, 1));
    ASSERT_TRUE(runUntil([&] { return log.has("timed out after"); }, 80000)) << log.text();
    const int64_t waited = (g_get_monotonic_time() - stopped) / G_USEC_PER_SEC;
    EXPECT_GE(waited, 60);
    EXPECT_LE(waited, 70); // found by the next 5-second housekeeping pass
    EXPECT_TRUE(log.has("WARNING MQTT operation (mid=")) << log.text();
    EXPECT_TRUE(runUntil([&] { return !client->connected(); }, 5000));
    broker.signal(SIGCONT);
    client->stop("test-end");
    MQTTClient::wait_for_connects(-1);
    mosquitto_lib_cleanup();
}
