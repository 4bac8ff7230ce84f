#include "cloudtether/src/MQTTClient.h"

#include "cloudtether/src/tests/MQTTPeers.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <memory>
#include <mutex>
#include <regex>

using namespace cttest;

namespace {

DeviceInfo device()
{
    DeviceInfo d;
    d.serial = "SN1";
    d.name = "Lobby";
    d.fw_version = "5.1";
    return d;
}

class MQTTClientTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mosquitto_lib_init();
        s_pki = new TestPKI();
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        MQTTClient::wait_for_connects(-1); // the last test's connect may still run
        mosquitto_lib_cleanup();
    }
    // No connect worker of a test runs on into the next one.
    void TearDown() override { MQTTClient::wait_for_connects(-1); }
    MQTTClient::Config config(std::vector<ServerHostPort> servers) const
    {
        MQTTClient::Config c;
        c.servers = std::move(servers);
        c.cert_file = s_pki->file("client.pem");
        c.key_file = s_pki->file("client.key");
        c.ca_file = s_pki->file("ca.pem");
        return c;
    }
    MQTTClient::sptr client(const MQTTClient::Config& c)
    {
        auto cl = MQTTClient::create(m_device, c);
        cl->add_connect_notify([this](bool on) { m_connects.push_back(on); });
        cl->add_action_notify([this](const std::string& action, const void* payload, int length) {
            m_actions.push_back(action + "=" + std::string(static_cast<const char*>(payload), length));
        });
        return cl;
    }
    static TestPKI* s_pki;
    DeviceInfo m_device = device();
    std::vector<bool> m_connects;
    std::vector<std::string> m_actions;
};

TestPKI* MQTTClientTest::s_pki = nullptr;

size_t countLines(const GLog& log, const std::string& part)
{
    size_t n = 0;
    for (const auto& l : log.lines())
        n += l.find(part) != std::string::npos;
    return n;
}

size_t lineIndex(const GLog& log, const std::string& part)
{
    const std::vector<std::string> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos)
            return i;
    return SIZE_MAX;
}

