#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/tests/IoTManagerAccess.h"
#include "cloudtether/src/tests/Peers.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <condition_variable>
#include <mutex>

using namespace cttest;

#if defined(__SANITIZE_ADDRESS__)
// GLib and libsoup are built without frame pointers, so the fast unwinder stops inside GLib and
// the leak suppressions that name libsoup cannot match; this binary unwinds fully instead.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif
using Access = IoTManagerTestAccess;
using State = IoTManager::RpcConcentratorState;

namespace {

DeviceInfo device()
{
    DeviceInfo d;
    d.serial = "SN1";
    d.name = "Lobby";
    return d;
}

RPCServiceConfig concentrator(const std::string& id, int interval = 300, int delay = 15)
{
    RPCServiceConfig c;
    c.concentratorId = id;
    c.concentratorUri = "https://rpc.example/" + id;
    c.fallbackPollInterval = interval;
    c.fallbackPollStartDelay = delay;
    return c;
}

ServiceConfig serviceConfig(bool admin = true)
{
    ServiceConfig s;
    s.mqtt.adminAccess = admin;
    s.rpcConcentrators["c1"] = concentrator("c1");
    return s;
}

IoTManager::Config rootOnly()
{
    IoTManager::Config c;
    c.allowed_users = {"root"};
    return c;
}

class IoTManagerTest : public testing::Test {
protected:
    DeviceInfo m_info = device();
    IoTManager::Config m_config = rootOnly();
    IoTManager m_manager{m_info, m_config};
};

} // namespace

TEST(RpcConcentratorState, fallbackPeriodsAreJitteredByAtMostATenth)
{
    struct Case {
        uint32_t interval, delay;
        uint32_t low, high; // of the first period
    } cases[] = {
        {100, 0, 90, 110}, // no start delay: the interval
        {5, 0, 5, 5},      // a tenth of 5 rounds down to 0
        {1, 0, 1, 1},
        {300, 15, 14, 16},
        {10, 3, 3, 3},
    };
    for (const Case& c : cases) {
        for (int draw = 0; draw < 200; ++draw) {
            State s;
            s.set_fallback_poll_times(c.interval, c.delay);
            ASSERT_TRUE(s.update_fallback_poll_timeout());
            ASSERT_GE(s.fallback_poll_timeout, c.low) << c.interval << "/" << c.delay;
            ASSERT_LE(s.fallback_poll_timeout, c.high) << c.interval << "/" << c.delay;
            EXPECT_TRUE(s.fallback_poll_started);
        }
    }
    State huge;
    huge.set_fallback_poll_times(4000000000u, 0);
    ASSERT_TRUE(huge.update_fallback_poll_timeout());
    EXPECT_EQ(huge.fallback_poll_timeout, 4000000000u); // above 2^30 - 2 there is no jitter
}

TEST(RpcConcentratorState, anArmedTimerForTheSamePeriodIsKept)
{
    State s;
    s.set_fallback_poll_times(60, 10);
    ASSERT_TRUE(s.update_fallback_poll_timeout());
    EXPECT_EQ(s.fallback_poll_armed, 10u);
    s.fallback_poll_timer = 1; // pretend it is armed
    EXPECT_TRUE(s.update_fallback_poll_timeout()) << "the interval follows the start delay";
    EXPECT_EQ(s.fallback_poll_armed, 60u);
    EXPECT_FALSE(s.update_fallback_poll_timeout());
    s.fallback_poll_timer = 0;
}

TEST(RpcConcentratorState, equalActionsAreMerged)
{
    using A = IoTManager::RpcAction;
    State s;
    s.add_action({"", A::RPC_ACTION_TYPE_POLL, A::SOURCE_MQTT});
    s.add_action({"", A::RPC_ACTION_TYPE_POLL, A::SOURCE_FALLBACK});
    s.add_action({"info", A::RPC_ACTION_TYPE_NOTIFY, A::SOURCE_RESTART});
    s.add_action({"", A::RPC_ACTION_TYPE_NOTIFY, A::SOURCE_RESTART});
    s.add_action({"info", A::RPC_ACTION_TYPE_NOTIFY, A::SOURCE_MQTT});
    ASSERT_EQ(s.pending_actions.size(), 3u);
    EXPECT_EQ(s.pending_actions.front().source, A::SOURCE_MQTT);
}

