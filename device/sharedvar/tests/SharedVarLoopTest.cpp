// Start, stop and the poll loop: which configurations run the thread, a second start, links that
// lose their last subscriber, and a loop that ends after a poll failure.
#include "device/sharedvar/internal/Bridge.h"
#include "device/sharedvar/internal/Socket.h"
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <cerrno>

using VarURI = SharedVar::URI;
using svtest::waitUntil;

namespace {

SharedVar::Server::Config tcpOnPort0()
{
    SharedVar::Server::Config c;
    c.tcpEnabled = true;
    c.tcpPort = 0;
    c.systemPorts = true;
    c.coapDtlsEnabled = c.coapTlsEnabled = false;
    return c;
}

} // namespace

TEST(SharedVarLoopTest, theDefaultConfigurationRunsTheLoopForLinksWithNoFaceOpen)
{
    SharedVar::Server server;
    server.start(server.config());
    EXPECT_TRUE(server.loopStarted());
    SharedVar::Server::Ports p = server.boundPorts();
    EXPECT_EQ(p.tcp, 0);
    EXPECT_EQ(p.coapUdp, 0);
    EXPECT_EQ(p.coapDtls, 0); // no key: the secure faces stay off
    EXPECT_EQ(p.coapTls, 0);
    server.stop();
    EXPECT_FALSE(server.loopStarted());
}

TEST(SharedVarLoopTest, aSecondStartThrowsBadStateAndAStoppedServerStartsAgain)
{
    SharedVar::Server server;
    server.start(tcpOnPort0());
    try {
        server.start(tcpOnPort0());
        FAIL() << "no throw";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_BAD_STATE);
    }
    int first = server.boundPorts().tcp;
    EXPECT_GT(first, 0);
    server.stop();
    EXPECT_EQ(server.boundPorts().tcp, 0);
    server.start(tcpOnPort0());
    EXPECT_GT(server.boundPorts().tcp, 0);
    server.stop();
}

TEST(SharedVarLoopTest, aLinkWithoutSubscriptionsIsDestroyedByTheNextPass)
{
    SharedVar::Server server;
    SharedVar::Server::Config c = tcpOnPort0();
    server.start(c);
    // Nothing listens on the face's own port once stopped; the link just keeps retrying.
    std::string remote = "127.0.0.1:1";
    svtest::RecordingClient client(&server);
    VarURI x = server.splitName("x@" + remote);
    ASSERT_EQ(x.protocol, SharedVar::TCP);
    client.subscribe(x);
    EXPECT_NE(server.getBridge(SharedVar::TCP, remote, false), nullptr);
    client.unsubscribe(x);
    EXPECT_TRUE(waitUntil([&] { return server.getBridge(SharedVar::TCP, remote, false) == nullptr; }));
    server.stop();
}

TEST(SharedVarLoopTest, aPollFailureIsLoggedAndStopJoinsTheEndedLoop)
{
    LogCapture capture("qov.sharedvar");
    SharedVar::Server server;
    // The loop's poll fails as poll(2) does for more descriptors than the process may open
    // (lowering that limit instead leaves the sanitizers no descriptor to work with); set
    // before the loop thread starts, restored once it has ended.
    SharedVar::PollSet::ms_pfnPoll = [](apr_pollfd_t*, apr_int32_t, apr_int32_t*, apr_interval_time_t) -> apr_status_t {
        return APR_FROM_OS_ERROR(EINVAL);
    };
    server.start(tcpOnPort0());
    bool logged = waitUntil([&] { return capture.text().find("poll failed") != std::string::npos; });
    SharedVar::PollSet::ms_pfnPoll = apr_poll;
    ASSERT_TRUE(logged) << capture.text();
    EXPECT_NE(capture.text().find("Shared variable server loop ends"), std::string::npos);
    EXPECT_TRUE(server.loopStarted()); // ended, not joined
    server.stop();
    EXPECT_FALSE(server.loopStarted());
    server.start(tcpOnPort0());
    EXPECT_TRUE(server.loopStarted());
    EXPECT_GT(server.boundPorts().tcp, 0);
    server.stop();
}

TEST(SharedVarLoopTest, aClosedTCPClientIsDeletedAndUnsubscribed)
{
    SharedVar::Server server;
    server.start(tcpOnPort0());
    int port = server.boundPorts().tcp;
    svtest::TempDir dir;
    svtest::RecordingClient sync(&server);
    sync.subscribe(VarURI::local("sync"));
    {
        svtest::Shell peer("printf 'SUBSCRIBE \"x\"\\r\\nUPDATE \"sync\" \"1\"\\r\\n' | nc -q 1 127.0.0.1 " +
                               std::to_string(port),
                           dir.path + "/out");
        EXPECT_TRUE(waitUntil([&] { return !sync.pushed().empty(); }));
        EXPECT_TRUE(waitUntil([&] { return peer.exited(); }));
    }
    EXPECT_TRUE(waitUntil([&] { return server.tcpClientCount() == 0; }));
    // Nothing holds "x" any more: the record and its value are gone.
    server.update(nullptr, nullptr, SharedVar::Value, 10, VarURI::local("x"), "v", false);
    std::string v;
    int64_t ts;
    EXPECT_FALSE(server.getCurrent("x", v, ts));
    server.stop();
}
