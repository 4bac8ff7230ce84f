// Links to remote servers against real peers: a TCP link to a socat listener (what it sends after
// an outage), two sharedvar-node processes linked over TCP and over QOVCoAP (TLS with a
// pre-shared key from a credentials file), and a CoAP link to libcoap's example server.
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>

using SharedVar::Value;
using VarURI = SharedVar::URI;
using svtest::Node;
using svtest::waitUntil;

namespace {

// A loopback TCP port held for the test: bound with SO_REUSEADDR but not listening, so that a
// connection to it is refused (the peer is down) and no other process on the machine takes the
// port, while a peer started later with reuseaddr may still listen on it.
class ReservedPort {
public:
    ReservedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~ReservedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The port a peer printed into its log, found with pattern (one group), else 0.
int portFromLog(svtest::Shell& peer, const std::string& pattern)
{
    int port = 0;
    waitUntil(
        [&] {
            std::smatch m;
            std::string text = peer.output();
            if (std::regex_search(text, m, std::regex(pattern)))
                port = std::stoi(m[1]);
            return port > 0 || peer.exited();
        },
        60);
    return port;
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

SharedVar::Server::Config linksOnly()
{
    SharedVar::Server::Config c;
    c.coapDtlsEnabled = c.coapTlsEnabled = false;
    return c;
}

// "secret" in hexadecimal.
const char* kKeyHex = "736563726574";

std::string credentialsXML(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string xml = "<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
    for (const auto& [href, key] : entries)
        xml += "  <credentials xlink:href=\"" + href + "\" username=\"node\" password=\"" + key + "\" type=\"psk\"/>\n";
    return xml + "</credits>\n";
}

} // namespace

TEST(SharedVarLinkTest, valuesSetWhileThePeerIsDownArriveAsOneUpdate)
{
    svtest::TempDir dir;
    // The peer is down: its port refuses connections, and stays ours until the peer listens.
    ReservedPort reserved;
    const int port = reserved.port();
    ASSERT_GT(port, 0);
    std::string listen = "exec socat -d -d -u TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr CREATE:" + dir.path + "/recv 2>&1";
    SharedVar::Server server;
    server.start(linksOnly());
    SharedVar::Client client(&server);
    VarURI x = server.splitName("x@127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(x.protocol, SharedVar::TCP);
    client.subscribe(x);
    client.update(x, "1", 1000);
    client.update(x, "2", 2000);
    client.update(x, "3", 3000);
    std::string again = std::regex_replace(listen, std::regex("%PORT%"), std::to_string(port));
    auto peer = std::make_unique<svtest::Shell>(again, dir.path + "/peer.log");
    std::string recv;
    bool ended = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            recv = svtest::readAll(dir.path + "/recv");
            ended = peer->exited();
            return ended || recv.find("UPDATE 3000") != std::string::npos;
        },
        60))
        << recv << svtest::readAll(dir.path + "/peer.log");
    ASSERT_FALSE(ended && recv.find("UPDATE 3000") == std::string::npos)
        << "the peer ended: " << svtest::readAll(dir.path + "/peer.log");
    EXPECT_EQ(countOf(recv, "UPDATE"), 1u) << recv;
    EXPECT_NE(recv.find("SUBSCRIBE \"x\"\r\n"), std::string::npos) << recv;
    EXPECT_NE(recv.find("UPDATE 3000 \"x\" \"3\"\r\n"), std::string::npos) << recv;
    server.stop();
}