// A loopback listener nobody accepts on: connections complete in its queue and hear nothing.
// The descriptor (non-blocking), or -1.
int unansweredListener(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

TEST_F(MQTTClientTest, initChecksServersCertificatesAndCaFile)
{
    struct Case {
        const char* what;
        std::function<void(MQTTClient::Config&)> change;
        bool ok;
        const char* logged;
    } cases[] = {
        {"no servers", [](auto& c) { c.servers.clear(); }, false, "WARNING MQTT servers list is empty"},
        {"empty host", [](auto& c) { c.servers.push_back({"", 1}); }, false, "WARNING MQTT server name empty for server #1"},
        {"bad port", [](auto& c) { c.servers.push_back({"h", 0}); }, false,
         "WARNING MQTT server port 0 is invalid for server #1"},
        {"keep-alive 0", [](auto& c) { c.keepalive = 0; }, true, "WARNING MQTT keep-alive interval 0 is invalid"},
        {"mismatched key", [](auto& c) { c.key_file = s_pki->file("client2.key"); }, false,
         "does not match certificate"},
        {"missing certificate", [](auto& c) { c.cert_file = s_pki->file("none.pem"); }, false,
         "WARNING invalid client certificate: failed to open certificate file"},
        {"bad CA file", [](auto& c) { c.ca_file = s_pki->file("none.pem"); }, false,
         "WARNING failed to load CA certificates file"},
        {"no client certificate", [](auto& c) { c.cert_file.clear(); }, true, "DEBUG MQTT server #0: host h port 1"},
    };
    for (const auto& c : cases) {
        MQTTClient::Config cfg = config({{"h", 1}});
        c.change(cfg);
        GLog log;
        auto cl = client(cfg);
        EXPECT_EQ(cl->init(), c.ok) << c.what << "\n" << log.text();
        EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.text();
    }
}

TEST_F(MQTTClientTest, statusPublishingRefusesBadArgumentsAndOversizedPayloads)
{
    MQTTClient::Config cfg = config({{"127.0.0.1", 1}});
    cfg.max_msg_size = 10;
    auto cl = client(cfg);
    ASSERT_TRUE(cl->init());
    GLog log;
    EXPECT_FALSE(cl->publish_status("x", "p", 1, 3));
    EXPECT_FALSE(cl->publish_status("", "p", 1, 1));
    EXPECT_FALSE(cl->publish_status(nullptr, "p", 1, 1));
    EXPECT_EQ(log.count("CRITICAL"), 3u) << log.text();
    int mid = -5;
    EXPECT_EQ(cl->publish(&mid, "QovPlayer/SN1/status/x", 11, "12345678901", 1, false), MOSQ_ERR_PAYLOAD_SIZE);
    EXPECT_EQ(mid, -5); // not written
}

TEST_F(MQTTClientTest, noLimitAcceptsAnyLengthAndAnUnconnectedClientDoesNotLinger)
{
    MQTTClient::Config cfg = config({{"127.0.0.1", 1}});
    cfg.max_msg_size = 0;
    auto cl = client(cfg);
    ASSERT_TRUE(cl->init());
    const std::string big(1 << 20, 'x');
    EXPECT_NE(cl->publish(nullptr, "QovPlayer/SN1/status/x", static_cast<int>(big.size()), big.data(), 0, false),
              MOSQ_ERR_PAYLOAD_SIZE);
    cl->stop_and_linger("service-removed");
    EXPECT_FALSE(cl->lingering());
}

TEST_F(MQTTClientTest, connectsSubscribesAnnouncesAndHandsOverActions)
{
    Broker broker(*s_pki);
    Broker::Subscriber sub(broker, "QovPlayer/SN1/status/#");
    MQTTClient::Config cfg = config({{"127.0.0.1", broker.port}});
    cfg.max_msg_size = 4096;
    auto cl = client(cfg);
    GLog log;
    ASSERT_TRUE(cl->init()) << log.text();
    cl->start();
    ASSERT_TRUE(runUntil([&] { return log.has("published to topic 'QovPlayer/SN1/status/connected'"); })) << log.text();
    EXPECT_EQ(m_connects, (std::vector<bool>{false, true}));
    // The connected message follows the subscription's acknowledgement.
    EXPECT_LT(lineIndex(log, "subscribed: message id"), lineIndex(log, "status/connected"));
    ASSERT_TRUE(runUntil([&] { return sub.has("QovPlayer/SN1/status/connected "); })) << sub.text();
    EXPECT_TRUE(sub.has("\"serial\" : \"SN1\"")) << sub.text();

    ASSERT_TRUE(broker.publish("QovPlayer/SN1/action/a/b", "two"));
    ASSERT_TRUE(broker.publish("QovPlayer/SN1/action/ping", "one"));
    ASSERT_TRUE(broker.publish("QovPlayer/SN2/action/ping", "other device"));
    ASSERT_TRUE(runUntil([&] { return m_actions.size() >= 2; })) << log.text();
    runUntil([] { return false; }, 300);
    EXPECT_EQ(m_actions, (std::vector<std::string>{"a/b=two", "ping=one"}));

    // The size limit: one byte more is refused, the limit itself goes out.
    int mid = 0;
    const std::string big(4097, 'x');
    EXPECT_EQ(cl->publish(&mid, "QovPlayer/SN1/status/size", 4097, big.data(), 1, false), MOSQ_ERR_PAYLOAD_SIZE);
    EXPECT_FALSE(cl->publish_status("size", big.data(), 4097, 1));
    EXPECT_TRUE(cl->publish_status("size", big.data(), 4096, 1));
    ASSERT_TRUE(runUntil([&] { return sub.has("QovPlayer/SN1/status/size " + big.substr(1) + "\n"); })) << sub.text();

    cl->stop_and_linger("service-removed");
    cl.reset(); // the linger keeps it alive until the socket is closed
    ASSERT_TRUE(runUntil([&] { return log.has("linger end"); })) << log.text();
    ASSERT_TRUE(runUntil([&] { return sub.has("QovPlayer/SN1/status/disconnected "); })) << sub.text();
    EXPECT_TRUE(sub.has("\"reason\" : \"service-removed\"")) << sub.text();
    EXPECT_FALSE(sub.has("connection-lost")) << broker.log();
    EXPECT_TRUE(log.has("destroyed"));
}

TEST_F(MQTTClientTest, refusedBrokersAreSkippedAtOnce)
{
    Broker broker(*s_pki);
    const qovtest::RefusedPort dead1, dead2;
    auto cfg = config({{"127.0.0.1", dead1.port()}, {"127.0.0.1", dead2.port()}, {"127.0.0.1", broker.port}});
    auto cl = client(cfg);
    GLog log;
    ASSERT_TRUE(cl->init());
    const int64_t start = g_get_monotonic_time();
    cl->start();
    ASSERT_TRUE(runUntil([&] { return cl->connected(); }, 20000)) << log.text();
    EXPECT_LT(g_get_monotonic_time() - start, 20 * G_USEC_PER_SEC); // well below the 60 s keep-alive
    EXPECT_EQ(cl->server_index(), 2u);
    EXPECT_TRUE(log.has("MESSAGE MQTT connected to server #2 host 127.0.0.1"));
    EXPECT_EQ(countLines(log, "WARNING failed to connect to MQTT server #"), 2u) << log.text();
    EXPECT_EQ(countLines(log, "scheduling immediate reconnect for server switching"), 2u);
    cl->stop("test-end");
}

// The keep-alive is also the reconnect delay: with 0 a refused broker would be retried at once, for
// ever.
TEST_F(MQTTClientTest, aZeroKeepAliveDoesNotMakeTheClientSpin)
{
    const qovtest::RefusedPort dead;
    auto cfg = config({{"127.0.0.1", dead.port()}});
    cfg.keepalive = 0;
    auto cl = client(cfg);
    // When each attempt reaches the library, seen by its worker.
    auto starts = std::make_shared<std::vector<int64_t>>();
    auto lock = std::make_shared<std::mutex>(); // guards starts
    cl->set_connect_gate([starts, lock](GCancellable*) {
        std::lock_guard<std::mutex> g(*lock);
        starts->push_back(g_get_monotonic_time());
    });
    auto attempts = [&] {
        std::lock_guard<std::mutex> g(*lock);
        return *starts;
    };
    GLog log;
    ASSERT_TRUE(cl->init());
    cl->start();
    ASSERT_TRUE(runUntil([&] { return attempts().size() >= 3; }, 30000)) << log.text();
    cl->stop("test-end");
    // At least the 1 s floor apart; GLib's seconds timers may fire up to a quarter second early.
    const std::vector<int64_t> at = attempts();
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], G_USEC_PER_SEC * 3 / 4) << "attempt " << i << "\n" << log.text();
    EXPECT_FALSE(cl->connected());
}