TEST_F(IoTManagerTest, connectionReportsArmAndRemoveTheFallbackPoll)
{
    ServiceConfig cfg;
    cfg.rpcConcentrators["c1"] = concentrator("c1", 100, 20);
    cfg.rpcConcentrators["off"] = concentrator("off", 0, 20);
    IoTManager::Service& s = Access::add_service(m_manager, "aws-iot", cfg);
    State& c1 = s.concentrators.at("c1");
    State& off = s.concentrators.at("off");
    EXPECT_EQ(c1.fallback_poll_timer, 0u) << "no report yet, no timer";
    EXPECT_EQ(c1.pending_actions.size(), 2u) << "restarted and info wait for a subscriber";

    Access::on_mqtt_connect(m_manager, "aws-iot", false);
    EXPECT_NE(c1.fallback_poll_timer, 0u);
    EXPECT_EQ(c1.fallback_poll_armed, 20u) << "the start delay comes first";
    EXPECT_EQ(off.fallback_poll_timer, 0u) << "an interval of 0 never polls by timer";

    Access::on_mqtt_connect(m_manager, "aws-iot", true);
    EXPECT_EQ(c1.fallback_poll_timer, 0u);
    Access::on_mqtt_connect(m_manager, "aws-iot", false);
    EXPECT_NE(c1.fallback_poll_timer, 0u);
    EXPECT_EQ(c1.fallback_poll_armed, 100u) << "after a connection the interval, not the start delay";
    EXPECT_GE(c1.fallback_poll_timeout, 90u);
    EXPECT_LE(c1.fallback_poll_timeout, 110u);

    // An override while disconnected starts with its own delay, then ends after its duration.
    Access::override_fallback(m_manager, "aws-iot", "c1", 30, 0, 600);
    EXPECT_EQ(c1.fallback_poll_armed, 30u);
    EXPECT_GE(c1.fallback_poll_timeout, 27u);
    EXPECT_LE(c1.fallback_poll_timeout, 33u);
    EXPECT_NE(c1.fallback_override_timer, 0u);
    // Interval 0 restores the configured times and drops the override timer.
    Access::override_fallback(m_manager, "aws-iot", "c1", 0, 0, 0);
    EXPECT_EQ(c1.fallback_override_timer, 0u);
    EXPECT_EQ(c1.fallback_poll_interval, 100u);
    EXPECT_EQ(c1.fallback_poll_start_delay, 20u);
    // An override makes even a concentrator without configured polling poll while disconnected.
    Access::override_fallback(m_manager, "aws-iot", "off", 7, 0, 0);
    EXPECT_NE(off.fallback_poll_timer, 0u);
    EXPECT_EQ(off.fallback_override_timer, 0u) << "duration 0 lasts forever";
}

TEST_F(IoTManagerTest, theFallbackTimerQueuesPollsAndAnOverrideEnds)
{
    ServiceConfig cfg;
    cfg.rpcConcentrators["c1"] = concentrator("c1", 600, 300);
    IoTManager::Service& s = Access::add_service(m_manager, "aws-iot", cfg);
    State& c1 = s.concentrators.at("c1");
    Access::on_mqtt_connect(m_manager, "aws-iot", false);
    GLog log;
    // One second, for two seconds: a poll from the timer, then the configured times again.
    Access::override_fallback(m_manager, "aws-iot", "c1", 1, 0, 2);
    ASSERT_TRUE(runUntil([&] { return c1.pending_actions.size() == 3; }, 5000)) << log.text();
    EXPECT_EQ(c1.pending_actions.back().source, IoTManager::RpcAction::SOURCE_FALLBACK);
    EXPECT_NE(c1.fallback_poll_timer, 0u) << "the timer keeps running";
    ASSERT_TRUE(runUntil([&] { return c1.fallback_override_timer == 0; }, 5000));
    EXPECT_TRUE(log.has("DEBUG end of fallback RPC poll override"));
    EXPECT_EQ(c1.fallback_poll_interval, 600u);
    EXPECT_EQ(c1.fallback_poll_start_delay, 300u);
    EXPECT_GE(c1.fallback_poll_timeout, 540u);
    EXPECT_LE(c1.fallback_poll_timeout, 660u);
}

struct ActionCase {
    const char* what;
    bool admin;
    const char* action;
    const char* payload; // null: none
    const char* logged;
    bool terminated;
};