TEST(SharedVarLinkTest, twoNodesLinkedOverTCPResubscribeAfterAKill)
{
    svtest::TempDir dir;
    Node b(dir.path, "b", {"--tcp-port", "0", "--remote-clients", "--watch", "x", "--watch", "%EVENTS%"});
    ASSERT_TRUE(b.ready()) << b.log();
    std::string name = "x@127.0.0.1:" + std::to_string(b.tcpPort());
    Node a(dir.path, "a", {"--watch", name});
    ASSERT_TRUE(a.ready()) << a.log();
    a.send("UPDATE 1700000000000001 \"" + name + "\" \"hello\"");
    ASSERT_TRUE(b.waitFor("x", "hello")) << b.log();
    EXPECT_EQ(b.count("x", "hello"), 1u);
    // The timestamp travels with the value.
    bool stamped = false;
    for (const auto& l : b.output())
        stamped = stamped || l == "x 1700000000000001 hello";
    EXPECT_TRUE(stamped);
    b.send("UPDATE \"x\" \"back\"");
    ASSERT_TRUE(a.waitFor(name, "back")) << a.log();
    // Compare-and-set across the link: the right expectation wins, a wrong one is refused.
    a.send("CMPUPDATE \"" + name + "\" \"back\" \"swapped\"");
    ASSERT_TRUE(b.waitFor("x", "swapped")) << b.log();
    a.send("CMPUPDATE \"" + name + "\" \"stale\" \"refused\"");
    a.send("EVENT \"bell@127.0.0.1:" + std::to_string(b.tcpPort()) + "\" \"ring\"");
    ASSERT_TRUE(b.waitFor("bell", "ring")) << b.log();
    EXPECT_EQ(b.count("x", "refused"), 0u);

    // Kill the peer and restart it on the same port: the link connects again and subscribes,
    // so the peer's new value reaches this side.
    int port = b.tcpPort();
    b.kill9();
    a.send("UPDATE \"" + name + "\" \"while down 1\"");
    a.send("UPDATE \"" + name + "\" \"while down 2\"");
    b.start({"--tcp-port", std::to_string(port)});
    ASSERT_TRUE(b.ready()) << b.log();
    ASSERT_EQ(b.tcpPort(), port);
    ASSERT_TRUE(b.waitFor("x", "while down 2")) << b.log();
    EXPECT_EQ(b.count("x", "while down 1"), 0u);
    b.send("UPDATE \"x\" \"after restart\"");
    EXPECT_TRUE(a.waitFor(name, "after restart")) << a.log();
}

TEST(SharedVarLinkTest, aCoAPLinkObservesAndPutsTheExampleServersData)
{
    svtest::TempDir dir;
    svtest::Shell coapServer("exec coap-server-openssl -A 127.0.0.1 -p 0 -v 7 2>&1", dir.path + "/server.log");
    int port = portFromLog(coapServer, R"(created UDP +endpoint 127\.0\.0\.1:([0-9]+))");
    ASSERT_GT(port, 0) << coapServer.output();
    SharedVar::Server server;
    server.start(linksOnly());
    svtest::RecordingClient client(&server);
    VarURI data = server.splitName("coap://127.0.0.1:" + std::to_string(port) + "/example_data");
    ASSERT_EQ(data.protocol, SharedVar::CoAP);
    EXPECT_EQ(data.name, "example_data");
    // Small data first: the link does not ask for further blocks of a larger resource.
    svtest::run("timeout 10 coap-client-openssl -m put -e 'small' 'coap://127.0.0.1:" + std::to_string(port) +
                "/example_data'");
    client.subscribe(data);
    ASSERT_TRUE(waitUntil([&] {
        auto v = client.values();
        return !v.empty() && v.back() == "small";
    })) << coapServer.output();
    client.update(data, "from the link", 0);
    ASSERT_TRUE(waitUntil([&] {
        std::string out = svtest::run("timeout 10 coap-client-openssl -m get 'coap://127.0.0.1:" + std::to_string(port) +
                                      "/example_data'");
        return out.find("from the link") != std::string::npos;
    })) << coapServer.output();
    // A change made at the server reaches the link through its observation.
    svtest::run("timeout 10 coap-client-openssl -m put -e 'from outside' 'coap://127.0.0.1:" + std::to_string(port) +
                "/example_data'");
    EXPECT_TRUE(waitUntil([&] {
        auto v = client.values();
        return !v.empty() && v.back() == "from outside";
    })) << coapServer.output();
    server.stop();
}

