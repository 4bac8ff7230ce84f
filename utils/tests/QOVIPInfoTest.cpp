#include "utils/QOVIPInfo.h"

#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs `ip` with the given arguments; true when it succeeded. Output is discarded.
bool ip(const std::string& args)
{
    std::string cmd = "ip " + args + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string describe(const QOVIPInfo& info)
{
    std::string out;
    for (const auto& [name, i] : info.interfaces) {
        out +=
            name + " type=" + std::to_string(i.type) + " running=" + (i.running ? "1" : "0") + " mac=" + i.mac + "\n";
        for (const auto& a : i.ipv4)
            out +=
                "  v4 " + a.address + " mask=" + a.netmask + " bcast=" + a.broadcast + " dst=" + a.destination + "\n";
        for (const auto& a : i.ipv6)
            out +=
                "  v6 " + a.address + " mask=" + a.netmask + " bcast=" + a.broadcast + " dst=" + a.destination + "\n";
    }
    return out;
}

// A network namespace of the test's own, holding two veth pairs. Nothing outside it is touched.
class QOVIPInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a network namespace";
        m_ns = "qovipinfo" + std::to_string(getpid());
        if (!ip("netns add " + m_ns))
            GTEST_SKIP() << "ip netns add failed";
        m_made = true;
        const std::string n = "-n " + m_ns + " ";
        bool ok = ip(n + "link add vqa address 00:16:3e:0a:0b:0c type veth peer name vqb address 00:16:3e:0a:0b:0d") &&
                  ip(n + "link add vqc address 00:16:3e:0a:0b:0e type veth peer name vqd address 02:16:3e:0a:0b:0f");
        // No automatic link-local addresses: the address lists must hold exactly what the test adds.
        for (const char* dev : {"vqa", "vqb", "vqc", "vqd"})
            ok = ok && ip(n + "link set dev " + dev + " addrgenmode none");
        ok = ok && ip(n + "addr add 10.77.0.1/24 broadcast 10.77.0.255 dev vqa") &&
             ip(n + "addr add fd00:77::1/64 dev vqa nodad") && ip(n + "link set dev vqa up") &&
             ip(n + "link set dev vqb up") &&                                                  // up, no address
             ip(n + "addr add 10.78.0.1/24 brd + dev vqd") && ip(n + "link set dev vqd up") && // local MAC
             ip(n + "link set dev lo up");                                                     // vqc stays down
        if (!ok)
            GTEST_SKIP() << "could not set up the veth pairs";
    }
    void TearDown() override
    {
        if (m_made)
            ip("netns del " + m_ns);
    }

    // Takes the snapshot in a child that has entered the namespace (with a sysfs of that
    // namespace, as udev reads it); returns its text form, or "" on failure.
    std::string snapshotInNamespace()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int nsfd = open(("/var/run/netns/" + m_ns).c_str(), O_RDONLY);
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0 || unshare(CLONE_NEWNS) != 0 ||
                mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 || umount2("/sys", MNT_DETACH) != 0 ||
                mount(m_ns.c_str(), "/sys", "sysfs", 0, nullptr) != 0)
                _exit(2);
            QOVIPInfo info;
            info.init();
            std::string text = "OK\n" + describe(info);
            ssize_t w = write(fds[1], text.data(), text.size());
            _exit(w == static_cast<ssize_t>(text.size()) ? 0 : 3);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        for (;;) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                break; // bounded: a stuck child fails the test instead of hanging it
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r <= 0)
                break;
            text.append(buf, static_cast<size_t>(r));
        }
        close(fds[0]);
        int status = 0;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return text.rfind("OK\n", 0) == 0 ? text.substr(3) : "";
    }

    std::string m_ns;
    bool m_made = false;
};

TEST_F(QOVIPInfoTest, listsTheQualifiedInterfacesOfTheNamespace)
{
    std::string got = snapshotInNamespace();
    ASSERT_FALSE(got.empty()) << "child failed";
    // vqa: up with an address in each family; vqb: up without addresses (hardware scan only, so
    // not marked running); vqc: down, hence absent; vqd: locally administered MAC, present with
    // an empty MAC once it has an address; lo: never listed.
    const std::string want = "vqa type=1 running=1 mac=00:16:3e:0a:0b:0c\n"
                             "  v4 10.77.0.1 mask=255.255.255.0 bcast=10.77.0.255 dst=\n"
                             "  v6 fd00:77::1 mask=ffff:ffff:ffff:ffff:: bcast= dst=\n"
                             "vqb type=1 running=0 mac=00:16:3e:0a:0b:0d\n"
                             "vqd type=1 running=0 mac=\n"
                             "  v4 10.78.0.1 mask=255.255.255.0 bcast=10.78.0.255 dst=\n";
    EXPECT_EQ(got, want);
}

TEST_F(QOVIPInfoTest, nameIndexFindsInterfacesBeyondTheSixteenOfTheKernelList)
{
    // The kernel's interface list has room for 16 entries; with 19 IPv4 interfaces only the
    // name-index pass can give the rest their hardware addresses.
    const std::string n = "-n " + m_ns + " ";
    for (int i = 0; i < 8; ++i) {
        std::string a = "vx" + std::to_string(2 * i), b = "vx" + std::to_string(2 * i + 1);
        bool ok = ip(n + "link add " + a + " address 00:16:3e:01:00:" + strfmt("%02x", 2 * i) +
                     " type veth peer name " + b + " address 00:16:3e:01:00:" + strfmt("%02x", 2 * i + 1));
        for (const std::string& dev : {a, b})
            ok = ok && ip(n + "link set dev " + dev + " addrgenmode none") &&
                 ip(n + "addr add 10.79." + std::to_string(dev == a ? 2 * i : 2 * i + 1) + ".1/24 dev " + dev) &&
                 ip(n + "link set dev " + dev + " up");
        if (!ok)
            GTEST_SKIP() << "could not add veth pair " << i;
    }
    std::string got = snapshotInNamespace();
    ASSERT_FALSE(got.empty()) << "child failed";
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(got.find("vx" + std::to_string(i) + " type=1 running=1 mac=00:16:3e:01:00:" + strfmt("%02x", i)),
                  std::string::npos)
            << i << "\n"
            << got;
}

TEST(QOVIPInfoTypeTest, loopbackAndUnknownNamesAreOther)
{
    struct udev* u = udev_new();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(QOVIPInfo::interfaceType(u, "lo"), QOVIPInfo::TYPE_OTHER); // sysfs type 772
    EXPECT_EQ(QOVIPInfo::interfaceType(u, "no-such-if0"), QOVIPInfo::TYPE_OTHER);
    udev_unref(u);
}

} // namespace
