/*
 * Drives Downloader against loopback servers and local files, judging it by the files left behind,
 * the captured log and the requests the servers recorded. DownloaderTest redirects the static
 * SystemPaths into a scratch directory and replaces the fetcher's sleep with a recorder; PeerTest
 * adds the scripted peer and an opened Downloader, NginxTest a server that also speaks TLS. Paths,
 * sleep function and fetcher setup are shared by the whole process, so SetUp installs them before
 * the test body runs and TearDown puts them back.
 */
#include "updater/downloader/Downloader.h"

#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/tests/DownloaderPeers.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;
using updater::test::shellOutput;

namespace {

// Whole seconds of each requested sleep, in call order. It lives outside the fixture because
// recordSleep gets no fixture to write to.
std::vector<long> g_sleeps;
// When nonzero, every recorded sleep fails with this errno, which lets a test play a signal
// arriving during the wait.
int g_sleepErrno = 0;

// Retry waits are recorded, not slept; the slow tests sleep for real.
int recordSleep(const timespec* ts, timespec*)
{
    g_sleeps.push_back(static_cast<long>(ts->tv_sec));
    if (g_sleepErrno) {
        // nanosleep reports failure as -1 with the cause in errno, and the caller sees the same
        // here. The sleep has already been recorded by then.
        errno = g_sleepErrno;
        return -1;
    }
    return 0;
}

class DownloaderTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Original paths in the order CPU info, OS release, credentials, identifiers; SetUp and
    // TearDown must agree on the indices.
    std::string saved[4];
    void SetUp() override
    {
        saved[0] = SystemPaths::ms_strCpuInfo;
        saved[1] = SystemPaths::ms_strOsRelease;
        saved[2] = SystemPaths::ms_strCredentials;
        saved[3] = SystemPaths::ms_strIdentifiers;
        SystemPaths::ms_strCpuInfo = dir.write("cpuinfo", "Serial : SER-0042\n");
        SystemPaths::ms_strOsRelease = dir.write("os-release", "VERSION_ID=\"7.3-1\"\n");
        // These two are only paths, with no file written behind them. A test that needs
        // credentials writes the file itself before it opens its Downloader.
        SystemPaths::ms_strCredentials = dir.file("qovpasswd.xml");
        SystemPaths::ms_strIdentifiers = dir.file("identifiers");
        g_sleeps.clear();
        // The interrupted-wait test leaves this set; without the reset the sleeps of later tests
        // would fail as well.
        g_sleepErrno = 0;
        URLFetcher::ms_pfnSleep = recordSleep;
        // Comes after the paths are redirected, so that init cannot pick up values from the real
        // system files.
        initFetchers(UpdaterConfig());
    }
    void TearDown() override
    {
        SystemPaths::ms_strCpuInfo = saved[0];
        SystemPaths::ms_strOsRelease = saved[1];
        SystemPaths::ms_strCredentials = saved[2];
        SystemPaths::ms_strIdentifiers = saved[3];
        // Later tests in the same process would otherwise skip their waits.
        URLFetcher::ms_pfnSleep = nanosleep;
        URLFetcher::resetForTests();
    }
    void initFetchers(UpdaterConfig config)
    {
        URLFetcher::resetForTests();
        // The configuration is a copy, so filling it in does not touch the caller's. A given agent
        // base is kept, while the product name is always replaced; together they give the
        // 'UpdTest/1.19 (Box)' that the header tests expect.
        if (config.userAgentBase.empty())
            config.userAgentBase = "UpdTest";
        config.userAgentProductName = "Box";
        LogCapture quiet(ERROR);
        URLFetcher::init(config);
    }
    std::string dest(const std::string& name = "out") const { return dir.file(name); }
    std::string read(const std::string& path) const { return shellOutput("cat '" + path + "' 2>/dev/null"); }
    bool exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
};

class PeerTest : public DownloaderTest {
protected:
    updater::test::RepoPeer peer;
    // Declared after the peer and therefore destroyed before it, while the server is still
    // running.
    Downloader dl;
    void SetUp() override
    {
        DownloaderTest::SetUp();
        ASSERT_TRUE(peer.up()) << "python3 peer did not start";
        // The base path is /repo, so names starting with '../' climb out of it to the peer's
        // scripted answers: '../status/503' requests /status/503.
        ASSERT_TRUE(dl.open(peer.base() + "repo"));
    }
};

} // namespace

