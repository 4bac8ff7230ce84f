#include "utils/AsyncGetAddrInfo.h"

#include "utils/APRPool.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <apr_network_io.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string text(const apr_sockaddr_t* a)
{
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(a->family, a->ipaddr_ptr, buf, sizeof buf);
    return buf;
}

std::vector<const apr_sockaddr_t*> chain(const AsyncGetAddrInfo& g)
{
    std::vector<const apr_sockaddr_t*> v;
    for (const apr_sockaddr_t* a = g.addresses(); a != nullptr && v.size() < 100; a = a->next)
        v.push_back(a);
    return v;
}

// Polls complete (bounded); rethrows its error.
bool finish(AsyncGetAddrInfo& g)
{
    for (int i = 0; i < 20000; ++i) {
        if (g.complete())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Checks the fields every result address must carry.
void expectWellFormed(const apr_sockaddr_t* a, int port)
{
    EXPECT_EQ(a->port, port);
    EXPECT_EQ(a->hostname, nullptr);
    EXPECT_EQ(a->servname, nullptr);
    EXPECT_NE(a->pool, nullptr);
    if (a->family == AF_INET) {
        EXPECT_EQ(a->salen, 16u);
        EXPECT_EQ(a->ipaddr_len, 4);
        EXPECT_EQ(a->addr_str_len, 16);
        EXPECT_EQ(a->ipaddr_ptr, &a->sa.sin.sin_addr);
        EXPECT_EQ(a->sa.sin.sin_family, AF_INET);
        EXPECT_EQ(ntohs(a->sa.sin.sin_port), port);
    } else {
        ASSERT_EQ(a->family, AF_INET6);
        EXPECT_EQ(a->salen, 28u);
        EXPECT_EQ(a->ipaddr_len, 16);
        EXPECT_EQ(a->addr_str_len, 46);
        EXPECT_EQ(a->ipaddr_ptr, &a->sa.sin6.sin6_addr);
        EXPECT_EQ(a->sa.sin6.sin6_family, AF_INET6);
        EXPECT_EQ(ntohs(a->sa.sin6.sin6_port), port);
    }
}

// A resolver on a thread of the class's own that answers when the test lets it: installed for
// the test's lifetime, the previous one put back after.
class HeldResolver {
public:
    HeldResolver() : m_pPrevious(AsyncGetAddrInfo::ms_pfnResolve)
    {
        s_pActive = this;
        AsyncGetAddrInfo::ms_pfnResolve = &HeldResolver::resolve;
    }
    ~HeldResolver()
    {
        release();
        // Every lookup started under it is done before the resolver goes.
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [this] { return m_iRunning == 0; });
        AsyncGetAddrInfo::ms_pfnResolve = m_pPrevious;
        s_pActive = nullptr;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReleased = true;
        m_cond.notify_all();
    }
    // Blocks until `n` lookups are waiting for the release.
    void awaitWaiting(int n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [&] { return m_iRunning >= n; });
    }

private:
    static int resolve(const char* name, addrinfo** result)
    {
        HeldResolver& self = *s_pActive;
        std::unique_lock<std::mutex> lock(self.m_lock);
        ++self.m_iRunning;
        self.m_cond.notify_all();
        self.m_cond.wait(lock, [&] { return self.m_bReleased; });
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        const int rc = std::string(name) == "held.example" ? getaddrinfo("192.0.2.7", nullptr, &hints, result) : EAI_NONAME;
        --self.m_iRunning;
        self.m_cond.notify_all();
        return rc;
    }

    static inline HeldResolver* s_pActive = nullptr;
    int (*m_pPrevious)(const char*, addrinfo**);
    std::mutex m_lock; // guards the counts and the release
    std::condition_variable m_cond;
    int m_iRunning = 0;
    bool m_bReleased = false;
};

struct LiteralCase {
    const char* host;
    int port;
    int family;
    const char* address;
};

} // namespace

TEST(AsyncGetAddrInfoTest, convertsLiteralsAtOnceWithoutTheResolver)
{
    const LiteralCase cases[] = {
        {"192.168.1.10", 80, AF_INET, "192.168.1.10"},
        {"10.1", 8080, AF_INET, "10.0.0.1"}, // the short forms inet_addr reads
        {"127.0.0.1", 0, AF_INET, "127.0.0.1"},
        {"::1", 443, AF_INET6, "::1"},
        {"fe80::2:3", 65535, AF_INET6, "fe80::2:3"},
    };
    APRPool parent("test");
    AsyncGetAddrInfo g(parent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_FALSE(g.start(c.host, c.port, true));
        EXPECT_TRUE(g.complete());
        const auto v = chain(g);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->family, c.family);
        EXPECT_EQ(text(v[0]), c.address);
        expectWellFormed(v[0], c.port);
        if (c.family == AF_INET6) {
            EXPECT_EQ(v[0]->sa.sin6.sin6_scope_id, 1u);
            EXPECT_EQ(v[0]->sa.sin6.sin6_flowinfo, 0u);
        }
    }
}