TEST_F(IoTManagerTest, mqttActionsAreCheckedAndDispatched)
{
    const ActionCase cases[] = {
        {"unknown action", true, "reboot", "{}", "WARNING received unknown MQTT action 'reboot'", false},
        {"poll for an unknown concentrator", false, "rpcPoll", R"({"concentratorId": "nope"})",
         "WARNING received MQTT rpcPoll action for service S with unknown concentratorId nope", false},
        {"poll id as a number", false, "rpcPoll", R"({"concentratorId": 7})",
         "WARNING ignoring invalid JSON in MQTT rpcPoll action for service S: member 'concentratorId' does not hold a "
         "string",
         false},
        {"poll without payload", false, "rpcPoll", nullptr, "payload && length < G_MAXSSIZE", false},
        {"debug logs without admin access", false, "iot/enableDebugLogs", "true",
         "WARNING ignoring iot/enableDebugLogs action as MQTT in service S has no admin access", false},
        {"debug logs TRUE", true, "iot/enableDebugLogs", "TRUE", "DEBUG disabling debug logs", false},
        {"debug logs true newline", true, "iot/enableDebugLogs", "true\n", "DEBUG disabling debug logs", false},
        {"debug logs true", true, "iot/enableDebugLogs", "true", "DEBUG enabled debug logs", false},
        {"terminate without admin access", false, "iot/terminate", R"({"mode": "exit"})",
         "WARNING ignoring iot/terminate action as MQTT in service S has no admin access", false},
        {"terminate other mode", true, "iot/terminate", R"({"mode": "reboot"})",
         "WARNING received iot/terminate action from service S but with unkown mode 'reboot', ignoring", false},
        {"terminate empty object", true, "iot/terminate", "{}",
         "WARNING ignoring invalid JSON in MQTT iot/terminate action for service S: missing member 'mode'", false},
        {"terminate", true, "iot/terminate", R"({"mode": "exit"})",
         "MESSAGE received iot/terminate action from service S: raising termination signal", true},
        {"rpc without admin access", false, "rpc", R"({"id": "1"})",
         "WARNING ignoring rpc action as MQTT in service S has no admin access", false},
    };
    for (const ActionCase& c : cases) {
        IoTManager manager(m_info, m_config);
        bool terminated = false;
        manager.set_terminate_handler([&] { terminated = true; });
        Access::add_service(manager, "S", serviceConfig(c.admin));
        GLog log;
        manager.on_mqtt_action("S", c.action, c.payload, c.payload ? strlen(c.payload) : 0);
        EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.text();
        EXPECT_EQ(terminated, c.terminated) << c.what;
        EXPECT_EQ(Access::pending_direct_rpc(manager) + Access::direct_rpc_in_flight(manager), 0u) << c.what;
    }
}

TEST_F(IoTManagerTest, pollsWaitingForASubscriberAreMerged)
{
    IoTManager::Service& s = Access::add_service(m_manager, "S", serviceConfig(false));
    const std::string poll = R"({"concentratorId": "c1"})";
    for (int i = 0; i < 3; ++i)
        m_manager.on_mqtt_action("S", "rpcPoll", poll.data(), poll.size());
    const auto& pending = s.concentrators.at("c1").pending_actions;
    ASSERT_EQ(pending.size(), 3u); // restarted, info and one poll
    EXPECT_EQ(pending.back().type, IoTManager::RpcAction::RPC_ACTION_TYPE_POLL);
    EXPECT_EQ(pending.back().source, IoTManager::RpcAction::SOURCE_MQTT);
}

TEST_F(IoTManagerTest, theFiftyFirstWaitingDirectRpcCallIsDropped)
{
    Access::add_service(m_manager, "S", serviceConfig(true));
    const std::string rpc = R"({"id": "n", "method": "ping"})";
    GLog log;
    // No main loop runs: the first call stays in flight, the others wait.
    for (int i = 0; i < 52; ++i)
        m_manager.on_mqtt_action("S", "rpc", rpc.data(), rpc.size());
    EXPECT_TRUE(Access::direct_rpc_in_flight(m_manager));
    EXPECT_EQ(Access::pending_direct_rpc(m_manager), 50u);
    EXPECT_EQ(log.count("WARNING"), 1u) << log.text();
    EXPECT_TRUE(log.has("WARNING too many pending direct RPC calls, dropping new call from service S"));
}

