#include "cloudtether/src/CurlSession.h"

#include "cloudtether/src/tests/Peers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace cttest;

namespace {

// nginx with a client-certificate TLS server of the test CA, a TLS server certified by another
// CA, and a plain HTTP server.
class Nginx {
public:
    explicit Nginx(const TestPKI& pki) : m_pki(pki)
    {
        chmod(m_dir.path().c_str(), 0755);
        mkdir(m_dir.file("www").c_str(), 0755);
        mkdir(m_dir.file("tmp").c_str(), 0755);
        std::ofstream(m_dir.file("www/big.bin")) << std::string(524289, 'b');
        std::ofstream(m_dir.file("www/limit.bin")) << std::string(524288, 'l');
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start())
                return;
            m_proc.stop();
        }
        throw std::runtime_error("nginx did not start: see " + m_dir.path());
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tls) + path; }
    std::string accessLog() const { return readFile(m_dir.file("access.log")); }
    int tls = 0, other = 0, plain = 0;

private:
    bool start()
    {
        tls = freePort();
        other = freePort();
        plain = freePort();
        const std::string d = m_dir.path();
        unlink(m_dir.file("nginx.pid").c_str());
        std::string conf = "worker_processes 1;\nerror_log " + d + "/error.log;\npid " + d +
                           "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                           "  access_log " + d + "/access.log;\n"
                           "  client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
                           "  fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d +
                           "/tmp;\n  default_type application/octet-stream;\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(tls) + " ssl;\n"
                           "    ssl_certificate " + m_pki.file("server.pem") + ";\n"
                           "    ssl_certificate_key " + m_pki.file("server.key") + ";\n"
                           "    ssl_client_certificate " + m_pki.file("ca.pem") + ";\n"
                           "    ssl_verify_client on;\n    root " + d + "/www;\n"
                           "    location = /redirect { add_header X-Hop first; return 302 /final; }\n"
                           "    location = /final { add_header X-Final yes; default_type text/plain; return 200 \"final\"; }\n"
                           "    location = /dn { default_type text/plain; return 200 \"$ssl_client_s_dn\"; }\n"
                           "    location = /loop { return 302 /loop; }\n"
                           "  }\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(other) + " ssl;\n"
                           "    ssl_certificate " + m_pki.file("otherserver.pem") + ";\n"
                           "    ssl_certificate_key " + m_pki.file("otherserver.key") + ";\n"
                           "    location / { return 200 \"other\"; }\n  }\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(plain) + ";\n"
                           "    location = /via { default_type text/plain; return 200 \"via=[$http_via]\"; }\n  }\n"
                           "}\n";
        std::ofstream(m_dir.file("nginx.conf")) << conf;
        m_proc.start({"nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"}, d + "/stderr.log");
        return m_proc.waitForPort(tls, d + "/nginx.pid") && canConnect(other) && canConnect(plain);
    }
    const TestPKI& m_pki;
    ScratchDir m_dir;
    Child m_proc;
};

struct Result {
    bool done = false;
    std::unique_ptr<CurlMessage> response;
    GQuark domain = 0;
    int code = 0;
    std::string error;
};

void collect(CurlSession::sptr, const CurlMessage* response, const GError* error, void* data)
{
    auto* r = static_cast<Result*>(data);
    r->done = true;
    if (response)
        r->response = std::make_unique<CurlMessage>(*response);
    if (error) {
        r->domain = error->domain;
        r->code = error->code;
        r->error = error->message;
    }
}

class CurlSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new TestPKI();
        s_nginx = new Nginx(*s_pki);
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_pki;
    }
    void SetUp() override
    {
        m_session = CurlSession::create();
        m_session->set_ca_file(s_pki->file("ca.pem"));
        ASSERT_TRUE(m_session->set_client_cert(s_pki->file("client.pem"), s_pki->file("client.key")));
    }
    Result get(const CurlMessage& m)
    {
        Result r;
        m_session->get_url_async(m, nullptr, collect, &r);
        EXPECT_TRUE(runUntil([&] { return r.done; }));
        return r;
    }
    static TestPKI* s_pki;
    static Nginx* s_nginx;
    CurlSession::sptr m_session;
};

