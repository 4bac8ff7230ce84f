// A request whose host name did not resolve asks for the name again at its next attempt: the
// content host of a player that starts before its name server (or its hosts entry) is ready.
// Run in a private mount and network namespace (loopback only) with the test's own hosts file
// over /etc/hosts: the test starts itself again there.
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInside = "QOV_TEST_PRIVATE_NAMES";

bool loopbackUp()
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
    ::close(s);
    return ok;
}

// `file`, written in place (a bind mount shows the same file, not a renamed one).
void rewrite(const std::string& file, const std::string& text)
{
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

} // namespace

TEST(HttpRequestNameLookupTest, aNameThatDidNotResolveIsLookedUpAgainAtTheNextAttempt)
{
    if (std::getenv(kInside) == nullptr) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a private mount and network namespace";
        const std::string dir = qovtest::makeTempDir("names");
        const std::string log = dir + "/inside.log";
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string command = std::string("unshare -mn env ") + kInside + "=" + dir + " '" + self +
                                    "' --gtest_filter=HttpRequestNameLookupTest.* > '" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string inside = qovtest::tail(log, 8000);
        qovtest::removeTree(dir);
        ASSERT_TRUE(WIFEXITED(status)) << inside;
        EXPECT_EQ(WEXITSTATUS(status), 0) << inside;
        EXPECT_NE(inside.find("[  PASSED  ] 1 test"), std::string::npos) << inside;
        return;
    }
    // Inside: only loopback, and names from the test's files alone.
    const std::string dir = std::getenv(kInside);
    ASSERT_TRUE(loopbackUp());
    const std::string hosts = dir + "/hosts", resolv = dir + "/resolv.conf";
    rewrite(hosts, "127.0.0.1 localhost\n");
    rewrite(resolv, "nameserver 127.0.0.1\n");
    ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    qovtest::HostileServer server;
    const URI uri = URI::fromString(server.url("/echo-headers", "contenthost"));
    HttpRequestSimple r(uri, URI(), -1, nullptr, nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            r.send();
            ADD_FAILURE() << "a name that is in no hosts file resolved";
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::NET_HOST_LOOKUP) << e.what();
        }
        r.close();
        r.setURI(uri);
    }
    rewrite(hosts, "127.0.0.1 localhost contenthost\n");
    ASSERT_NO_THROW(EXPECT_EQ(r.send(), 200));
    std::string body(256, '\0');
    body.resize(r.read(body.data(), body.size()));
    EXPECT_EQ(body.rfind("key=[", 0), 0u) << body;
}
