#include "device/resac/tests/LoopbackServers.h"

#include "device/resac/cache/tests/CacheTestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Whether a socket of another server (no SO_REUSEADDR, as most test servers bind) gets the port.
bool otherServerCanBind(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return bound;
}

struct StoppedServer {
    const char* name;
    // Makes the server, stops it and hands back its port; then starts it again where it can.
    std::function<void(const std::function<void(int port)>& whileStopped)> run;
};

} // namespace

// A test that stops its server mid-transfer and asks again (or starts it again on the same port,
// which cached URLs name) must meet a refused connection, not another test's server that took
// the freed port and answers anything.
TEST(LoopbackServersTest, aStoppedServerKeepsItsPortFromOtherServers)
{
    const StoppedServer cases[] = {
        {"nginx", [](const auto& whileStopped) {
             qovtest::Nginx server;
             ASSERT_TRUE(qovtest::canConnect(server.port()));
             server.stop();
             whileStopped(server.port());
             whileStopped(server.otherPort());
         }},
        {"cache nginx", [](const auto& whileStopped) {
             qovtest::CacheNginx server;
             const int port = std::stoi(server.url("").substr(std::string("http://127.0.0.1:").size()));
             ASSERT_TRUE(qovtest::canConnect(port));
             server.stop();
             whileStopped(port);
             server.start(); // on the same port
             EXPECT_TRUE(qovtest::canConnect(port));
         }},
    };
    for (const StoppedServer& c : cases) {
        SCOPED_TRACE(c.name);
        c.run([](int port) {
            EXPECT_FALSE(qovtest::canConnect(port));
            EXPECT_FALSE(otherServerCanBind(port));
        });
    }
}
