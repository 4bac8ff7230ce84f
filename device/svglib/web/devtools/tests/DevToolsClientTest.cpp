// The client against a peer played by the test over two pipes: replies find their callers,
// events reach the handler with their session, every wait has its bound, and a peer that goes
// away ends every wait at once.
#include "device/svglib/web/devtools/DevToolsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The browser's side of the pipe: reads commands, writes what the test scripts.
struct Peer {
    int readFd = -1, writeFd = -1; // peer's ends
    int clientWrite = -1, clientRead = -1;

    Peer()
    {
        int a[2], b[2];
        EXPECT_EQ(pipe2(a, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(b, O_CLOEXEC), 0);
        readFd = a[0];
        clientWrite = a[1];
        clientRead = b[0];
        writeFd = b[1];
    }
    ~Peer()
    {
        closeAll();
    }
    void closeAll()
    {
        for (int* fd : {&readFd, &writeFd})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
    void write(const std::string& text)
    {
        std::string framed = text + '\0';
        ASSERT_EQ(::write(writeFd, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }
    // The next command text the client wrote.
    std::string readCommand()
    {
        std::string out;
        char c;
        while (::read(readFd, &c, 1) == 1 && c != '\0')
            out.push_back(c);
        return out;
    }
};

class Pumping {
public:
    explicit Pumping(devtools::Client& client) : m_client(client), m_thread([this] {
        while (!m_stop && m_client.pump(20ms)) {
        }
        m_client.pump(0ms);
    })
    {
    }
    ~Pumping()
    {
        m_stop = true;
        m_client.wake();
        m_thread.join();
    }

private:
    devtools::Client& m_client;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(DevToolsClientTest, repliesFindTheirCallersAndEventsTheirHandler)
{
    Peer peer;
    devtools::Client client(peer.clientWrite, peer.clientRead);
    std::vector<std::string> events;
    std::mutex lock;
    client.setEventHandler([&](const devtools::Message& m) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(m.method + "@" + m.sessionId);
    });
    Pumping pump(client);
    std::thread browser([&] {
        JSON::Ptr first = JSON::parse(peer.readCommand());
        JSON::Ptr second = JSON::parse(peer.readCommand());
        ASSERT_TRUE(first && second);
        peer.write(R"({"method":"Page.frameNavigated","params":{},"sessionId":"S9"})");
        // Replies in the opposite order: each still reaches its own caller.
        for (const JSON* m : {second.get(), first.get()}) {
            peer.write("{\"id\":" + std::to_string(static_cast<int64_t>(devtools::numberOf(m, "id"))) +
                       ",\"result\":{\"v\":\"" + devtools::stringOf(m, "method") + "\"},\"sessionId\":\"" +
                       devtools::stringOf(m, "sessionId") + "\"}");
        }
    });
    devtools::Client::Reply r2;
    std::thread second([&] { r2 = client.call("B.second", nullptr, "S9", 5s); });
    std::this_thread::sleep_for(50ms);
    devtools::Client::Reply r1 = client.call("A.first", nullptr, "", 5s);
    second.join();
    browser.join();
    ASSERT_TRUE(r1.ok) << r1.error;
    ASSERT_TRUE(r2.ok) << r2.error;
    EXPECT_EQ(devtools::stringOf(r1.result.get(), "v"), "A.first");
    EXPECT_EQ(devtools::stringOf(r2.result.get(), "v"), "B.second");
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(events, std::vector<std::string>{"Page.frameNavigated@S9"});
}

TEST(DevToolsClientTest, errorsAndSilenceEndTheWaitWithinItsBound)
{
    Peer peer;
    devtools::Client client(peer.clientWrite, peer.clientRead);
    Pumping pump(client);
    std::thread browser([&] {
        peer.readCommand();
        peer.write(R"({"id":1,"error":{"code":-32601,"message":"'X.y' wasn't found"}})");
        peer.readCommand(); // never answered
    });
    devtools::Client::Reply failed = client.call("X.y", nullptr, "", 5s);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "'X.y' wasn't found");
    const auto t0 = std::chrono::steady_clock::now();
    devtools::Client::Reply silent = client.call("X.z", nullptr, "", 200ms);
    EXPECT_FALSE(silent.ok);
    EXPECT_NE(silent.error.find("no reply to X.z"), std::string::npos) << silent.error;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    browser.join();
}

TEST(DevToolsClientTest, aPeerThatGoesAwayEndsEveryWaitAndCallsTheClosedHandler)
{
    Peer peer;
    devtools::Client client(peer.clientWrite, peer.clientRead);
    std::atomic<int> closedCalls{0};
    client.setClosedHandler([&] { ++closedCalls; });
    Pumping pump(client);
    std::thread browser([&] {
        peer.readCommand();
        peer.closeAll();
    });
    const auto t0 = std::chrono::steady_clock::now();
    devtools::Client::Reply r = client.call("A.b", nullptr, "", 30s);
    browser.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "pipe closed");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    for (int i = 0; i < 200 && closedCalls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(client.send("A.c", nullptr), 0) << "nothing is sent once closed";
}

TEST(DevToolsClientTest, aCallOnThePumpingThreadFailsAtOnce)
{
    Peer peer;
    devtools::Client client(peer.clientWrite, peer.clientRead);
    devtools::Client::Reply inside;
    std::atomic<bool> done{false};
    client.setEventHandler([&](const devtools::Message&) {
        inside = client.call("A.b", nullptr, "", 30s);
        done = true;
    });
    peer.write(R"({"method":"E.v","params":{}})");
    for (int i = 0; i < 100 && !done; ++i)
        client.pump(20ms);
    ASSERT_TRUE(done);
    EXPECT_FALSE(inside.ok);
    EXPECT_EQ(inside.error, "call on the pumping thread");
}

TEST(DevToolsClientTest, aPeerThatStopsReadingMakesSendFailWithinTheWriteBound)
{
    Peer peer; // nobody reads peer.readFd: the pipe fills
    devtools::Client client(peer.clientWrite, peer.clientRead);
    JSON::Ptr big = JSON::Object();
    big->setString("data", std::string(1 << 20, 'a'));
    const auto t0 = std::chrono::steady_clock::now();
    int64_t id = 1;
    for (int i = 0; i < 8 && id != 0; ++i)
        id = client.send("Big.data", big->dup());
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(client.closed());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, devtools::Client::kWriteBound + 5s);
}

} // namespace