TEST_F(MQTTClientTest, aBrokerCertifiedByAnotherCaIsRefused)
{
    Broker broker(*s_pki);
    auto cfg = config({{"127.0.0.1", broker.port}});
    cfg.ca_file = s_pki->file("otherca.pem");
    auto cl = client(cfg);
    GLog log;
    ASSERT_TRUE(cl->init());
    cl->start();
    // The handshake fails inside the connect job when the broker answers at once, else in the
    // network loop afterwards: either way it must be a TLS refusal.
    ASSERT_TRUE(runUntil([&] {
        return log.has("failed with TLS error") || log.has("A TLS error occurred");
    })) << log.text();
    EXPECT_TRUE(log.has("certificate verify failed")) << log.text();
    runUntil([] { return false; }, 500);
    EXPECT_FALSE(cl->connected());
    EXPECT_EQ(m_connects, (std::vector<bool>{false}));
    cl->stop("test-end");
}

// The broker's certificate names 127.0.0.1 only: reached as localhost, it is refused.
TEST_F(MQTTClientTest, aBrokerWhoseNameDoesNotMatchItsCertificateIsRefused)
{
    Broker broker(*s_pki);
    auto cl = client(config({{"localhost", broker.port}}));
    GLog log;
    ASSERT_TRUE(cl->init());
    cl->start();
    ASSERT_TRUE(runUntil([&] { return log.has("failed with TLS error") || log.has("failed to connect"); })) << log.text();
    runUntil([] { return false; }, 500);
    EXPECT_FALSE(cl->connected()) << log.text();
    EXPECT_EQ(m_connects, (std::vector<bool>{false}));
    EXPECT_TRUE(log.has("certificate verify failed")) << log.text();
    cl->stop("test-end");
}

