// A real browser's pages meet servers that ask for credentials and certificates it refuses: the
// player's stored credentials (https ones never over plain http), the render log's texts for
// missing credentials and certificate errors, and loads that stay refused.
#include "ChromiumEngineFixture.h"
#include "device/resac/credentials/Credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace svg::chromiumtest {
namespace {

// A self-signed certificate for `name`, valid from `start` to `end` (openssl's ca dates).
void makeCertificate(const std::string& dir, const std::string& name, const std::string& start, const std::string& end)
{
    qovtest::writeFile(dir + "/index.txt", "");
    qovtest::writeFile(dir + "/serial", "01\n");
    qovtest::writeFile(dir + "/ca.conf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir + "/index.txt\nserial=" + dir +
                                             "/serial\nnew_certs_dir=" + dir +
                                             "\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n");
    const std::string cmd = "cd '" + dir + "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                            "-keyout key.pem -out req.csr -subj /CN=" + name + " >/dev/null 2>&1 && openssl ca -batch "
                            "-selfsign -keyfile key.pem -in req.csr -out cert.pem -startdate " + start + " -enddate " +
                            end + " -config ca.conf >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(ChromiumFixture, serversAskingForCredentialsGetThePlayersOwnForTheirScheme)
{
    const int port = world().web().port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string body = "<script>fetch('/auth/secret.txt').then(r => r.text().then(t => console.log('auth ' +"
                             " r.status + ' ' + t.trim())))</script>";
    // Credentials stored for https only: a plain-http server on that port gets none.
    world().factory()->setCredentials(Credentials::Make(Credentials::HTTP, "alice", "wonderland"),
                                      URI::fromString("https://127.0.0.1:" + std::to_string(port) + "/"));
    auto v = makeView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(page("auth1.html", body)), ClockValue()));
    EXPECT_TRUE(waitLog("auth 401"));
    RenderLogEntry e;
    ASSERT_TRUE(waitLog("Could not find credentials for 127.0.0.1:" + std::to_string(port) +
                            " requested from origin '" + origin + "'",
                        10000, &e));
    EXPECT_EQ(e.type, 10);
    // Its own http credentials answer it; wrong ones are offered once, then the page sees 401.
    world().factory()->setCredentials(Credentials::Make(Credentials::HTTP, "alice", "wonderland"),
                                      URI::fromString(origin + "/"));
    auto w = makeView();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->setURI(URI::fromString(page("auth2.html", body)), ClockValue()));
    EXPECT_TRUE(waitLog("auth 200 the secret"));
    world().factory()->setCredentials(Credentials::Make(Credentials::HTTP, "alice", "wrong"), URI::fromString(origin + "/"));
    auto x = makeView();
    ASSERT_TRUE(x);
    ASSERT_TRUE(x->setURI(URI::fromString(page("auth3.html", body.substr(0, body.size() - 9) +
                                                             "</script><script>console.log('third')</script>")),
                          ClockValue()));
    EXPECT_TRUE(waitLog("third"));
    EXPECT_TRUE(waitLog("auth 401", 10000)) << "no endless retry";
}

TEST_F(ChromiumFixture, certificateErrorsAreNamedAndTheLoadStaysRefused)
{
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        const char* text;
    };
    // The browser trusts no test authority here, so an untrusted issuer is what it names first,
    // also for an expired certificate or one of another name.
    const Case cases[] = {
        {"127.0.0.1", "20200101000000Z", "20991231000000Z", "Certificate error: Authority invalid"},
        {"wrong.test", "20200101000000Z", "20991231000000Z", "Certificate error: Authority invalid"},
        {"127.0.0.1", "20200101000000Z", "20200102000000Z", "Certificate error: Authority invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string dir = world().scratch() + "/cert-" + c.name + c.end;
        m_vLog.clear();
        mkdir(dir.c_str(), 0700);
        makeCertificate(dir, c.name, c.start, c.end);
        const int tlsPort = qovtest::freePort();
        qovtest::Nginx tls("    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n    ssl_certificate " + dir +
                           "/cert.pem;\n    ssl_certificate_key " + dir + "/key.pem;\n");
        qovtest::writeFile(tls.www + "/tls.html", "<script>console.log('tls page shown')</script>");
        auto v = makeView();
        ASSERT_TRUE(v);
        const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/tls.html";
        ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
        RenderLogEntry e;
        ASSERT_TRUE(waitLog(c.text, 10000, &e));
        EXPECT_EQ(e.type, 10);
        EXPECT_EQ(e.uri.toString(), url);
        EXPECT_TRUE(noLog("tls page shown", 300));
        m_vLog.clear();
    }
}

} // namespace
} // namespace svg::chromiumtest