TEST_F(PeerTest, downloadsBelowTheBasePathWithIdentityHeaders)
{
    peer.put("repo/a.txt", "hello\n");
    ASSERT_TRUE(dl.download("a.txt", dest(), true));
    EXPECT_EQ(read(dest()), "hello\n");
    // Data is collected in a file with the suffix .tmp next to the destination; none may remain,
    // whether the download succeeds or fails.
    EXPECT_FALSE(exists(dest() + ".tmp"));
    std::string r = peer.requests();
    EXPECT_NE(r.find("\"path\": \"/repo/a.txt\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"X-morvanel-serial\": \"SER-0042\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"X-morvanel-firmware\": \"7.3-1\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"User-Agent\": \"UpdTest/1.19 (Box)\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"Cache-Control\": \"no-cache\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"Pragma\": \"no-cache\""), std::string::npos) << r;
}

TEST_F(PeerTest, notFoundFailsAtOnceAndLeavesTheDestinationAlone)
{
    // An older file at the destination has to survive a failed download unchanged.
    qovtest::writeFile(dest(), "previous");
    LogCapture log;
    EXPECT_FALSE(dl.download("missing.rpm", dest(), false));
    EXPECT_EQ(read(dest()), "previous");
    EXPECT_FALSE(exists(dest() + ".tmp"));
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_TRUE(log.has("ERROR: failed fetching 'missing.rpm' (404 "));
}

struct StatusCase {
    int status;
    int requests; // 1: not retried; 3: retried twice
};

// Each parameter runs as a test of its own with a new peer and an empty sleep list, so the counts
// belong to that status alone.
class StatusRetryTest : public PeerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusRetryTest, retriesOnlyTransientStatuses)
{
    LogCapture log;
    int s = GetParam().status;
    EXPECT_FALSE(dl.download("../status/" + std::to_string(s), dest(), false));
    EXPECT_EQ(peer.requestCount(), GetParam().requests) << s;
    // A wait must be recorded exactly when there was a retry.
    EXPECT_EQ(g_sleeps.empty(), GetParam().requests == 1);
    EXPECT_FALSE(exists(dest() + ".tmp"));
    if (GetParam().requests == 3) {
        // The text in the brackets is left open, so the start and the end of the warning are
        // matched separately.
        EXPECT_TRUE(log.has("WARNING: failed fetching '../status/" + std::to_string(s) + "' ("));
        EXPECT_TRUE(log.has("; retrying"));
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusRetryTest,
                         ::testing::Values(StatusCase{500, 1}, StatusCase{502, 1}, StatusCase{404, 1},
                                           StatusCase{504, 3}, StatusCase{503, 3}, StatusCase{429, 3},
                                           StatusCase{408, 3}));

struct WaitCase {
    const char* retryAfter; // URL-escaped blanks
    long low, high;         // the logged wait
    // Null when the case expects no particular log line.
    const char* message;
};

class RetryAfterTest : public PeerTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RetryAfterTest, waitFollowsTheHeaderWithinBounds)
{
    LogCapture log;
    std::string ra = GetParam().retryAfter;
    EXPECT_FALSE(dl.download("../status/503?ra=" + ra, dest(), false));
    std::smatch m;
    std::string t = log.text();
    ASSERT_TRUE(std::regex_search(t, m, std::regex("INFO: waiting (\\d+) seconds before retry"))) << t;
    long wait = std::stol(m[1]);
    EXPECT_GE(wait, GetParam().low) << ra;
    EXPECT_LE(wait, GetParam().high) << ra;
    if (GetParam().message) {
        EXPECT_TRUE(log.has(GetParam().message)) << t;
    }
    // Sleeps come in steps of at most 60 s, each leaving time logged. The second retry draws
    // its own wait, so only the steps of the first wait are summed.
    long total = 0;
    // With a logged wait of 123 s, sleeps of 60, 60 and 3 bring the total to 123, and the loop
    // stops before the steps of the second retry. A last step longer than the remainder would
    // overshoot and fail the comparison below.
    for (long s : g_sleeps) {
        if (total >= wait) {
            break;
        }
        EXPECT_LE(s, 60);
        total += s;
    }
    EXPECT_EQ(total, wait);
    // A wait of up to 60 s fits in one step, so nothing remains to be logged.
    if (wait > 60) {
        EXPECT_TRUE(log.has("INFO: still waiting " + std::to_string(wait - 60) + " seconds before retry")) << t;
    }
}

