// The TCP face against real peers on loopback (nc, curl) and raw sockets: the text protocol,
// the HTTP setters with their cross-site and redirect rules, and the bounds a peer cannot pass.
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of bytes in use (their header ships with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using SharedVar::Value;
using VarURI = SharedVar::URI;
using svtest::waitUntil;

namespace {

// Fixture that runs one server inside the test process. Google Test builds a new object for each
// test, so names set by one test cannot show up in another. Tests mostly write through a real
// connection and read the result back from the server object.
class TCPFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setStore(&store);
        SharedVar::Server::Config c;
        c.tcpEnabled = true;
        // Port 0 lets the kernel choose a free port, so runs side by side do not collide. The real
        // number exists only after start(), which is why it is read from boundPorts() below.
        c.tcpPort = 0;
        c.systemPorts = true;
        c.coapDtlsEnabled = c.coapTlsEnabled = false;
        server.start(c);
        port = server.boundPorts().tcp;
        // A fatal failure in SetUp keeps the test body from running, so no test tries to connect
        // to port 0.
        ASSERT_GT(port, 0);
        // Fired events end up in events.pushed(); ordinary variable updates do not.
        events.subscribe(VarURI::local(SharedVar::kEventsName));
    }
    void TearDown() override
    {
        // The store is declared after the server and so destroyed before it. Stopping and
        // detaching here keeps the server from being left with a pointer to a dead store.
        server.stop();
        server.setStore(nullptr);
    }

    std::string value(const std::string& name, int64_t* ts = nullptr)
    {
        std::string v;
        int64_t t = -1;
        if (!server.getCurrent(name, v, t))
            return "<none>";
        if (ts)
            *ts = t;
        return v;
    }
    bool waitValue(const std::string& name, const std::string& want)
    {
        return waitUntil([&] { return value(name) == want; });
    }
    std::string nc(const std::string& input)
    {
        // The input is printf's format inside single quotes: callers pass \r\n as escapes for
        // printf to expand, and a quote or percent sign would change the command. With -q 1, nc
        // stays one second after its input ends to collect replies.
        return svtest::run("printf '" + input + "' | timeout 20 nc -q 1 127.0.0.1 " + std::to_string(port));
    }
    std::string target() const { return "127.0.0.1 " + std::to_string(port); }

    // A raw IPv4 connection to the face.
    int connectRaw(int receiveBuffer = 0)
    {
        // The caller owns the returned descriptor and must close it; -1 means the connection
        // failed.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Must come before connect(), because the TCP window scale is settled in the handshake.
        if (receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // A failed ASSERT returns only from this helper, not from the test that called it, and it
    // compiles only in a function returning void.
    static void sendAll(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }

    SharedVar::Server server;
    svtest::MapStore store;
    // Declared after the server, so that its destructor, which unsubscribes, runs while the server
    // still exists.
    svtest::RecordingClient events{&server};
    int port = 0;
    svtest::TempDir dir;
};

// The heap bytes in use, KiB: what the server holds, whatever the allocator keeps around it
// (the sanitizers' allocators hold freed memory back for a while, so the RSS would grow there).
long heapKiB()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return static_cast<long>(mallinfo2().uordblks / 1024);
#endif
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The resident set, KiB: what the process costs the machine (plain builds only, see above).
long rssKiB()
{
    // statm counts pages, and its second number is the resident set: 2,500 pages of 4,096 bytes
    // give 2,500 * 4 = 10,000 KiB.
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

} // namespace

TEST_F(TCPFace, subscribeGetsTheKnownValueAtOnce)
{
    server.update(nullptr, nullptr, Value, 1234567, VarURI::local("x"), "42", false);
    // Comparing the whole output shows that the peer gets this one line and nothing else, with the
    // stored timestamp kept.
    EXPECT_EQ(nc("SUBSCRIBE \"x\"\\r\\n"), "UPDATE 1234567 \"x\" \"42\"\r\n");
}

TEST_F(TCPFace, anUpdateFansOutToEverySubscribedPeer)
{
    server.update(nullptr, nullptr, Value, 10, VarURI::local("f"), "1", false);
    // The sleep holds nc's input open, so the peer stays connected after subscribing. Shell ends
    // the whole group when it goes out of scope.
    std::string cmd = "(printf 'SUBSCRIBE \"f\"\\r\\n'; sleep 60) | nc " + target();
    svtest::Shell one(cmd, dir.path + "/one"), two(cmd, dir.path + "/two");
    // Both peers must hold the first value before the update is sent. A peer that subscribed late
    // would get "2" as its known value, and the test would pass without any fan-out.
    ASSERT_TRUE(waitUntil([&] {
        return one.output().find("\"f\" \"1\"") != std::string::npos &&
               two.output().find("\"f\" \"1\"") != std::string::npos;
    }));
    nc("UPDATE \"f\" \"2\"\\r\\n");
    EXPECT_TRUE(waitUntil([&] {
        return one.output().find("\"f\" \"2\"") != std::string::npos &&
               two.output().find("\"f\" \"2\"") != std::string::npos;
    })) << one.output() << two.output();
}

TEST_F(TCPFace, linesThatAreNoCommandAreLoggedCutAt80AndTheConnectionStays)
{
    LogCapture capture("qov.sharedvar");
    // One character over the cut, so the log must show 80 of them and then "...".
    std::string longLine(81, 'z');
    struct {
        std::string line;
        std::string logged;
    } cases[] = {
        {longLine, std::string(80, 'z') + "..."},
        {"subscribe \"lower\"", "subscribe \"lower\""},
        {"UPDATE 123", "UPDATE 123"}, // a timestamp and nothing else
        {"UPDATE \"x\" novalue", "UPDATE \"x\" novalue"},
    };
    std::string input;
    for (const auto& c : cases)
        input += c.line + "\\r\\n";
    nc(input + "UPDATE \"after\" \"ok\"\\r\\n");
    EXPECT_TRUE(waitValue("after", "ok")); // the connection went on after the bad lines
    std::string log = capture.text();
    // The line break in the searched text pins the end of each entry, so a line logged with extra
    // text after it would not match.
    for (const auto& c : cases)
        EXPECT_NE(log.find(" ignored: " + c.logged + "\n"), std::string::npos) << c.logged << "\n" << log;
    EXPECT_NE(log.find("Invalid request from "), std::string::npos);
}

TEST_F(TCPFace, commandsAreRunInOrderAndASplitOneWhenItsLineEnds)
{
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    // Two whole commands and the start of a third in one send. "a" ending at "2" shows the order,
    // and "b" must stay unset until its closing quote and line end arrive.
    sendAll(fd, "UPDATE \"a\" \"1\"\r\nUPDATE \"a\" \"2\"\r\nUPDATE \"b\" \"x");
    EXPECT_TRUE(waitValue("a", "2"));
    EXPECT_EQ(value("b"), "<none>");
    sendAll(fd, "y\"\r\n");
    EXPECT_TRUE(waitValue("b", "xy"));
    // Escapes arrive as the bytes they stand for.
    sendAll(fd, "UPDATE \"esc\" \"l\\nt\\o011q\\\"z\\0e\\x141\"\r\n");
    // The length 10 is given because the value holds a NUL, where a plain literal would end. \o011
    // is a tab in octal, and \x141 arrives as 'A', 0x41, the low eight bits of 0x141.
    EXPECT_TRUE(waitValue("esc", std::string("l\nt\tq\"z\0eA", 10)));
    ::close(fd);
}

TEST_F(TCPFace, aLineOverTheCapClosesTheConnectionAndOneBelowItIsTaken)
{
    LogCapture capture("qov.sharedvar");
    svtest::run("{ printf 'UPDATE \"big\" \"'; head -c 60000 /dev/zero | tr '\\0' b; printf '\"\\r\\n'; } | "
                "timeout 20 nc -q 1 " +
                target());
    EXPECT_TRUE(waitUntil([&] { return value("big").size() == 60000; }));
    // 66,560 bytes are 1,024 more than the cap, and no line end follows, so the server has to act
    // on the length alone.
    std::string out = svtest::run("head -c 66560 /dev/zero | tr '\\0' a | timeout 20 nc -q 5 " + target());
    EXPECT_TRUE(waitUntil([&] { return capture.text().find("longer than 65536 bytes") != std::string::npos; }))
        << capture.text();
    EXPECT_TRUE(waitUntil([&] { return server.tcpClientCount() == 0; }));
}

TEST_F(TCPFace, timestampsFarAheadAreClampedToTenSecondsAhead)
{
    int64_t yearAhead = SharedVar::nowMicros() + int64_t(365) * 24 * 3600 * 1000000;
    std::string t = std::to_string(yearAhead);
    int64_t before = SharedVar::nowMicros();
    // CMPUPDATE with an empty expected value sets a variable that does not exist yet. It comes
    // last, so once "cas" is there the two commands before it have run as well.
    nc("UPDATE " + t + " \"fut\" \"v\"\\r\\nEVENT " + t + " \"bell\" \"ring\"\\r\\nCMPUPDATE " + t +
       " \"cas\" \"\" \"c\"\\r\\n");
    ASSERT_TRUE(waitValue("cas", "c"));
    int64_t after = SharedVar::nowMicros();
    const int64_t lead = SharedVar::Limits::kMaxPeerClockLeadUs;
    int64_t ts = 0;
    value("fut", &ts);
    // The server clamps against its own clock at some moment between before and after, so the
    // result must lie between those two readings plus the lead.
    EXPECT_GE(ts, before + lead);
    EXPECT_LE(ts, after + lead);
    value("cas", &ts);
    EXPECT_LE(ts, after + lead);
    auto got = events.pushed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uri.name, "bell");
    EXPECT_LE(got[0].ts, after + lead);
}

TEST_F(TCPFace, aPeerThatNeverReadsDoesNotGrowTheServer)
{
    events.unsubscribe(VarURI::local(SharedVar::kEventsName)); // it would record every event
    // A small receive buffer lets the kernel take in little for this peer, so the server soon has
    // to queue or drop.
    int fd = connectRaw(4096);
    ASSERT_GE(fd, 0);
    // Commands of one connection run in order, so seeing "sync" proves that the subscription is in
    // place before events are fired.
    sendAll(fd, "SUBSCRIBE \"%EVENTS%\"\r\nUPDATE \"sync\" \"1\"\r\n");
    ASSERT_TRUE(waitValue("sync", "1"));
    SharedVar::Client sender(&server);
    std::string text(16 * 1024, 'e');
    for (int i = 0; i < 2000; ++i) // fills the socket buffers and the queue to its bound
        sender.fire(VarURI::local("ev"), text, 0);
    // Measured only after the queue has filled, so the bounded queue itself does not count as
    // growth.
    long before = heapKiB();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long rssBefore = rssKiB();
#endif
    for (int i = 0; i < 5000; ++i)
        sender.fire(VarURI::local("ev"), text, 0);
    long grown = heapKiB() - before;
    // Unbounded, the 5,000 events would hold 80 MiB.
    EXPECT_LT(grown, 8 * 1024) << grown << " KiB in use";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long rssGrown = rssKiB() - rssBefore;
    EXPECT_LT(rssGrown, 8 * 1024) << rssGrown << " KiB resident";
#endif
    ::close(fd);
}

TEST_F(TCPFace, httpSettersAnswerAsTheTableSays)
{
    struct {
        std::string path;
        std::string header;
        int code;
        std::string location;
        std::vector<std::pair<std::string, std::string>> set;
    } cases[] = {
        {"/update?a=1&b=x+y", "", 204, "", {{"a", "1"}, {"b", "x y"}}},
        {"/update?a=2&redirect=%2Fdone", "", 302, "/done", {{"a", "2"}}},
        {"/other?o=1", "", 400, "", {{"o", "<none>"}}},
        {"/updat?o=1", "", 400, "", {{"o", "<none>"}}},
        {"/update", "", 204, "", {}},
        {"/updates?o=1", "", 204, "", {{"o", "<none>"}}},
        {"/update?", "", 204, "", {}},
        {"/update?p=1&noequals&q=1", "", 204, "", {{"p", "1"}, {"q", "<none>"}}},
        // Redirects that would leave the host are refused; the values still count.
        {"/update?r=1&redirect=%2F%2Fevil.example%2F", "", 204, "", {{"r", "1"}}},
        {"/update?r=2&redirect=http%3A%2F%2Fevil%2F", "", 204, "", {{"r", "2"}}},
        {"/update?r=3&redirect=%2F%5Cevil", "", 204, "", {{"r", "3"}}},
        {"/update?r=4&redirect=%2Fx%0D%0AX-Injected%3A+1", "", 204, "", {{"r", "4"}}},
        // Cross-site requests from a browser are refused and set nothing.
        {"/update?c=1", "Origin: http://evil", 403, "", {{"c", "<none>"}}},
        {"/update?c=2", "Sec-Fetch-Site: cross-site", 403, "", {{"c", "<none>"}}},
        {"/update?c=3", "Sec-Fetch-Site: same-site", 403, "", {{"c", "<none>"}}},
        {"/update?c=4", "Sec-Fetch-Site: none", 204, "", {{"c", "4"}}},
    };
    for (const auto& c : cases) {
        // Prints just the response headers. Without -L curl does not follow a redirect, so the 302
        // itself is what gets checked.
        std::string cmd = "timeout 20 curl -s -o /dev/null -D - ";
        if (!c.header.empty())
            cmd += "-H '" + c.header + "' ";
        cmd += "'http://127.0.0.1:" + std::to_string(port) + c.path + "'";
        std::string headers = svtest::run(cmd);
        // "HTTP/1.0 204" is 12 characters: 8 for the version, a space and 3 for the code.
        EXPECT_EQ(headers.substr(0, 12), "HTTP/1.0 " + std::to_string(c.code)) << c.path << "\n" << headers;
        size_t loc = headers.find("Location: ");
        // "Location: " is 10 characters long, so "Location: /done" yields "/done"; no such header
        // yields an empty string.
        std::string location = loc == std::string::npos ? "" : headers.substr(loc + 10, headers.find("\r\n", loc) - loc - 10);
        EXPECT_EQ(location, c.location) << c.path;
        EXPECT_EQ(headers.find("X-Injected"), std::string::npos) << c.path;
        // Read without waiting, so a value has to be in place by the time the response is
        // complete.
        for (const auto& [name, want] : c.set)
            EXPECT_EQ(value(name), want) << c.path << " " << name;
    }
    // /event fires the value as event text.
    EXPECT_NE(svtest::run("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
                          "/event?bell=ding+dong'"),
              "");
    EXPECT_TRUE(waitUntil([&] {
        auto got = events.pushed();
        return !got.empty() && got.back().uri.name == "bell" && got.back().value == "ding dong";
    }));
}

TEST_F(TCPFace, aRequestWhoseHeadersNeverEndIsAnsweredAfterTheWait)
{
    // The blank line that ends the headers is never sent, and the sleep keeps the connection open,
    // so the end of input cannot be what triggers the answer.
    svtest::Shell slow("(printf 'GET /update?h=1 HTTP/1.0\\r\\nHost: x\\r\\n'; sleep 60) | nc " + target(),
                       dir.path + "/slow");
    // The same with a request line that names no HTTP version; it still gets a full status line
    // back.
    svtest::Shell old("(printf 'GET /update?h0=1\\r\\n'; sleep 60) | nc " + target(), dir.path + "/old");
    EXPECT_TRUE(waitUntil([&] { return slow.output().find("HTTP/1.0 204") == 0; })) << slow.output();
    EXPECT_TRUE(waitUntil([&] { return old.output().find("HTTP/1.0 204") == 0; })) << old.output();
    EXPECT_EQ(value("h"), "1");
    EXPECT_EQ(value("h0"), "1");
}

TEST_F(TCPFace, aPeerThatHasGoneIsDroppedWithoutASignal)
{
    // SIGPIPE at its default ends the process: writes to a closed peer must not raise it.
    struct sigaction dfl {}, saved {};
    dfl.sa_handler = SIG_DFL;
    // The old action is saved and put back at the end, so later tests in this process run with the
    // handling they had.
    sigaction(SIGPIPE, &dfl, &saved);
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    sendAll(fd, "SUBSCRIBE \"gone\"\r\nUPDATE \"sync\" \"1\"\r\n");
    ASSERT_TRUE(waitValue("sync", "1"));
    ::close(fd);
    SharedVar::Client sender(&server);
    int n = 0;
    // Updates repeatedly because the first write to a closed peer can still succeed and only draw
    // a reset; a later one then fails with EPIPE.
    EXPECT_TRUE(waitUntil([&] {
        sender.update(VarURI::local("gone"), std::to_string(++n), 0);
        return server.tcpClientCount() == 0;
    }));
    sigaction(SIGPIPE, &saved, nullptr);
}