TestPKI* CurlSessionTest::s_pki = nullptr;
Nginx* CurlSessionTest::s_nginx = nullptr;

} // namespace

TEST_F(CurlSessionTest, redirectKeepsOnlyTheFinalResponse)
{
    Result r = get(CurlMessage(s_nginx->url("/redirect")));
    ASSERT_TRUE(r.response) << r.error;
    EXPECT_EQ(r.response->status, 200);
    EXPECT_EQ(r.response->body, "final");
    EXPECT_EQ(r.response->content_type, "text/plain");
    EXPECT_GT(r.response->resp_end_tstamp, 0);
    bool final = false;
    for (const auto& h : r.response->resp_headers) {
        EXPECT_NE(h.name, "X-Hop");
        EXPECT_NE(h.name, "Location");
        final |= h.name == "X-Final" && h.value == "yes";
    }
    EXPECT_TRUE(final);
}

TEST_F(CurlSessionTest, bodyLimitFailsWithWriteErrorUnlessLifted)
{
    struct Case {
        const char* path;
        int limit;
        int code; // 0: success
    } cases[] = {{"/big.bin", CurlMessage::DEFAULT_MAX_RESP_SIZE, 23}, {"/big.bin", -1, 0},
                 {"/limit.bin", CurlMessage::DEFAULT_MAX_RESP_SIZE, 0}};
    for (const auto& c : cases) {
        CurlMessage m(s_nginx->url(c.path));
        m.max_resp_size = c.limit;
        Result r = get(m);
        if (c.code) {
            EXPECT_FALSE(r.response) << c.path;
            EXPECT_EQ(r.domain, CurlSession::libcurl_error_domain());
            EXPECT_EQ(r.code, c.code) << r.error;
        } else {
            ASSERT_TRUE(r.response) << c.path << r.error;
            EXPECT_EQ(r.response->body.size(), c.limit < 0 ? 524289u : 524288u);
        }
    }
}

TEST_F(CurlSessionTest, transfersRunInQueueOrderAndACancelledOneNeverRuns)
{
    std::vector<std::string> order;
    struct Tagged {
        std::vector<std::string>* order;
        std::string tag;
        Result result;
    } a{&order, "a", {}}, b{&order, "b", {}}, c{&order, "c", {}};
    auto cb = [](CurlSession::sptr, const CurlMessage* resp, const GError* error, void* data) {
        auto* t = static_cast<Tagged*>(data);
        t->order->push_back(t->tag + (resp ? std::to_string(resp->status) : std::string(error->message)));
        t->result.done = true;
        if (error)
            t->result.code = error->code, t->result.domain = error->domain;
    };
    GCancellable* cancel = g_cancellable_new();
    m_session->get_url_async(CurlMessage(s_nginx->url("/final?first")), nullptr, cb, &a);
    m_session->get_url_async(CurlMessage(s_nginx->url("/final?cancelled")), cancel, cb, &b);
    m_session->get_url_async(CurlMessage(s_nginx->url("/final?third")), nullptr, cb, &c);
    g_cancellable_cancel(cancel);
    ASSERT_TRUE(runUntil([&] { return a.result.done && b.result.done && c.result.done; }));
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "a200");
    EXPECT_EQ(order[1].substr(0, 1), "b");
    EXPECT_EQ(b.result.domain, G_IO_ERROR);
    EXPECT_EQ(b.result.code, G_IO_ERROR_CANCELLED);
    EXPECT_EQ(order[2], "c200");
    const std::string log = s_nginx->accessLog();
    EXPECT_NE(log.find("/final?first"), std::string::npos);
    EXPECT_EQ(log.find("/final?cancelled"), std::string::npos);
    EXPECT_LT(log.find("/final?first"), log.find("/final?third"));
    g_object_unref(cancel);
}

