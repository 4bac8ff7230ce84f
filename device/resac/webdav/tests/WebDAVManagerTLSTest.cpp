// The WebDAV store over https: verified against the system's trust store as every request is, so
// the same peer works only where that store trusts its CA.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestTLS.h"
#include "device/resac/webdav/tests/WebDAVPeers.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

namespace {

// A depth-1 listing of the peer's folder, as text: the paths, or the error and whether the store
// saw a self-signed certificate or switched validation off.
std::string listing(const std::string& url)
{
    davtest::Factory f;
    auto s = f.store(url);
    ResourceManager::MapSrcProperties m;
    std::string out;
    try {
        s->propFind(URI::Path::Root, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
        for (const std::string& p : pathsOf(m))
            out += p + " ";
    } catch (const QOVError& e) {
        out = "error " + std::to_string(e.code());
    }
    return out + (s->selfSigned() ? "self-signed" : "") + (s->ignoredCertificateValidation() ? "unchecked" : "");
}

} // namespace

TEST(WebDAVManagerTLSTest, anHttpsStoreListsWhereItsCertificateIsTrusted)
{
    qovtest::TestCA ca;
    qovtest::DavNginx nginx(ca.certFile(), ca.keyFile());
    mkdir((nginx.www + "/s").c_str(), 0777);
    qovtest::writeFile(nginx.www + "/s/a.txt", "a");
    std::string url = nginx.url("/s/", "localhost");
    std::string trusted = qovtest::inTrustingChild(ca, [&] { return listing(url); });
    if (trusted.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << trusted;
    EXPECT_EQ(trusted, "./ a.txt ");
    // The machine's own store does not know the test CA.
    EXPECT_NE(listing(url).rfind("error ", 0), std::string::npos);
}