TEST(AsyncGetAddrInfoTest, resolvesLocalhostAndTheAllOnesAddressThroughTheResolver)
{
    AsyncGetAddrInfo g(nullptr);
    const struct {
        const char* host;
        const char* v4;
        const char* v6;
    } cases[] = {{"localhost", "127.0.0.1", "::1"}, {"255.255.255.255", "255.255.255.255", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        g.start(c.host, 8080);
        ASSERT_TRUE(finish(g));
        const auto v = chain(g);
        ASSERT_FALSE(v.empty());
        for (const apr_sockaddr_t* a : v) {
            expectWellFormed(a, 8080);
            EXPECT_EQ(text(a), a->family == AF_INET ? c.v4 : (c.v6 ? c.v6 : "unexpected v6"));
        }
        // No hints: the resolver lists the address once per socket type, and all are kept.
        EXPECT_GE(v.size(), 2u);
    }
}

TEST(AsyncGetAddrInfoTest, nameTheResolverCannotFindThrowsHostLookupAndTheObjectStaysUsable)
{
    // Malformed names fail inside the C library: no name server is asked.
    AsyncGetAddrInfo g(nullptr);
    for (const std::string& host : {std::string("a..b"), std::string(70, 'x') + ".example"}) {
        SCOPED_TRACE(host);
        try {
            if (g.start(host, 1))
                finish(g);
            FAIL() << "lookup of " << host << " succeeded";
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::NET_HOST_LOOKUP);
            EXPECT_NE(std::string(e.what()).find(gai_strerror(EAI_NONAME)), std::string::npos) << e.what();
        }
        EXPECT_EQ(g.addresses(), nullptr);
        EXPECT_TRUE(g.complete()); // idle again
        EXPECT_FALSE(g.start("1.2.3.4", 5));
        EXPECT_EQ(chain(g).size(), 1u);
    }
}

TEST(AsyncGetAddrInfoTest, closeClearsTheAddressesAndCancelKeepsThem)
{
    AsyncGetAddrInfo g(nullptr);
    EXPECT_FALSE(g.start("192.168.1.10", 80));
    g.cancel();
    EXPECT_EQ(chain(g).size(), 1u);
    g.close();
    EXPECT_EQ(g.addresses(), nullptr);
    g.start("localhost", 1);
    g.cancel(); // running or done: either way nothing is outstanding afterwards
    EXPECT_TRUE(g.complete());
}

TEST(AsyncGetAddrInfoTest, newStartAndDestructionAbandonRunningLookupsSafely)
{
    for (int i = 0; i < 50; ++i) {
        AsyncGetAddrInfo g(nullptr);
        g.start("localhost", 1);
        EXPECT_FALSE(g.start("::1", 2)); // abandons the first
        const auto v = chain(g);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->port, 2);
        g.start("localhost", 3);
        // destroyed with the lookup possibly still running
    }
}