TEST_F(CurlSessionTest, aQueuedTransferKeepsTheClientCertificateItWasQueuedWith)
{
    Result first, second;
    m_session->get_url_async(CurlMessage(s_nginx->url("/dn")), nullptr, collect, &first);
    ASSERT_TRUE(m_session->set_client_cert(s_pki->file("client2.pem"), s_pki->file("client2.key")));
    m_session->get_url_async(CurlMessage(s_nginx->url("/dn")), nullptr, collect, &second);
    ASSERT_TRUE(runUntil([&] { return first.done && second.done; }));
    ASSERT_TRUE(first.response && second.response) << first.error << second.error;
    EXPECT_EQ(first.response->body, "CN=SN1");
    EXPECT_EQ(second.response->body, "CN=SN2");
}

TEST_F(CurlSessionTest, clientCertificateMustLoadAndMatchItsKey)
{
    GLog log;
    EXPECT_FALSE(m_session->set_client_cert(s_pki->file("client.pem"), s_pki->file("client2.key")));
    EXPECT_TRUE(log.has("WARNING private key " + s_pki->file("client2.key") + " does not match certificate " +
                        s_pki->file("client.pem") + ": cert and private key mismatch: "))
        << log.text();
    EXPECT_FALSE(m_session->set_client_cert(s_pki->file("nope.pem"), s_pki->file("client.key")));
    EXPECT_TRUE(log.has("WARNING invalid client certificate: failed to open certificate file")) << log.text();
    // The pair set before stays in force.
    Result r = get(CurlMessage(s_nginx->url("/dn")));
    ASSERT_TRUE(r.response) << r.error;
    EXPECT_EQ(r.response->body, "CN=SN1");
    // Without a certificate the server refuses the request.
    ASSERT_TRUE(m_session->set_client_cert("", ""));
    r = get(CurlMessage(s_nginx->url("/dn")));
    ASSERT_TRUE(r.response) << r.error;
    EXPECT_EQ(r.response->status, 400);
}

TEST_F(CurlSessionTest, serversAreVerifiedByCertificateAndHostName)
{
    struct Case {
        std::string url;
        int code;
    } cases[] = {{"https://127.0.0.1:" + std::to_string(s_nginx->other) + "/", 60},
                 {"https://localhost:" + std::to_string(s_nginx->tls) + "/final", 60},
                 {"ftp://127.0.0.1/", 1},
                 {"file:///etc/passwd", 1}};
    for (const auto& c : cases) {
        Result r = get(CurlMessage(c.url));
        EXPECT_FALSE(r.response) << c.url;
        EXPECT_EQ(r.code, c.code) << c.url << ": " << r.error;
        EXPECT_FALSE(r.error.empty());
    }
}

TEST_F(CurlSessionTest, moreThanTenRedirectsFail)
{
    Result r = get(CurlMessage(s_nginx->url("/loop")));
    EXPECT_EQ(r.code, 47) << r.error;
}

TEST_F(CurlSessionTest, directAnswerIgnoresTheProxyEnvironment)
{
    setenv("https_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    GProxyResolver* direct = g_simple_proxy_resolver_new("direct://", nullptr);
    m_session->set_proxy_resolver(direct);
    g_object_unref(direct);
    Result r = get(CurlMessage(s_nginx->url("/final")));
    EXPECT_TRUE(r.response) << r.error;
    m_session->set_proxy_resolver(nullptr);
    r = get(CurlMessage(s_nginx->url("/final")));
    EXPECT_TRUE(r.response) << r.error;
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
}

TEST_F(CurlSessionTest, theResolversProxyCarriesTheRequest)
{
    ScratchDir dir;
    Child proxy;
    int port = 0;
    for (int attempt = 0; attempt < 5 && !proxy.running(); ++attempt) {
        port = freePort();
        std::ofstream(dir.file("tinyproxy.conf"))
            << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\nLogLevel Info\n";
        proxy.start({"tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")}, dir.file("tinyproxy.log"));
        if (!proxy.waitForPort(port))
            proxy.stop();
    }
    ASSERT_TRUE(proxy.running());
    GProxyResolver* resolver = g_simple_proxy_resolver_new(("http://127.0.0.1:" + std::to_string(port)).c_str(), nullptr);
    m_session->set_proxy_resolver(resolver);
    g_object_unref(resolver);
    Result r = get(CurlMessage("http://127.0.0.1:" + std::to_string(s_nginx->plain) + "/via"));
    ASSERT_TRUE(r.response) << r.error;
    EXPECT_NE(r.response->body.find("tinyproxy"), std::string::npos) << r.response->body;
}

