// A real browser's pages meet servers that ask for credentials and certificates it refuses: the
// player's stored credentials (https ones never over plain http), the render log's texts for
// missing credentials and certificate errors, and loads that stay refused.
#include "ChromiumEngineFixture.h"
#include "device/resac/credentials/Credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace svg::chromiumtest {
namespace {

// openssl's form of a time `days` from now (negative: in the past).
std::string certificateTime(int days)
{
    const time_t t = time(nullptr) + static_cast<time_t>(days) * 86400;
    struct tm u {};
    gmtime_r(&t, &u);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &u);
    return text;
}

// A certificate for `name` valid from `start` to `end` days from now, issued by the authority in
// `authority` (key ca.key, certificate ca.pem), or self-signed without one. `altName` is its
// subject alternative name, none when empty.
void makeCertificate(const std::string& dir, const std::string& name, const std::string& altName, int start, int end,
                     const std::string& authority = std::string())
{
    qovtest::writeFile(dir + "/index.txt", "");
    qovtest::writeFile(dir + "/serial", "01\n");
    qovtest::writeFile(dir + "/ca.conf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir + "/index.txt\nserial=" + dir +
                                             "/serial\nnew_certs_dir=" + dir +
                                             "\ndefault_md=sha256\ncopy_extensions=copy\npolicy=p\n"
                                             "[p]\ncommonName=supplied\n");
    const std::string issuer =
        authority.empty() ? std::string("-selfsign -keyfile key.pem")
                          : "-cert '" + authority + "/ca.pem' -keyfile '" + authority + "/ca.key'";
    const std::string cmd = "cd '" + dir + "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                            "-keyout key.pem -out req.csr -subj /CN=" + name +
                            (altName.empty() ? std::string() : " -addext subjectAltName=" + altName) +
                            " >/dev/null 2>&1 && openssl ca -batch " + issuer + " -in req.csr -out cert.pem -startdate " +
                            certificateTime(start) + " -enddate " + certificateTime(end) +
                            " -config ca.conf >/dev/null 2>&1";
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
    EXPECT_TRUE(waitLog("auth 401")) << "no endless retry";
}

TEST_F(ChromiumFixture, certificateErrorsAreNamedAndTheLoadStaysRefused)
{
    struct Case {
        bool fromAuthority; // issued by the test authority the browser trusts, else self-signed
        const char* name;
        const char* altName;
        int start, end;     // days from now
        const char* text;   // the render log's text; empty: the page shows
    };
    // A self-signed certificate is refused for its issuer first, whatever else is wrong with it.
    const Case cases[] = {
        {false, "127.0.0.1", "", -10, 30, "Certificate error: Authority invalid"},
        {false, "wrong.test", "", -10, 30, "Certificate error: Authority invalid"},
        {false, "127.0.0.1", "", -60, -30, "Certificate error: Authority invalid"},
        {true, "127.0.0.1", "IP:127.0.0.1", -60, -30, "Certificate error: Date invalid / Expired certificate"},
        {true, "127.0.0.1", "IP:127.0.0.1", 5, 30, "Certificate error: Date invalid / Expired certificate"},
        {true, "wrong.test", "DNS:wrong.test", -10, 30, "Certificate error: Common name invalid"},
        {true, "127.0.0.1", "IP:127.0.0.1", -10, 30, ""},
    };
    const std::shared_ptr<const ResourceFactoryConfig> saved = world().factory()->config();
    struct Restore {
        std::shared_ptr<const ResourceFactoryConfig> config;
        ~Restore() { ChromiumWorld::get().factory()->setConfig(*config); }
    } restore{saved};
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        if (c.fromAuthority && world().testAuthority().empty()) {
            ADD_FAILURE() << "no test authority (openssl and certutil make it)";
            continue;
        }
        const std::string dir = world().scratch() + "/cert-" + std::to_string(row);
        mkdir(dir.c_str(), 0700);
        makeCertificate(dir, c.name, c.altName, c.start, c.end, c.fromAuthority ? world().testAuthority() : "");
        const int tlsPort = qovtest::freePort();
        qovtest::Nginx tls("    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n    ssl_certificate " + dir +
                           "/cert.pem;\n    ssl_certificate_key " + dir + "/key.pem;\n    types { text/html html; }\n");
        qovtest::writeFile(tls.www + "/tls.html", "<script>console.log('tls page shown')</script>");
        const std::string url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/tls.html";
        // "useDefaultCA" on and off: a refused certificate stays refused either way.
        for (const bool noDefaultCA : {false, true}) {
            SCOPED_TRACE(std::to_string(row) + (noDefaultCA ? ", useDefaultCA off" : ", useDefaultCA on"));
            ResourceFactoryConfig config = *saved;
            config.noDefaultCA = noDefaultCA;
            world().factory()->setConfig(config);
            m_vLog.clear();
            auto v = makeView();
            ASSERT_TRUE(v);
            ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
            if (!*c.text) {
                EXPECT_TRUE(waitLog("tls page shown"));
                EXPECT_TRUE(noLog("Certificate error", 300));
                continue;
            }
            RenderLogEntry e;
            ASSERT_TRUE(waitLog(c.text, 10000, &e));
            EXPECT_EQ(e.type, 10);
            EXPECT_EQ(e.uri.toString(), url);
            EXPECT_TRUE(noLog("tls page shown", 300));
        }
    }
    m_vLog.clear();
}

} // namespace
} // namespace svg::chromiumtest