// The header's seconds are held between 10 and 300, and the logged wait may exceed that by up to
// 5: 120 gives 120 to 125, 3600 gives 300 to 305, 0 gives 10 to 15. The twenty-digit number does
// not fit in 64 bits and must count as very long, not wrap to a short wait. Empty, unreadable and
// past values get the minimum.
INSTANTIATE_TEST_SUITE_P(
    Headers, RetryAfterTest,
    ::testing::Values(WaitCase{"120", 120, 125, nullptr}, WaitCase{"3600", 300, 305, nullptr},
                      WaitCase{"0", 10, 15, nullptr}, WaitCase{"", 10, 15, nullptr},
                      WaitCase{"99999999999999999999", 300, 305, nullptr},
                      WaitCase{"soon", 10, 15, "WARNING: ignoring invalid Retry-After header 'soon'"},
                      WaitCase{"Sun,%2006%20Nov%201994%2008:49:37%20GMT", 10, 15,
                               "DEBUG: the Retry-After header value 'Sun, 06 Nov 1994 08:49:37 GMT' is in the past"}));

TEST_F(PeerTest, retryAfterADateAMinuteAheadWaitsAboutAMinute)
{
    char date[64];
    time_t t = time(nullptr) + 60;
    struct tm tm;
    gmtime_r(&t, &tm);
    // A doubled percent sign yields a literal one, so '%%20' becomes the '%20' that stands for a
    // blank in the URL.
    strftime(date, sizeof date, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", &tm);
    LogCapture log;
    EXPECT_FALSE(dl.download(std::string("../status/503?ra=") + date, dest(), false));
    std::smatch m;
    std::string text = log.text();
    ASSERT_TRUE(std::regex_search(text, m, std::regex("INFO: waiting (\\d+) seconds before retry"))) << text;
    // The date is 60 s ahead. Time passing before the reply is read shortens the wait and the
    // extra of up to 5 s lengthens it, so the bounds leave room on both sides.
    EXPECT_GE(std::stol(m[1]), 55);
    EXPECT_LE(std::stol(m[1]), 66);
}

TEST_F(PeerTest, aRetryThatSucceedsSaysSo)
{
    peer.put("pkg.rpm", "payload");
    LogCapture log;
    // The peer refuses the first request with 503 and serves the file on the second, which is
    // retry 1.
    ASSERT_TRUE(dl.download("../flaky/503/1/pkg.rpm", dest(), false));
    EXPECT_EQ(read(dest()), "payload") << "the refused body did not survive into the file";
    EXPECT_TRUE(log.has("INFO: fetched '../flaky/503/1/pkg.rpm' in retry 1"));
}

TEST_F(PeerTest, interruptedWaitEndsTheFetch)
{
    // The first sleep fails at once, so the fetch must end without a second request.
    g_sleepErrno = EINTR;
    LogCapture log;
    EXPECT_FALSE(dl.download("../status/503", dest(), false));
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_TRUE(log.has("INFO: retry wait interrupted by signal"));
    EXPECT_TRUE(log.has("ERROR: failed wait, cannot retry"));
}

TEST_F(PeerTest, followsFiveRedirectsAndRefusesTheSixth)
{
    peer.put("f.txt", "end");
    ASSERT_TRUE(dl.download("../hop/5/f.txt", dest(), false));
    EXPECT_EQ(read(dest()), "end");
    // Captured only from here on, so the log holds nothing from the accepted chain of five.
    LogCapture log;
    EXPECT_FALSE(dl.download("../hop/6/f.txt", dest("six"), false));
    EXPECT_TRUE(log.has("ERROR: maximum number of redirects (5) exceeded"));
    EXPECT_FALSE(exists(dest("six")));
    EXPECT_FALSE(exists(dest("six") + ".tmp"));
}

TEST_F(PeerTest, redirectToAnotherHostMakesOneMoreFetcherAndReusesIt)
{
    peer.put("f.txt", "moved");
    // The same peer process listens on the second address too, but a different host and port need
    // a fetcher of their own.
    std::string away = "../away/127.0.0.2:" + std::to_string(peer.port2()) + "/f.txt";
    ASSERT_TRUE(dl.download(away, dest(), false));
    EXPECT_EQ(read(dest()), "moved");
    EXPECT_EQ(dl.fetcherCount(), 2u);
    // Fetcher 0 belongs to the opened host, fetcher 1 to the redirect target.
    EXPECT_EQ(dl.fetcher(1)->host(), "127.0.0.2");
    ASSERT_TRUE(dl.download(away, dest("again"), false));
    EXPECT_EQ(dl.fetcherCount(), 2u);
    EXPECT_NE(peer.requests().find("\"server\": \"127.0.0.2:"), std::string::npos);
}

TEST_F(PeerTest, plainHttpNeverAnswersAnAuthenticationChallenge)
{
    // Even an entry for exactly this origin stays unsent over plain HTTP.
    qovtest::writeFile(SystemPaths::ms_strCredentials,
                       "<credits xmlns:xlink='http://www.w3.org/1999/xlink'><creditentials xlink:href='http://"
                       "127.0.0.1:" +
                           std::to_string(peer.port()) + "/' username='u' password='plain-secret'/></credits>");
    // The fixture's Downloader was opened before the credentials file was written, so a new one is
    // opened here.
    Downloader fresh;
    ASSERT_TRUE(fresh.open(peer.base() + "repo"));
    LogCapture log;
    EXPECT_FALSE(fresh.download("../digest/x", dest(), false));
    EXPECT_EQ(peer.requests().find("Authorization"), std::string::npos) << peer.requests();
    EXPECT_TRUE(log.has("not sending credentials over unencrypted http")) << log.text();
    EXPECT_TRUE(log.has("which are only sent over https"));
    // The password must stay out of the log as well as off the wire.
    EXPECT_FALSE(log.has("plain-secret"));
}

TEST_F(DownloaderTest, temporaryFileIsPrivateAndNeverFollowsALink)
{
    updater::test::RepoPeer peer;
    ASSERT_TRUE(peer.up());
    peer.put("big", std::string(1 << 20, 'x'));
    Downloader dl;
    ASSERT_TRUE(dl.open(peer.base()));
    ASSERT_TRUE(dl.download("big", dest(), false));
    struct stat st;
    ASSERT_EQ(stat(dest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1 << 20);
    std::string victim = dir.write("victim", "keep");
    // A link waits under the temporary name. Opening it for writing would overwrite the victim, so
    // creating the file has to fail instead.
    ASSERT_EQ(symlink(victim.c_str(), (dest("linked") + ".tmp").c_str()), 0);
    LogCapture log;
    EXPECT_FALSE(dl.download("big", dest("linked"), false));
    EXPECT_EQ(read(victim), "keep");
    EXPECT_TRUE(log.has("ERROR: failed creating file '" + dest("linked") + ".tmp' ("));
}

TEST_F(DownloaderTest, fileRepositoriesCopyLocalFiles)
{
    std::string repo = dir.file("repo");
    mkdir(repo.c_str(), 0755);
    qovtest::writeFile(repo + "/repomd.xml", "<repomd/>");
    // An empty host and 'localhost' both name this machine; another host is refused in open,
    // before any download.
    for (std::string uri : {"file://" + repo, "file://localhost" + repo}) {
        Downloader dl;
        ASSERT_TRUE(dl.open(uri)) << uri;
        ASSERT_TRUE(dl.download("repomd.xml", dest(), false));
        EXPECT_EQ(read(dest()), "<repomd/>");
        EXPECT_FALSE(dl.download("missing.xml", dest("m"), false));
        EXPECT_FALSE(exists(dest("m") + ".tmp"));
    }
    LogCapture log;
    Downloader other;
    EXPECT_FALSE(other.open("file://elsewhere" + repo));
    EXPECT_TRUE(log.has("ERROR: only local file: URIs supported"));
}

TEST_F(DownloaderTest, openRefusesUnusableURIsAndASecondOpen)
{
    LogCapture log;
    Downloader dl;
    EXPECT_FALSE(dl.open("http://"));
    EXPECT_FALSE(dl.open("gopher://host/x"));
    EXPECT_TRUE(log.has("scheme 'gopher' not supported"));
    // No server is started for this address: open succeeds without one. The earlier refusals leave
    // the object usable, but after a success even the same URI is refused.
    EXPECT_TRUE(dl.open("http://127.0.0.1:9/repo"));
    EXPECT_FALSE(dl.open("http://127.0.0.1:9/repo"));
}

TEST_F(DownloaderTest, fetcherRefusesToBeMadeBeforeInit)
{
    // Undoes the init done by SetUp. The constructor then reports the problem through valid() and
    // the log.
    URLFetcher::resetForTests();
    LogCapture log;
    FetchURI u;
    ASSERT_TRUE(FetchURI::parse("http://127.0.0.1/", u));
    URLFetcher f(u);
    EXPECT_FALSE(f.valid());
    EXPECT_TRUE(log.has("ERROR: URLFetcher class not initialized before calling constructor"));
}

class NginxTest : public DownloaderTest {
protected:
    updater::test::NginxPeer nginx;
    std::string savedCert;
    void SetUp() override
    {
        DownloaderTest::SetUp();
        ASSERT_TRUE(nginx.up()) << "nginx did not start";
        const char* old = getenv("SSL_CERT_FILE");
        // An unset variable is remembered as an empty string, which TearDown turns back into
        // unsetenv.
        savedCert = old ? old : "";
        // OpenSSL takes its default CA file from this variable, so it has to be set before a test
        // makes an HTTPS connection.
        setenv("SSL_CERT_FILE", nginx.caFile().c_str(), 1);
    }
    void TearDown() override
    {
        if (savedCert.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", savedCert.c_str(), 1);
        DownloaderTest::TearDown();
    }
};

TEST_F(NginxTest, downloadsOverHttpAndHttpsWithIdentityHeaders)
{
    nginx.put("file.txt", "served");
    for (const std::string& base : {nginx.http(), nginx.https()}) {
        Downloader dl;
        ASSERT_TRUE(dl.open(base));
        ASSERT_TRUE(dl.download("file.txt", dest(), false)) << base;
        EXPECT_EQ(read(dest()), "served");
    }
    std::string log = nginx.accessLog();
    EXPECT_NE(log.find("/file.txt|SER-0042|7.3-1|UpdTest/1.19 (Box)|-|-|-"), std::string::npos) << log;
}

TEST_F(NginxTest, redirectFromHttpsToHttpIsRefused)
{
    nginx.put("file.txt", "served");
    Downloader dl;
    ASSERT_TRUE(dl.open(nginx.https()));
    LogCapture log;
    // nginx answers paths below /tohttp/ on its TLS port with a 302 to its plain HTTP port.
    EXPECT_FALSE(dl.download("tohttp/x", dest(), false));
    EXPECT_TRUE(log.has("ERROR: refusing redirect of 'tohttp/x' from https to http"));
    EXPECT_EQ(nginx.accessLog().find("|/file.txt"), std::string::npos);
}

TEST_F(NginxTest, untrustedCertificateFailsWithoutFallingBackToAnotherCA)
{
    // Takes back what SetUp set: OpenSSL is no longer pointed at the test CA and cannot verify the
    // server's certificate.
    unsetenv("SSL_CERT_FILE");
    nginx.put("file.txt", "served");
    Downloader dl;
    ASSERT_TRUE(dl.open(nginx.https()));
    LogCapture log;
    EXPECT_FALSE(dl.download("file.txt", dest(), false));
    EXPECT_TRUE(log.has("certificate")) << log.text();
}

TEST_F(DownloaderTest, httpsPortWithoutTlsFallsBackToHttpWithoutCredentials)
{
    updater::test::RepoPeer peer;
    ASSERT_TRUE(peer.up());
    peer.put("repo/f.txt", "plain");
    qovtest::writeFile(SystemPaths::ms_strCredentials,
                       "<credits xmlns:xlink='http://www.w3.org/1999/xlink'><creditentials xlink:href='https://"
                       "127.0.0.1:" +
                           std::to_string(peer.port()) + "/' username='u' password='tls-only'/></credits>");
    Downloader dl;
    // The peer speaks plain HTTP on this port, so the TLS handshake cannot succeed and the
    // fallback has to fetch the file.
    ASSERT_TRUE(dl.open("https://127.0.0.1:" + std::to_string(peer.port()) + "/repo"));
    LogCapture log;
    ASSERT_TRUE(dl.download("f.txt", dest(), false));
    EXPECT_EQ(read(dest()), "plain");
    EXPECT_TRUE(log.has("WARNING: HTTPS download failed, attempting HTTP fallback"));
    EXPECT_TRUE(log.has("INFO: switched to HTTP fallback for 127.0.0.1"));
    // The existing fetcher itself changes scheme, so later downloads through it use HTTP too.
    EXPECT_EQ(dl.fetcher(0)->scheme(), "http");
    // The credentials entry names the https origin. After the switch the challenge must go
    // unanswered, or the password would serve an unencrypted connection.
    EXPECT_FALSE(dl.download("../digest/x", dest("d"), false));
    EXPECT_EQ(peer.requests().find("Authorization"), std::string::npos) << peer.requests();
    EXPECT_FALSE(log.has("tls-only"));
}