TEST_F(IoTManagerTest, shutdownCancelsDirectRpcCallsAndIsSafeToRepeat)
{
    Access::add_service(m_manager, "S", serviceConfig(true));
    const std::string rpc = R"({"id": "n"})";
    for (int i = 0; i < 3; ++i)
        m_manager.on_mqtt_action("S", "rpc", rpc.data(), rpc.size());
    GLog log;
    m_manager.shutdown(false);
    m_manager.shutdown(false);
    EXPECT_TRUE(log.has("WARNING cancelling direct RPC call response for service S")) << log.text();
    EXPECT_EQ(log.count("WARNING"), 3u) << log.text();
    EXPECT_FALSE(Access::direct_rpc_in_flight(m_manager));
    EXPECT_EQ(Access::pending_direct_rpc(m_manager), 0u);
    runUntil([] { return false; }, 200); // a late completion only frees the call
}

// The manager's end is the process's end in the daemon: no credentials transfer may run on into
// the process's exit, where the TLS library frees what the transfer uses.
TEST(IoTManagerEndTest, theManagerEndsItsRunningHttpsTransferBeforeItGoes)
{
    SilentListener server;
    const DeviceInfo info = device();
    const IoTManager::Config config = rootOnly();
    auto manager = std::make_unique<IoTManager>(info, config);
    bool answered = false;
    Access::curl_session(*manager)->get_url_async(
        CurlMessage(server.url()), nullptr,
        [](CurlSession::sptr, const CurlMessage*, const GError*, void* p) { *static_cast<bool*>(p) = true; }, &answered);
    ASSERT_TRUE(server.accepted());
    manager.reset();
    EXPECT_TRUE(server.clientClosed());
    runUntil([] { return false; }, 200);
    EXPECT_FALSE(answered);
}

namespace {

// Holds an MQTT client's connect worker at the point where it is about to call libmosquitto:
// until the test releases it, or, when it heeds cancelling, until the client's connect is
// cancelled.
class ConnectHold {
public:
    explicit ConnectHold(bool heedCancel) : m_heedCancel(heedCancel) {}
    MQTTClient::ConnectGate gate()
    {
        return [this](GCancellable* cancellable) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_entered = true;
            m_changed.notify_all();
            lock.unlock();
            // Run at once when already cancelled, else on the cancelling thread.
            const gulong id = m_heedCancel ? g_cancellable_connect(cancellable, G_CALLBACK(&ConnectHold::onCancel),
                                                                   this, nullptr)
                                           : 0;
            lock.lock();
            m_changed.wait(lock, [this] { return m_released || m_cancelled; });
            lock.unlock();
            if (id)
                g_cancellable_disconnect(cancellable, id);
        };
    }
    bool entered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_entered; });
    }
    bool cancelled()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cancelled;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    static void onCancel(GCancellable*, gpointer p)
    {
        auto* self = static_cast<ConnectHold*>(p);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_cancelled = true;
        self->m_changed.notify_all();
    }
    const bool m_heedCancel;
    std::mutex m_lock; // guards the flags below
    std::condition_variable m_changed;
    bool m_entered = false, m_released = false, m_cancelled = false;
};

class IoTManagerMqttEndTest : public testing::Test {
protected:
    void SetUp() override { mosquitto_lib_init(); }
    void TearDown() override
    {
        if (m_hold)
            m_hold->release();
        MQTTClient::wait_for_connects(-1);
        // The task's completion on the main loop lets the client go.
        EXPECT_TRUE(runUntil([this] { return m_client.expired(); }));
        mosquitto_lib_cleanup();
    }
    // A manager whose service S has a client connecting to a peer that never answers, its worker
    // held by m_hold.
    std::unique_ptr<IoTManager> connectingManager(bool heedCancel)
    {
        m_hold = std::make_unique<ConnectHold>(heedCancel);
        auto manager = std::make_unique<IoTManager>(m_info, m_config);
        MQTTClient::Config c;
        c.servers = {{"127.0.0.1", m_peer.port}};
        c.cert_file = m_pki.file("client.pem");
        c.key_file = m_pki.file("client.key");
        c.ca_file = m_pki.file("ca.pem");
        auto client = MQTTClient::create(m_info, c);
        client->set_connect_gate(m_hold->gate());
        EXPECT_TRUE(client->init());
        client->start();
        m_client = client;
        Access::add_mqtt_service(*manager, "S", std::move(client));
        EXPECT_TRUE(m_hold->entered());
        return manager;
    }
    TestPKI m_pki;
    SilentListener m_peer;
    DeviceInfo m_info = device();
    IoTManager::Config m_config = rootOnly();
    std::unique_ptr<ConnectHold> m_hold;
    std::weak_ptr<MQTTClient> m_client;
};

} // namespace

