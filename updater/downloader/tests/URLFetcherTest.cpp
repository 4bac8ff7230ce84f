// The proxy bypass decision against interface subnets made in a private network namespace: a
// veth pair whose two ends carry addresses of one /24. The decision is taken when the fetcher is
// made, so no packet is sent.
#include "updater/downloader/URLFetcher.h"

#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

// The child process does the network work, since unshare() changes the process that calls it. Its
// exit code tells what went wrong: 2 for the namespace, 3 for the interface setup, 4 for a wrong
// bypass decision.
TEST(URLFetcherTest, hostInAVethSubnetBypassesTheProxyAndOthersUseIt)
{
    if (geteuid() != 0 || system("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and ip for a private network namespace";
    ScratchDir dir;
    // The child's memory is not shared with the parent, so its log comes back through a file.
    std::string logPath = dir.file("log");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit() on every path, so it does not run the test program's
        // own exit handlers a second time.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(2);
        if (system("ip link add upd0 type veth peer name upd1 && ip addr add 192.0.2.1/24 dev upd0 && "
                   "ip addr add 192.0.2.2/24 dev upd1 && ip link set upd0 up && ip link set upd1 up && ip link set lo "
                   "up") != 0)
            _exit(3);
        Logger::instance().setStderr(false);
        Logger::instance().setLevel(TRACE);
        Logger::instance().addFile(logPath, TRACE, false);
        // These statics are changed in the child's copy of memory, so the parent needs no restore.
        SystemPaths::ms_strCpuInfo = dir.file("none");
        SystemPaths::ms_strCredentials = dir.file("none");
        UpdaterConfig config;
        config.proxyServer = "192.0.2.1";
        config.proxyPort = 3128;
        config.proxyBypassLocalNetwork = true;
        URLFetcher::init(config);
        FetchURI local, remote, literal;
        FetchURI::parse("http://192.0.2.2/repo", local);
        FetchURI::parse("http://198.51.100.7/repo", remote);
        FetchURI::parse("http://[::1]/repo", literal);
        // init() has to come first, because the constructors already use the proxy settings and
        // the interface subnets.
        URLFetcher a(local), b(remote), c(literal);
        _exit(a.bypassesProxy() && !b.bypassesProxy() && c.bypassesProxy() ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Read before the assertions, so that a failure can show what the child logged.
    std::string log = updater::test::shellOutput("cat '" + logPath + "'");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    EXPECT_NE(log.find("DEBUG: bypassing proxy since 192.0.2.2 is local"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: using proxy for 198.51.100.7"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: bypassing proxy since [::1] is local"), std::string::npos) << log;
}

TEST(URLFetcherTest, matchesComparesSchemeHostAndEffectivePort)
{
    updater::test::ScratchDir dir;
    // The path is a process-wide static, so it is put back at the end for the tests that follow.
    std::string saved = SystemPaths::ms_strCpuInfo;
    SystemPaths::ms_strCpuInfo = dir.file("none");
    // Drops state left by earlier tests before init() runs with a default configuration.
    URLFetcher::resetForTests();
    {
        LogCapture quiet(FATAL);
        URLFetcher::init(UpdaterConfig());
    }
    FetchURI u;
    ASSERT_TRUE(FetchURI::parse("https://repo.example/base", u));
    LogCapture quiet(FATAL);
    URLFetcher f(u);
    ASSERT_TRUE(f.valid());
    const struct {
        const char* uri;
        bool match;
    } cases[] = {{"https://repo.example:443/x", true}, {"https://repo.example/y?q", true},
                 {"http://repo.example/", false},      {"https://repo.example:8443/", false},
                 {"https://REPO.example/", false},     {"https://other.example/", false}};
    for (const auto& c : cases) {
        FetchURI t;
        ASSERT_TRUE(FetchURI::parse(c.uri, t));
        EXPECT_EQ(f.matches(t), c.match) << c.uri;
    }
    URLFetcher::resetForTests();
    SystemPaths::ms_strCpuInfo = saved;
}

TEST(FetchURITest, anAuthorityWithAnOpenBracketNeverReachesTheParser)
{
    // neon's parser reads past the end of such text (found by fuzzing under the address
    // sanitizer); the check keeps it from seeing it at all.
    const struct {
        const char* uri;
        bool safe;
    } cases[] = {{"http://[broken", false}, {"http://[", false},        {"http://u@[::1", false},
                 {"[::1", false},           {"http://[::1]/x", true},   {"http://[::1]:8080/p", true},
                 {"http://a/[b", true},     {"http://h:80/?q=[", true}, {"https://repo.example/", true},
                 {"http://[::1]", true}};
    for (const auto& c : cases) {
        std::string neon;
        EXPECT_EQ(FetchURI::forNeon(c.uri, neon), c.safe) << c.uri;
        FetchURI u;
        // parse() must refuse whatever forNeon() refuses.
        if (!c.safe) {
            EXPECT_FALSE(FetchURI::parse(c.uri, u)) << c.uri;
        }
    }
    FetchURI u;
    ASSERT_TRUE(FetchURI::parse("http://[::1]:8080/p", u));
    EXPECT_EQ(u.port, 8080u);
}

TEST(FetchURITest, anIPLiteralWithNoPortHasNoPortWhateverFollows)
{
    // neon takes the port from the character after "]": past the end of "http://[::1]" (read
    // past the string under the address sanitizer) and the path of "http://[::1]/8080".
    const struct {
        const char* uri;
        const char* path;
        unsigned port;
    } cases[] = {{"http://[::1]", "/", 0},
                 {"http://[::1]/8080", "/8080", 0},
                 {"http://[::1]/", "/", 0},
                 {"http://u@[::1]/a", "/a", 0},
                 {"http://[::1]:/x", "/x", 0},
                 {"http://[::1]:81/8080", "/8080", 81},
                 {"https://[fe80::2]/repo", "/repo", 0}};
    for (const auto& c : cases) {
        FetchURI u;
        ASSERT_TRUE(FetchURI::parse(c.uri, u)) << c.uri;
        EXPECT_EQ(u.path, c.path) << c.uri;
        EXPECT_EQ(u.port, c.port) << c.uri;
        // The brackets stay part of the host.
        EXPECT_EQ(u.host.front(), '[') << c.uri;
    }
}
