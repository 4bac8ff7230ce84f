// The CoAP face against the libcoap command-line client on loopback: /webstorage GET with and
// without ETag, observe, PUT and POST; /uievents both ways; DTLS and TLS with the pre-shared key,
// a wrong key refused and the presented identity logged.
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/CoAPText.h"
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <regex>

using SharedVar::Value;
using VarURI = SharedVar::URI;
using svtest::waitUntil;

namespace {

// "secret" in hexadecimal: the client's -k takes the key as text.
const char* kKeyHex = "736563726574";

struct Reply {
    std::string code;    // "2.05"; empty when no response came
    std::string options; // as the client prints them
    std::string payload;
    std::string all;
    int status = 0;
};

std::string etagOption(int64_t ts)
{
    uint8_t b[8];
    SharedVar::putETag(b, ts);
    std::string hex = "0x";
    static const char* kHex = "0123456789abcdef";
    for (uint8_t c : b) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 15]);
    }
    return hex;
}

class CoAPFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setStore(&store);
        SharedVar::Server::Config c;
        c.coapUdpEnabled = c.coapTcpEnabled = true;
        c.coapDtlsEnabled = c.coapTlsEnabled = true;
        c.coapPort = 0;
        c.coapsPort = 0;
        c.systemPorts = true;
        c.pskKey = kKeyHex;
        c.pskIdentity = "player";
        server.start(c);
        ports = server.boundPorts();
        ASSERT_GT(ports.coapUdp, 0);
        ASSERT_GT(ports.coapTcp, 0);
        ASSERT_GT(ports.coapDtls, 0);
        ASSERT_GT(ports.coapTls, 0);
        events.subscribe(VarURI::local(SharedVar::kEventsName));
    }
    void TearDown() override
    {
        server.stop();
        server.setStore(nullptr);
    }

    std::string udp(const std::string& path) const
    {
        return "'coap://127.0.0.1:" + std::to_string(ports.coapUdp) + path + "'";
    }
    std::string tcp(const std::string& path) const
    {
        return "'coap+tcp://127.0.0.1:" + std::to_string(ports.coapTcp) + path + "'";
    }

    // One request; the last response line the client printed.
    static Reply coap(const std::string& args, int seconds = 10)
    {
        Reply r;
        r.all = svtest::run("timeout " + std::to_string(seconds) + " coap-client-openssl -v 6 " + args, &r.status,
                            true);
        static const std::regex line(R"(c:([0-9]\.[0-9][0-9]) .*\[ ?(.*?) ?\]( :: '(.*)')?)");
        for (const std::string& l : svtest::lines(r.all)) {
            std::smatch m;
            if (std::regex_search(l, m, line)) {
                r.code = m[1];
                r.options = m[2];
                r.payload = m[4];
            }
        }
        return r;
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

    SharedVar::Server server;
    svtest::MapStore store;
    svtest::RecordingClient events{&server};
    SharedVar::Server::Ports ports;
    svtest::TempDir dir;
};

} // namespace