namespace {

constexpr const char* kSilentResolverFd = "QOV_SILENT_RESOLVER_FD";

// Runs the named test of this program in a child with network and mount namespaces of its own:
// only loopback, a name server on 127.0.0.1:53 that reads queries and never answers, and a
// private resolver configuration naming it. The child is a fresh process (exec): a forked copy
// would inherit this one's asynchronous resolver, whose helper threads it does not have, and its
// lookups would only queue. The test writes its findings to the descriptor named by
// kSilentResolverFd. Returns what it wrote, "" when the namespaces could not be made, and the
// child's output up to then when it never answered.
std::string inSilentResolverNamespace(const char* test)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    char conf[] = "/tmp/qovresolv.XXXXXX";
    int cfd = mkstemp(conf);
    if (cfd < 0)
        return "";
    // Far longer than the child lives (its alarm): no lookup ends while the child looks.
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    bool written = write(cfd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(cfd);
    pid_t pid = written ? fork() : -1;
    if (pid == 0) {
        close(fds[0]);
        alarm(30); // never outlive the test (kept across the exec)
        auto fail = [&] {
            (void)!write(fds[1], "NOSETUP\n", 8);
            _exit(2);
        };
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
            mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            system("ip link set dev lo up >/dev/null 2>&1") != 0)
            fail();
        int silent = socket(AF_INET, SOCK_DGRAM, 0); // inherited by the program run below
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fail();
        setenv(kSilentResolverFd, std::to_string(fds[1]).c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        const std::string filter = std::string("--gtest_filter=") + test;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (;;) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break; // bounded: a stuck child fails the test instead of hanging it
        ssize_t r = read(fds[0], buf, sizeof buf);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unlink(conf);
    if (out == "NOSETUP\n")
        return "";
    return out.rfind("OK\n", 0) == 0 ? out.substr(3) : "no answer: " + out;
}

} // namespace

// The name server reads the queries and never answers, and the resolver would wait for it far
// longer than the child lives: a lookup still counted as pending after the call that abandoned
// it shows that the call did not wait for the resolver.
TEST(AsyncGetAddrInfoTest, abandoningALookupThatNeverAnswersDoesNotBlock)
{
    if (getenv(kSilentResolverFd))
        GTEST_SKIP();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for private network and mount namespaces";
    const std::string got = inSilentResolverNamespace("AsyncGetAddrInfoTest.abandoningInTheSilentNamespace");
    if (got.empty())
        GTEST_SKIP() << "could not make the private namespaces";
    EXPECT_EQ(got, "running\nliteral\npending 1\npending 2\n");
}

// The body of the test above, run by it in the private namespaces.
TEST(AsyncGetAddrInfoTest, abandoningInTheSilentNamespace)
{
    const char* fd = getenv(kSilentResolverFd);
    if (!fd)
        GTEST_SKIP() << "run by abandoningALookupThatNeverAnswersDoesNotBlock only";
    const size_t before = AsyncGetAddrInfo::pendingAbandoned();
    AsyncGetAddrInfo g(nullptr);
    std::string r = "OK\n";
    r += g.start("never-answers.example", 80) ? "running\n" : "done\n";
    bool literal = !g.start("127.0.0.1", 8080);
    r += literal && g.complete() ? "literal\n" : "no literal\n";
    r += "pending " + std::to_string(AsyncGetAddrInfo::pendingAbandoned() - before) + "\n";
    {
        AsyncGetAddrInfo h(nullptr);
        (void)h.start("also-never-answers.example", 80);
    } // the destructor abandons without waiting as well
    r += "pending " + std::to_string(AsyncGetAddrInfo::pendingAbandoned() - before) + "\n";
    ASSERT_EQ(write(atoi(fd), r.data(), r.size()), static_cast<ssize_t>(r.size()));
}

// The same through the lookup seam, with no namespaces: the resolver holds every lookup until it
// is released, and the release comes only after both abandoning calls have returned. Had either
// waited for its lookup, the test would never get there.
TEST(AsyncGetAddrInfoTest, abandoningAHeldLookupReturnsBeforeTheResolverAnswers)
{
    HeldResolver resolver;
    AsyncGetAddrInfo g(nullptr);
    EXPECT_TRUE(g.start("held.example", 80));
    resolver.awaitWaiting(1);
    EXPECT_FALSE(g.start("127.0.0.1", 8080)); // abandons the held lookup
    EXPECT_TRUE(g.complete());
    ASSERT_EQ(chain(g).size(), 1u);
    EXPECT_EQ(text(chain(g)[0]), "127.0.0.1");
    {
        AsyncGetAddrInfo h(nullptr);
        EXPECT_TRUE(h.start("held.example", 81));
        resolver.awaitWaiting(2);
    } // abandoned by the destructor
    EXPECT_TRUE(g.complete());
    resolver.release();
}

TEST(AsyncGetAddrInfoTest, theReaperFreesAbandonedLookupsOnceTheResolverIsDone)
{
    for (int i = 0; i < 20; ++i) {
        AsyncGetAddrInfo g(nullptr);
        (void)g.start("localhost", 80); // abandoned at once, finished or not
    }
    for (int i = 0; i < 2000 && AsyncGetAddrInfo::pendingAbandoned() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(AsyncGetAddrInfo::pendingAbandoned(), 0u);
}

TEST(AsyncGetAddrInfoTest, aLookupOnAThreadOfOursAnswersWhenDoneAndAnAbandonedOneIsReapedAfter)
{
    HeldResolver resolver;
    const size_t before = AsyncGetAddrInfo::pendingAbandoned();
    AsyncGetAddrInfo g(nullptr);
    EXPECT_TRUE(g.start("held.example", 80));
    {
        AsyncGetAddrInfo abandoned(nullptr);
        EXPECT_TRUE(abandoned.start("held.example", 81));
        resolver.awaitWaiting(2);
    } // abandoned while its thread waits
    EXPECT_EQ(AsyncGetAddrInfo::pendingAbandoned(), before + 1);
    EXPECT_FALSE(g.complete());
    resolver.release();
    ASSERT_TRUE(finish(g));
    const auto v = chain(g);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(text(v[0]), "192.0.2.7");
    expectWellFormed(v[0], 80);
    for (int i = 0; i < 2000 && AsyncGetAddrInfo::pendingAbandoned() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(AsyncGetAddrInfo::pendingAbandoned(), before);

    // A failure the thread reports is the resolver's text, and the object stays usable.
    // The released resolver may answer before start() looks: then start() throws the failure.
    try {
        if (g.start("unknown.example", 80))
            finish(g);
        FAIL() << "lookup of unknown.example succeeded";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::NET_HOST_LOOKUP);
        EXPECT_NE(std::string(e.what()).find(gai_strerror(EAI_NONAME)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(g.complete());
}