// The client of the last-will test, in a process of its own (this test binary run again with a
// filter): it connects and runs until it is killed. Skipped in ordinary runs.
TEST_F(MQTTClientTest, childProcessRunsAClientUntilKilled)
{
    const char* port = getenv("QOV_MQTT_CHILD_PORT");
    if (!port)
        GTEST_SKIP() << "only run as the last-will test's child";
    auto cfg = config({{"127.0.0.1", atoi(port)}});
    cfg.cert_file = getenv("QOV_MQTT_CHILD_CERT");
    cfg.key_file = getenv("QOV_MQTT_CHILD_KEY");
    cfg.ca_file = getenv("QOV_MQTT_CHILD_CA");
    auto cl = MQTTClient::create(m_device, cfg);
    ASSERT_TRUE(cl->init());
    cl->start();
    runUntil([] { return false; }, 30000);
}

// The broker learns of the loss through the last will when the client's process dies.
TEST_F(MQTTClientTest, theLastWillAnnouncesALostConnection)
{
    if (getenv("QOV_MQTT_CHILD_PORT"))
        GTEST_SKIP();
    Broker broker(*s_pki);
    Broker::Subscriber sub(broker, "QovPlayer/SN1/status/#");
    ScratchDir dir;
    Child client;
    setenv("QOV_MQTT_CHILD_PORT", std::to_string(broker.port).c_str(), 1);
    setenv("QOV_MQTT_CHILD_CERT", s_pki->file("client.pem").c_str(), 1);
    setenv("QOV_MQTT_CHILD_KEY", s_pki->file("client.key").c_str(), 1);
    setenv("QOV_MQTT_CHILD_CA", s_pki->file("ca.pem").c_str(), 1);
    client.start({"/proc/self/exe", "--gtest_filter=MQTTClientTest.childProcessRunsAClientUntilKilled"},
                 dir.file("client.log"));
    unsetenv("QOV_MQTT_CHILD_PORT");
    bool connected = runUntil([&] { return sub.has("QovPlayer/SN1/status/connected "); });
    client.signal(SIGKILL);
    client.stop();
    ASSERT_TRUE(connected) << sub.text() << readFile(dir.file("client.log"));
    ASSERT_TRUE(runUntil([&] { return sub.has("QovPlayer/SN1/status/disconnected "); })) << sub.text();
    EXPECT_TRUE(sub.has("\"reason\" : \"connection-lost\"")) << sub.text();
}

// A peer that completes the TLS handshake and never answers CONNECT: after one keep-alive the
// client gives up on it and tries again.
TEST_F(MQTTClientTest, aBrokerThatNeverAcknowledgesIsLeftAfterOneKeepAlive)
{
    ScratchDir dir;
    std::ofstream(dir.file("silent.py"))
        << "import socket, ssl, sys, time\n"
           "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
           "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
           "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)\n"
           "open(sys.argv[3] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
           "import os; os.rename(sys.argv[3] + '.tmp', sys.argv[3])\n"
           "conns = []\n"
           "while True:\n"
           "    c, _ = s.accept()\n"
           "    try:\n"
           "        conns.append(ctx.wrap_socket(c, server_side=True))\n"
           "    except Exception:\n"
           "        pass\n";
    Child silent;
    silent.start({kPython3, dir.file("silent.py"), s_pki->file("server.pem"), s_pki->file("server.key"),
                  dir.file("port")},
                 dir.file("silent.log"));
    ASSERT_TRUE(runUntil([&] { return access(dir.file("port").c_str(), F_OK) == 0; }, 20000));
    auto cfg = config({{"127.0.0.1", atoi(readFile(dir.file("port")).c_str())}});
    cfg.keepalive = 5;
    auto cl = client(cfg);
    GLog log;
    ASSERT_TRUE(cl->init());
    cl->start();
    // One keep-alive for the CONNACK, one more before the next attempt on the only broker.
    ASSERT_TRUE(runUntil([&] { return countLines(log, "connecting to new server") >= 2; }, 30000)) << log.text();
    EXPECT_TRUE(log.has("got no CONNACK within 5 seconds, disconnecting")) << log.text();
    EXPECT_FALSE(cl->connected());
    cl->stop("test-end");
}