TEST(CurlSessionIdentityTest, userAgentNamesProgramAndLibrary)
{
    CurlSession::sptr owned = CurlSession::create();
    EXPECT_NE(owned->user_agent().find("cloudtether/1.1 libcurl/"), std::string::npos) << owned->user_agent();
    EXPECT_EQ(owned->get_error(), "No error");
}

TEST_F(CurlSessionTest, aRequestHeaderWithAnEmptyValueIsSentEmpty)
{
    CredsStandIn standIn(*s_pki);
    standIn.reply(200, {{"Content-Type", "text/plain"}}, "ok");
    CurlMessage m(standIn.url());
    m.req_headers.emplace_back("X-Empty", "");
    m.req_headers.emplace_back("X-Full", "v");
    Result r = get(m);
    ASSERT_TRUE(r.response) << r.error;
    const std::string seen = standIn.requests();
    EXPECT_NE(seen.find("X-Empty: \n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("X-Full: v\n"), std::string::npos) << seen;
}

TEST_F(CurlSessionTest, aRelativeClientCertificatePathIsReadFromTheWorkingFolder)
{
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(s_pki->dir().c_str()), 0);
    const bool set = m_session->set_client_cert("client2.pem", "client2.key");
    Result r;
    if (set)
        r = get(CurlMessage(s_nginx->url("/dn")));
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(set);
    ASSERT_TRUE(r.response) << r.error;
    EXPECT_EQ(r.response->body, "CN=SN2");
}

// A transfer to a server that never answers runs until its own timeout unless something ends it.
TEST(CurlSessionEndTest, cancellingARunningTransferAbortsItAndClosesTheConnection)
{
    SilentListener server;
    CurlSession::sptr session = CurlSession::create();
    GCancellable* cancel = g_cancellable_new();
    Result r;
    session->get_url_async(CurlMessage(server.url()), cancel, collect, &r);
    ASSERT_TRUE(server.accepted());
    g_cancellable_cancel(cancel);
    ASSERT_TRUE(runUntil([&] { return r.done; }));
    EXPECT_FALSE(r.response);
    EXPECT_EQ(r.domain, G_IO_ERROR);
    EXPECT_EQ(r.code, G_IO_ERROR_CANCELLED);
    EXPECT_TRUE(server.clientClosed());
    // The session goes on with the next transfer.
    SilentListener next;
    Result r2;
    session->get_url_async(CurlMessage(next.url()), nullptr, collect, &r2);
    EXPECT_TRUE(next.accepted());
    session->close();
    g_object_unref(cancel);
}

TEST(CurlSessionEndTest, closeAbortsTheRunningTransferDropsTheQueueAndRefusesLaterOnes)
{
    SilentListener server;
    CurlSession::sptr session = CurlSession::create();
    Result running, queued, later;
    session->get_url_async(CurlMessage(server.url()), nullptr, collect, &running);
    session->get_url_async(CurlMessage(server.url()), nullptr, collect, &queued);
    ASSERT_TRUE(server.accepted());
    session->close();
    // Nothing of the transfer is left running: its connection is closed and no worker holds it.
    EXPECT_TRUE(server.clientClosed());
    session->get_url_async(CurlMessage(server.url()), nullptr, collect, &later);
    ASSERT_TRUE(runUntil([&] { return later.done; }));
    EXPECT_EQ(later.domain, G_IO_ERROR);
    EXPECT_EQ(later.code, G_IO_ERROR_CANCELLED);
    runUntil([] { return false; }, 200); // a late completion of the aborted one would show now
    EXPECT_FALSE(running.done) << "no callback runs after close";
    EXPECT_FALSE(queued.done);
    EXPECT_FALSE(server.connectionWaiting()) << "the queued and the later transfer never connect";
    session->close(); // safe to repeat
}