// The manager's owner tears the MQTT and TLS libraries down after it (the tests' bus world does
// at once): no connect of the manager's clients may still be inside libmosquitto then.
TEST_F(IoTManagerMqttEndTest, theManagerStopsItsRunningMqttConnectAndWaitsForItBeforeItGoes)
{
    auto manager = connectingManager(true);
    GLog log;
    manager.reset();
    EXPECT_TRUE(m_hold->cancelled());
    EXPECT_TRUE(MQTTClient::wait_for_connects(0));
    EXPECT_FALSE(log.has("still running")) << log.text();
}

// A connect that does not end when cancelled (blocked in the kernel on a broker that drops
// packets) holds the teardown for a bounded time only, and keeps its client until it is done.
TEST_F(IoTManagerMqttEndTest, aConnectThatDoesNotEndIsLeftRunningWithItsClient)
{
    auto manager = connectingManager(false);
    GLog log;
    manager.reset(); // returns while the worker is still held
    EXPECT_TRUE(log.has("WARNING the MQTT connect of service S is still running; it is left to end on its own"))
        << log.text();
    EXPECT_FALSE(MQTTClient::wait_for_connects(0));
    EXPECT_FALSE(m_client.expired());
}

TEST_F(IoTManagerTest, httpDumpLevelsChooseTheLoggerDetail)
{
    const auto logger = [&]() -> int {
        SoupSessionFeature* f = soup_session_get_feature(Access::soup_session(m_manager), SOUP_TYPE_LOGGER);
        if (!f)
            return -1;
        int level = 0;
        g_object_get(f, "level", &level, nullptr);
        return level;
    };
    struct Case {
        int dump;
        int level; // -1: no logger
        bool curl;
    } cases[] = {{1, SOUP_LOGGER_LOG_MINIMAL, true}, {2, SOUP_LOGGER_LOG_HEADERS, true},
                 {3, SOUP_LOGGER_LOG_BODY, true},    {7, SOUP_LOGGER_LOG_BODY, true},
                 {-1, SOUP_LOGGER_LOG_BODY, true},   {0, -1, false}};
    for (const Case& c : cases) {
        m_manager.set_http_dump(c.dump);
        EXPECT_EQ(logger(), c.level) << c.dump;
        EXPECT_EQ(CurlSession::verbose_enable, c.curl) << c.dump;
    }
}

TEST(DirectRpcErrorResponse, carriesTheRequestIdOrNothing)
{
    struct Case {
        const char* body;
        std::string answer;
    } cases[] = {
        {R"({"id": "42", "method": "x"})",
         R"({"id":"42","result":null,"error":"E","transportException":"ConnectionFailed"})"},
        {R"({"id": ""})", R"({"id":"","result":null,"error":"E","transportException":"ConnectionFailed"})"},
        {R"({"id": 42})", ""},
        {R"({"method": "x"})", ""},
        {R"(["id"])", ""},
        {"{\"id\": \"4", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IoTManager::direct_rpc_call_error_response(c.body, static_cast<int64_t>(strlen(c.body)), "E",
                                                             "ConnectionFailed"),
                  c.answer)
            << c.body;
    GLog log;
    EXPECT_EQ(IoTManager::direct_rpc_call_error_response("{}", -1, "E", "Unknown"), "");
    EXPECT_TRUE(log.has("CRITICAL")) << log.text();
}

TEST(DirectRpcErrorResponse, exceptionNamesFollowTheStatus)
{
    struct Case {
        unsigned status;
        const char* name;
    } cases[] = {{1, "ConnectionFailed"}, {4, "ConnectionFailed"}, {99, "ConnectionFailed"}, {401, "AuthenticationFailed"},
                 {0, "Unknown"},          {100, "Unknown"},         {500, "Unknown"},         {403, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(IoTManager::direct_rpc_http_exception(c.status), c.name) << c.status;
}