TEST_F(CoAPFace, webStorageRequestsAnswerAsTheTableSays)
{
    const int64_t t = 1'700'000'000'000'000;
    server.update(nullptr, nullptr, Value, t, VarURI::local("x"), "hello", false);
    struct {
        std::string args;
        std::string code;
        std::string payload;
        bool etag;
    } cases[] = {
        {"-m get " + udp("/webstorage?v=x"), "2.05", "hello", true},
        {"-m get -O 4," + etagOption(t) + " " + udp("/webstorage?v=x"), "2.03", "", true},
        {"-m get -O 4," + etagOption(t - 1) + " " + udp("/webstorage?v=x"), "2.05", "hello", true},
        {"-m get -O 4,0x0102 " + udp("/webstorage?v=x"), "2.05", "hello", true}, // not 8 bytes: ignored
        {"-m get " + udp("/webstorage?v=unknown"), "2.05", "", false},
        {"-m get " + udp("/webstorage?w=x"), "4.00", "", false},
        {"-m get " + udp("/webstorage"), "4.00", "", false},
        {"-m get " + udp("/nothing"), "4.04", "Not Found", false},
        {"-m get " + tcp("/webstorage?v=x"), "2.05", "hello", true},
    };
    for (const auto& c : cases) {
        Reply r = coap(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.all;
        EXPECT_EQ(r.payload, c.payload) << c.args;
        EXPECT_EQ(r.options.find("ETag:" + etagOption(t)) != std::string::npos, c.etag) << c.args << " " << r.options;
    }
}

TEST_F(CoAPFace, putAndPostChangeTheLocalVariables)
{
    int64_t before = SharedVar::nowMicros();
    EXPECT_EQ(coap("-m put -e first " + udp("/webstorage?v=p")).code, "2.04");
    EXPECT_EQ(value("p"), "first");
    int64_t ts = 0;
    value("p", &ts);
    EXPECT_GE(ts, before); // PUT takes the time of the pass, whatever t= says
    EXPECT_EQ(coap("-m put -e x " + udp("/webstorage?q=1")).code, "4.04");
    EXPECT_EQ(coap("-m put -e x " + udp("/webstorage")).code, "4.04");
    // POST with a timestamp keeps it; an older one is dropped by the server's rules (which test
    // the timestamp against the record a subscriber keeps).
    svtest::RecordingClient watcher(&server);
    watcher.subscribe(VarURI::local("q"));
    EXPECT_EQ(coap("-m post -e second " + udp("/webstorage?v=q&t=1600000000000000")).code, "2.04");
    value("q", &ts);
    EXPECT_EQ(ts, 1600000000000000);
    EXPECT_EQ(coap("-m post -e older " + udp("/webstorage?v=q&t=1500000000000000")).code, "2.04");
    EXPECT_EQ(value("q"), "second");
    EXPECT_EQ(coap("-m post -e v " + udp("/webstorage?t=5")).code, "4.00");
    EXPECT_EQ(coap("-m post -e v " + udp("/webstorage")).code, "4.00");
    // A timestamp a year ahead is clamped.
    int64_t year = SharedVar::nowMicros() + int64_t(365) * 24 * 3600 * 1000000;
    EXPECT_EQ(coap("-m post -e future " + udp("/webstorage?v=f&t=" + std::to_string(year))).code, "2.04");
    value("f", &ts);
    EXPECT_LE(ts, SharedVar::nowMicros() + SharedVar::Limits::kMaxPeerClockLeadUs);
    // Compare-and-set: the right expectation wins; a wrong one leaves the value (the answer is
    // still 2.04: the current value goes to the face's observers of the variable).
    EXPECT_EQ(coap("-m post -e third " + udp("/webstorage?v=q&x=second")).code, "2.04");
    EXPECT_EQ(value("q"), "third");
    EXPECT_EQ(coap("-m post -e fourth " + udp("/webstorage?v=q&x=wrong")).code, "2.04");
    EXPECT_EQ(value("q"), "third");
    // An escaped "&" stays inside its parameter (the client decodes one level of escapes itself).
    EXPECT_EQ(coap("-m post -e amp " + udp("/webstorage?v=a%2526b")).code, "2.04");
    EXPECT_EQ(value("a&b"), "amp");
}

TEST_F(CoAPFace, aCompareAndSetRefusedAtOnceIsPreconditionFailed)
{
    SharedVar::CoAPCtx* ctx = server.coapCtx();
    ASSERT_NE(ctx, nullptr);
    VarURI x = VarURI::local("x");
    std::lock_guard<QOVMutex> hold(server.mutex());
    ctx->subscribe(x);
    // A newer value waits unread in the face's own queue: an older compare-and-set loses to it.
    ctx->SharedVar::Client::push(Value, 2000, x, "pending");
    EXPECT_EQ(ctx->handleWebStoragePOST("x", true, "", "v", 1000), 412);
    EXPECT_EQ(ctx->handleWebStoragePOST("x", true, "", "v", 3000), 204);
    ctx->unsubscribe(x);
}

TEST_F(CoAPFace, anObserverGetsEveryChange)
{
    server.update(nullptr, nullptr, Value, 100, VarURI::local("o"), "one", false);
    svtest::Shell observer("timeout 60 coap-client-openssl -s 60 -m get " + udp("/webstorage?v=o"), dir.path + "/obs");
    ASSERT_TRUE(waitUntil([&] { return observer.output().find("one") != std::string::npos; })) << observer.output();
    server.update(nullptr, nullptr, Value, 200, VarURI::local("o"), "two", false);
    EXPECT_TRUE(waitUntil([&] { return observer.output().find("two") != std::string::npos; })) << observer.output();
    // A change through PUT reaches it too.
    coap("-m put -e three " + udp("/webstorage?v=o"));
    EXPECT_TRUE(waitUntil([&] { return observer.output().find("three") != std::string::npos; }))
        << observer.output();
}

TEST_F(CoAPFace, uiEventsGoBothWays)
{
    svtest::Shell observer("timeout 60 coap-client-openssl -s 60 -m get " + tcp("/uievents"), dir.path + "/ui");
    // Wait for the registration: the face subscribes the event variable with it.
    SharedVar::Client sender(&server);
    ASSERT_TRUE(waitUntil([&] {
        sender.fire(VarURI::local("probe"), "p", 0);
        return observer.output().find(" probe p") != std::string::npos;
    })) << observer.output();
    sender.fire(VarURI::local("bell"), "ring", 12345);
    EXPECT_TRUE(waitUntil([&] { return observer.output().find("12345 bell ring") != std::string::npos; }))
        << observer.output();
    // Lines in: only three fields with a positive timestamp count.
    events.clear();
    svtest::TempDir payload;
    std::string file = payload.path + "/lines";
    qovtest::writeFile(file, "111 click x=1,y=2\nbad line\n0 zero z\n-5 neg n\n222 two fields extra\n333 key Enter");
    EXPECT_EQ(coap("-m post -f " + file + " " + udp("/uievents")).code, "2.04");
    std::vector<std::string> got;
    for (const auto& p : events.pushed())
        if (p.uri.name != "probe")
            got.push_back(std::to_string(p.ts) + " " + p.uri.name + " " + p.value);
    EXPECT_EQ(got, (std::vector<std::string>{"111 click x=1,y=2", "333 key Enter"}));
}

TEST_F(CoAPFace, theSecureFacesTakeTheKeyAndRefuseAWrongOne)
{
    LogCapture capture("qov.sharedvar");
    server.update(nullptr, nullptr, Value, 100, VarURI::local("s"), "secure", false);
    std::string dtls = "'coaps://127.0.0.1:" + std::to_string(ports.coapDtls) + "/webstorage?v=s'";
    std::string tls = "'coaps+tcp://127.0.0.1:" + std::to_string(ports.coapTls) + "/webstorage?v=s'";
    EXPECT_EQ(coap("-u someone -k secret -m get " + dtls).payload, "secure");
    EXPECT_EQ(coap("-u someone -k secret -m get " + tls).payload, "secure");
    EXPECT_NE(capture.text().find("presents the PSK identity 'someone'"), std::string::npos) << capture.text();
    // A wrong key: the TLS handshake fails and the client gives up (exit 0, no answer); over
    // DTLS it waits until the time-out.
    Reply t = coap("-u someone -k wrong -m get " + tls);
    EXPECT_EQ(t.status, 0) << t.all;
    EXPECT_EQ(t.code, "") << t.all;
    EXPECT_EQ(t.all.find("secure"), std::string::npos);
    Reply d = coap("-u someone -k wrong -m get " + dtls, 5);
    EXPECT_EQ(d.status, 124) << d.all;
    EXPECT_EQ(d.code, "") << d.all;
    EXPECT_EQ(d.all.find("secure"), std::string::npos);
    // The log never shows the key.
    EXPECT_EQ(capture.text().find(kKeyHex), std::string::npos);
    EXPECT_EQ(capture.text().find("secret"), std::string::npos);
}