TEST(SharedVarLinkTest, twoNodesLinkedOverQOVCoAPCarryValuesCollisionsAndEvents)
{
    svtest::TempDir dir;
    qovtest::writeFile(dir.path + "/b.xml", credentialsXML({{"coaps+tcp://localhost/", kKeyHex}}));
    Node b(dir.path, "b",
           {"--remote-clients", "--coaps-port", "0", "--credentials", dir.path + "/b.xml", "--watch", "x", "--watch",
            "%EVENTS%"});
    ASSERT_TRUE(b.ready()) << b.log();
    ASSERT_GT(b.coapTlsPort(), 0);
    std::string server = "127.0.0.1:" + std::to_string(b.coapTlsPort());
    // The link's key is kept under the peer's origin, port included.
    qovtest::writeFile(dir.path + "/a.xml", credentialsXML({{"coaps+tcp://" + server + "/", kKeyHex}}));
    std::string name = "x@" + server;
    std::string events = "%EVENTS%@" + server;
    Node a(dir.path, "a", {"--credentials", dir.path + "/a.xml", "--watch", name, "--watch", events});
    ASSERT_TRUE(a.ready()) << a.log();

    a.send("UPDATE 1700000000000002 \"" + name + "\" \"over tls\"");
    ASSERT_TRUE(b.waitFor("x", "over tls")) << b.log() << a.log();
    bool stamped = false;
    for (const auto& l : b.output())
        stamped = stamped || l == "x 1700000000000002 over tls";
    EXPECT_TRUE(stamped);
    EXPECT_NE(b.log().find("presents the PSK identity 'node'"), std::string::npos);
    b.send("UPDATE \"x\" \"answer\"");
    ASSERT_TRUE(a.waitFor(name, "answer")) << a.log();
    // Compare-and-set: a stale expectation collides and changes nothing; the right one wins.
    a.send("CMPUPDATE \"" + name + "\" \"stale\" \"refused\"");
    a.send("CMPUPDATE \"" + name + "\" \"answer\" \"swapped\"");
    ASSERT_TRUE(b.waitFor("x", "swapped")) << b.log() << a.log();
    EXPECT_EQ(b.count("x", "refused"), 0u);
    EXPECT_TRUE(a.waitFor(name, "swapped")) << a.log();
    // UI events both ways.
    b.send("EVENT \"bell\" \"ring\"");
    EXPECT_TRUE(a.waitFor("bell@" + server, "ring")) << a.log() << b.log();
    a.send("EVENT \"knock@" + server + "\" \"twice\"");
    EXPECT_TRUE(b.waitFor("knock", "twice")) << b.log() << a.log();
    // The peer prints the event before it answers it; a notification that reaches a after that
    // answer (one stream, in order) shows a holds no request in flight, which would keep the
    // next one queued instead of sent.
    b.send("UPDATE \"x\" \"settled\"");
    ASSERT_TRUE(a.waitFor(name, "settled")) << a.log();

    // A request in flight when the peer goes away is not lost: its value goes out again on the
    // next connection (the peer is frozen, so the request is sent but never answered, then
    // killed and restarted on the same port).
    int port = b.coapTlsPort();
    ASSERT_TRUE(b.freeze()) << b.log();
    a.send("UPDATE \"" + name + "\" \"in flight\"");
    // Sent: the frozen peer's socket holds unread bytes.
    std::string ss = "ss -tnH 'sport = :" + std::to_string(port) + "'";
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& l : svtest::lines(svtest::run(ss))) {
            std::istringstream in(l);
            std::string state;
            long recvQ = 0;
            if (in >> state >> recvQ && recvQ > 0)
                return true;
        }
        return false;
    })) << svtest::run(ss) << a.log() << b.log();
    b.kill9();
    ASSERT_TRUE(waitUntil([&] { return a.log().find("connection down") != std::string::npos; })) << a.log();
    b.start({"--coaps-port", std::to_string(port)});
    ASSERT_TRUE(b.ready()) << b.log();
    ASSERT_EQ(b.coapTlsPort(), port);
    EXPECT_TRUE(b.waitFor("x", "in flight")) << b.log() << a.log();
}

TEST(SharedVarLinkTest, aQOVCoAPLinkWithAWrongKeyCarriesNothing)
{
    svtest::TempDir dir;
    qovtest::writeFile(dir.path + "/b.xml", credentialsXML({{"coaps+tcp://localhost/", kKeyHex}}));
    Node b(dir.path, "b",
           {"--remote-clients", "--coaps-port", "0", "--credentials", dir.path + "/b.xml", "--watch", "x"});
    ASSERT_TRUE(b.ready()) << b.log();
    std::string server = "127.0.0.1:" + std::to_string(b.coapTlsPort());
    qovtest::writeFile(dir.path + "/a.xml", credentialsXML({{"coaps+tcp://" + server + "/", "776f6e67"}}));
    Node a(dir.path, "a", {"--credentials", dir.path + "/a.xml", "--watch", "x@" + server});
    ASSERT_TRUE(a.ready()) << a.log();
    a.send("UPDATE \"x@" + server + "\" \"intruder\"");
    // The handshake fails (the peer logs the identity it was offered); nothing reaches it.
    ASSERT_TRUE(waitUntil([&] { return b.log().find("presents the PSK identity 'node'") != std::string::npos; }))
        << b.log();
    b.send("UPDATE \"x\" \"own\"");
    ASSERT_TRUE(b.waitFor("x", "own"));
    EXPECT_EQ(b.count("x", "intruder"), 0u);
    EXPECT_EQ(a.count("x@" + server, "own"), 0u);
}