// Stopped while the worker sets up TLS on the instance: the disconnect waits until the worker is
// done with it (it would free the TLS state in use), and the client, dropped by its owner at
// once, goes with the connection the worker made once the task is done.
TEST_F(MQTTClientTest, stoppingWhileTheWorkerConnectsDisconnectsOnceItIsDone)
{
    // The worker's TLS set-up takes a few milliseconds after its log line: the stop comes at a
    // different point of it on each run.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        int port = 0;
        const int fd = unansweredListener(port);
        ASSERT_GE(fd, 0);
        auto cl = client(config({{"127.0.0.1", port}}));
        GLog log;
        ASSERT_TRUE(cl->init());
        cl->start();
        ASSERT_TRUE(runUntil([&] { return log.has("connecting to new server"); })) << log.text();
        g_usleep(run * 1000);
        cl->stop("test-end");
        cl.reset(); // the task keeps it until its end; then it goes and its connection with it
        // The peer takes the connection from its queue and reads the client's hello, then the end.
        int conn = -1;
        std::string heard;
        const bool ended = runUntil(
            [&] {
                if (conn < 0)
                    conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (conn < 0)
                    return false;
                char buf[4096];
                for (;;) {
                    const ssize_t r = recv(conn, buf, sizeof buf, 0);
                    if (r > 0)
                        heard.append(buf, static_cast<size_t>(r));
                    else
                        return r == 0;
                }
            },
            20000);
        if (conn >= 0)
            close(conn);
        close(fd);
        ASSERT_TRUE(ended) << log.text();
        EXPECT_FALSE(heard.empty());
    }
}

// The child of the next test: a connect is under way (the worker has logged it) against a peer that
// never answers, a listening socket nobody accepts on, when the process exits.
TEST_F(MQTTClientTest, childProcessExitsWhileConnecting)
{
    if (!getenv("QOV_MQTT_EXIT_CHILD"))
        GTEST_SKIP() << "only run as the exit test's child";
    int port = 0;
    const int fd = unansweredListener(port);
    ASSERT_GE(fd, 0);
    auto cl = MQTTClient::create(m_device, config({{"127.0.0.1", port}}));
    GLog log;
    ASSERT_TRUE(cl->init());
    cl->start();
    ASSERT_TRUE(runUntil([&] { return log.has("connecting to new server"); })) << log.text();
    exit(0);
}

// The libraries' exit-time teardown runs only once no connect worker is inside them.
TEST_F(MQTTClientTest, exitingWhileAConnectRunsEndsCleanly)
{
    if (getenv("QOV_MQTT_EXIT_CHILD"))
        GTEST_SKIP();
    // The worker's TLS set-up takes a few milliseconds: without the wait, one run in two or three
    // crashed in the TLS library during the exit.
    for (int run = 0; run < 5; ++run) {
        ScratchDir dir;
        Child child;
        setenv("QOV_MQTT_EXIT_CHILD", "1", 1);
        child.start({"/proc/self/exe", "--gtest_filter=MQTTClientTest.childProcessExitsWhileConnecting"},
                    dir.file("child.log"));
        unsetenv("QOV_MQTT_EXIT_CHILD");
        int status = -1;
        ASSERT_TRUE(runUntil([&] { return child.ended(&status); }, 60000)) << readFile(dir.file("child.log"));
        const std::string out = readFile(dir.file("child.log"));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": " << status << "\n" << out;
        ASSERT_EQ(out.find("Sanitizer"), std::string::npos) << "run " << run << "\n" << out;
    }
}
