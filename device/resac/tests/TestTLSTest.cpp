/*
 * Checks the TLS test helpers by fetching pages with plain libcurl and comparing its result codes
 * as text. One test asks the same server from inside and outside the trusting child and expects
 * success only inside. The other runs a server on port 443 in a private network and reaches it by
 * a wildcard name. A result that starts with the skip mark skips the test instead of failing it.
 */
#include "device/resac/tests/TestTLS.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// libcurl's own result for a GET of url, and the body it received.
std::string curlGet(const std::string& url)
{
    // No CA option is set, so libcurl's default store decides; a new handle per call lets the
    // child load that store after the mount.
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return "code=" + std::to_string(rc) + (rc == CURLE_OK ? " " + body : "");
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TestTLSTest, onlyTheTrustingChildAcceptsTheTestServer)
{
    qovtest::TestCA ca;
    qovtest::PythonPeer peer(QOV_TEST_DATA "/fake-cloud.py", "tlspeer", {ca.certFile(), ca.keyFile()}, "https");
    std::string inside = qovtest::inTrustingChild(ca, [&] {
        return curlGet(peer.url("/cookies/echo", "localhost")) + "|" + curlGet(peer.url("/cookies/echo"));
    });
    if (inside.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << inside;
    EXPECT_EQ(inside, "code=0 |code=0 ");
    // The same server, outside the child: an unknown issuer.
    EXPECT_EQ(curlGet(peer.url("/cookies/echo", "localhost")), "code=60");
    // The machine's store never saw the CA.
    std::string pem = fileText(ca.caFile());
    // An empty text is found at position 0 of any string, so without this the last check would
    // pass with no certificate read.
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(fileText(std::string(qovtest::kSystemCertDir) + "/ca-certificates.crt").find(pem), std::string::npos);
    EXPECT_NE(fileText(ca.certDir() + "/ca-certificates.crt").find(pem), std::string::npos);
}

TEST(TestTLSTest, aPrivateNetworkServesExtraNamesOnTheDefaultPort)
{
    qovtest::TestCA ca({"*.s3.dualstack.eu-west-1.localhost"});
    std::string inside = qovtest::inTrustingNetwork(ca, [&] {
        // The namespace is private, so the fixed port can be nobody else's.
        std::string cmd = "openssl s_server -quiet -accept 127.0.0.1:443 -www -cert '" + ca.certFile() +
                          "' -key '" + ca.keyFile() + "' >/dev/null 2>&1 & echo $! >'" + ca.certDir() + "/pid'";
        if (std::system(cmd.c_str()) != 0)
            return std::string("no server");
        std::string got;
        // The waits add up to 10 s at most (200 times 50 ms).
        for (int i = 0; i < 200; ++i) {
            got = curlGet("https://media.s3.dualstack.eu-west-1.localhost/");
            if (got.rfind("code=7", 0) != 0) // connection refused while it starts
                break;
            usleep(50000);
        }
        // The child has no process namespace of its own, so the background server would otherwise
        // live on after it.
        std::system(("kill $(cat '" + ca.certDir() + "/pid')").c_str());
        // Six characters cut off the page: "code=0 <html" becomes "code=0", while "code=60"
        // becomes "code=6" and still fails the comparison.
        return got.substr(0, 6);
    });
    if (inside.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << inside;
    EXPECT_EQ(inside, "code=0");
}

} // namespace
