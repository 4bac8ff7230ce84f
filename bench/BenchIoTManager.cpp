// The IoT manager beside the clients a user would otherwise pick, in a network namespace of its
// own (root only): an "rpcPoll" from mosquitto_pub to the subscriber's poll call beside
// mosquitto_sub receiving the same message (the floor), and a direct RPC round trip (action in,
// Digest-authenticated POST to lighttpd, answer out over MQTT) beside curl posting to the same
// endpoint. Each x_* counter is the other side's time divided by ours (above 1: we are faster).
#define QOV_TEST_DATA QOV_SOURCE_DIR "/cloudtether/src/tests/data"
#define QOV_IOT_POLICY_TEMPLATE QOV_SOURCE_DIR "/cloudtether/dbus/com.morvanel.QovPlayer.IoT1.conf.in"
#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/tests/IoTWorld.h"
#include "cloudtether/src/tests/RpcEndpoint.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace cttest;

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Setup {
    World world{"root", true};
    RpcEndpoint endpoint{"pw"};
    GLog log; // also keeps the manager's messages out of the report
    std::unique_ptr<IoTManager> manager;
    std::unique_ptr<BusClient> subscriber;
    std::unique_ptr<Broker::Subscriber> floor;
    std::unique_ptr<Broker::Subscriber> answers;
    bool ok = false;
    std::string why;

    Setup()
    {
        world.config.direct_rpc_credentials = {"uploader", "pw"};
        // The concentrator needs no credentials: polls go out at once.
        world.writeService("r1");
        const std::string path = world.config.services_dir + "/aws-iot/service.json";
        std::string text = readFile(path);
        text = replaceAll(text, "\"authenticationType\": \"aws-iot-cred-provider\", ", "");
        std::ofstream(path) << text;
        floor = std::make_unique<Broker::Subscriber>(world.broker, "bench/floor");
        answers = std::make_unique<Broker::Subscriber>(world.broker, "QovPlayer/SN1/status/rpc");
        manager = std::make_unique<IoTManager>(world.info, world.config);
        if (!world.net || !world.mounts) {
            why = "no private network or mounts";
            return;
        }
        if (!manager->init(true)) {
            why = "manager init failed: " + log.text();
            return;
        }
        if (!runUntil([&] { return log.has("published to topic 'QovPlayer/SN1/status/connected'"); })) {
            why = "no MQTT connection: " + log.text();
            return;
        }
        subscriber = std::make_unique<BusClient>(world.bus.address());
        subscriber->serveSubscriber("/test/sub");
        why = subscriber->call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "subscribe",
                               g_variant_new("(o)", "/test/sub"));
        ok = why.empty();
    }
};

// Null, with the reason in why, when the peers cannot run here.
Setup* setup(std::string& why)
{
    if (geteuid() != 0) {
        why = "needs root for namespaces";
        return nullptr;
    }
    // Lives for the run; destroyed at exit, which stops its broker, bus and web server and removes
    // its scratch folders (a peer left running outlives the benchmark).
    static const std::unique_ptr<Setup> s = std::make_unique<Setup>();
    why = s->why.substr(0, 400);
    return s->ok ? s.get() : nullptr;
}

double g_floorNs = 0, g_curlNs = 0;

void BM_MosquittoSubReceive(benchmark::State& state)
{
    std::string why;
    Setup* s = setup(why);
    if (!s) {
        state.SkipWithError(why.c_str());
        return;
    }
    size_t seen = 0;
    double total = 0;
    for (auto _ : state) {
        const double start = nowNs();
        s->world.broker.publish("bench/floor", R"({"concentratorId": "c1"})");
        ++seen;
        for (std::string t = s->floor->text(); static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) < seen;
             t = s->floor->text())
            g_usleep(200);
        total += nowNs() - start;
    }
    g_floorNs = total / static_cast<double>(state.iterations());
}

void BM_RpcPollToSubscriberPoll(benchmark::State& state)
{
    std::string why;
    Setup* s = setup(why);
    if (!s) {
        state.SkipWithError(why.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const size_t before = s->subscriber->count("poll");
        const double start = nowNs();
        s->world.broker.publish("QovPlayer/SN1/action/rpcPoll", R"({"concentratorId": "c1"})");
        runUntil([&] { return s->subscriber->count("poll") > before; });
        total += nowNs() - start;
    }
    const double ours = total / static_cast<double>(state.iterations());
    if (g_floorNs > 0)
        state.counters["x_mosquitto_sub"] = g_floorNs / ours;
}

void BM_CurlDigestPost(benchmark::State& state)
{
    std::string why;
    Setup* s = setup(why);
    if (!s) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string cmd = "curl -s -o /dev/null --digest -u uploader:pw -H 'Content-Type: application/json' "
                            "-d '{\"id\": \"c\", \"method\": \"ping\"}' http://127.0.0.1/rpc";
    const double start = nowNs();
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
    g_curlNs = (nowNs() - start) / static_cast<double>(state.iterations());
}

void BM_DirectRpcRoundTrip(benchmark::State& state)
{
    std::string why;
    Setup* s = setup(why);
    if (!s) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string request = R"({"id": "r", "method": "ping"})";
    size_t seen = 0;
    double total = 0;
    for (auto _ : state) {
        const double start = nowNs();
        s->manager->on_mqtt_action("aws-iot", "rpc", request.data(), request.size());
        ++seen;
        runUntil([&] {
            const std::string t = s->answers->text();
            return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) >= seen;
        });
        total += nowNs() - start;
    }
    const double ours = total / static_cast<double>(state.iterations());
    if (g_curlNs > 0)
        state.counters["x_curl"] = g_curlNs / ours;
}

} // namespace

BENCHMARK(BM_MosquittoSubReceive)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcPollToSubscriberPoll)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDigestPost)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectRpcRoundTrip)->Iterations(30)->Unit(benchmark::kMillisecond);
