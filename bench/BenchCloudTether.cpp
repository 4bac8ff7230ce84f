// The connector beside the command-line clients a user would otherwise pick: QoS 1 publishes
// through a TLS mosquitto with client certificates beside `mosquitto_pub -q 1 --repeat N` on the
// same broker, and a credentials fetch from the loopback stand-in beside `curl --cert --key`.
// Each x_* counter is the other side's time divided by ours (above 1: we are faster). The MQTT
// client keeps one message in flight by design (ordering over throughput), so each publish waits
// for the previous acknowledgement, as mosquitto_pub's repeat does not.
#define QOV_TEST_DATA QOV_SOURCE_DIR "/cloudtether/src/tests/data"
#include "cloudtether/src/AWSIoTCredsProvider.h"
#include "cloudtether/src/MQTTClient.h"
#include "cloudtether/src/tests/MQTTPeers.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kMessages = 200;

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void quiet()
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

cttest::TestPKI& pki()
{
    static cttest::TestPKI p;
    return p;
}

cttest::Broker& broker()
{
    static cttest::Broker b(pki());
    return b;
}

double g_pubNs = 0, g_curlNs = 0;

void BM_MosquittoPubRepeat(benchmark::State& state)
{
    const std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker().port) + " --cafile " +
                            pki().file("ca.pem") + " --cert " + pki().file("client2.pem") + " --key " +
                            pki().file("client2.key") + " -q 1 -t bench/pub --repeat " + std::to_string(kMessages) +
                            " -m payload-of-some-forty-bytes-0123456789";
    const double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
    // Wall time: the peer works in a child process; its process start and TLS handshake count.
    g_pubNs = (nowNs() - start) / static_cast<double>(state.iterations());
    state.counters["msg/s"] = kMessages / (g_pubNs / 1e9);
}

void BM_MQTTClientPublishQoS1(benchmark::State& state)
{
    quiet();
    mosquitto_lib_init();
    DeviceInfo device;
    device.serial = "BENCH1";
    MQTTClient::Config config;
    config.servers = {{"127.0.0.1", broker().port}};
    config.cert_file = pki().file("client.pem");
    config.key_file = pki().file("client.key");
    config.ca_file = pki().file("ca.pem");
    const double start = nowNs();
    int64_t sent = 0;
    for (auto _ : state) {
        // Connection set-up included, as for the command-line client.
        auto client = MQTTClient::create(device, config);
        client->init();
        client->start();
        cttest::runUntil([&] { return client->connected() && client->pending_operations() == 0; });
        const std::string payload = "payload-of-some-forty-bytes-0123456789";
        for (int i = 0; i < kMessages; ++i)
            client->publish(nullptr, "bench/pub", static_cast<int>(payload.size()), payload.data(), 1, false);
        cttest::runUntil([&] { return client->pending_operations() == 0; }, 60000);
        sent += kMessages;
        client->stop("bench-end");
    }
    const double ns = (nowNs() - start) / static_cast<double>(state.iterations());
    state.counters["msg/s"] = kMessages / (ns / 1e9);
    if (g_pubNs > 0)
        state.counters["x_mosquitto_pub"] = g_pubNs / ns;
    benchmark::DoNotOptimize(sent);
}

cttest::CredsStandIn& standIn()
{
    static std::unique_ptr<cttest::CredsStandIn> s = std::make_unique<cttest::CredsStandIn>(pki());
    return *s;
}

void BM_CurlCredentialsFetch(benchmark::State& state)
{
    standIn().reply(200, {{"Content-Type", "application/json"}},
                    R"({"credentials": {"accessKeyId": "A", "secretAccessKey": "S", "sessionToken": "T", )"
                    R"("expiration": "2099-01-01T00:00:00Z"}})");
    const std::string cmd = "curl -s -o /dev/null --cacert " + pki().file("ca.pem") + " --cert " +
                            pki().file("client.pem") + " --key " + pki().file("client.key") +
                            " -H 'x-amzn-iot-thingname: BENCH1' '" + standIn().url() + "'";
    const double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
    g_curlNs = (nowNs() - start) / static_cast<double>(state.iterations());
}

void BM_AWSIoTCredsFetch(benchmark::State& state)
{
    quiet();
    static const DeviceInfo device = [] {
        DeviceInfo d;
        d.serial = "BENCH1";
        return d;
    }();
    auto session = CurlSession::create();
    session->set_ca_file(pki().file("ca.pem"));
    const double start = nowNs();
    for (auto _ : state) {
        AWSIoTCredsProvider provider(device, standIn().url(), pki().file("client.pem"), pki().file("client.key"),
                                     session);
        bool fresh = false;
        provider.add_credentials_notify([&] { fresh = true; });
        provider.start_auto_refresh();
        cttest::runUntil([&] { return fresh; });
    }
    const double ns = (nowNs() - start) / static_cast<double>(state.iterations());
    if (g_curlNs > 0)
        state.counters["x_curl"] = g_curlNs / ns;
}

} // namespace

BENCHMARK(BM_MosquittoPubRepeat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MQTTClientPublishQoS1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlCredentialsFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_AWSIoTCredsFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
