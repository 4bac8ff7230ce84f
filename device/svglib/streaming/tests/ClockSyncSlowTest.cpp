// Two players on one multicast transport stream lock their clocks through a shared variable:
// the first (master) receives on loopback and serves the variable on its shared-variable TCP
// port; the second runs in a network namespace of its own, behind a veth pair and a relay that
// delays every datagram by 30 ± 10 ms, and names the variable "clock@<master>:<port>". Both are
// media_dump processes; the same access unit (same checksum) must get the same mapped time.
#include "device/resac/tests/LoopbackServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Forwards the group's datagrams from loopback to the veth end, each one 30 ± 10 ms later
// (in order: a transport stream does not survive reordering).
class DelayRelay {
public:
    // Both sockets are set up and m_bOK gathers the result of the steps that matter; the thread is
    // started last and also after a failure, so the destructor can join it without a check. The
    // caller asks ok() before relying on the relay.
    DelayRelay(const std::string& group, int port, const std::string& outAddress)
    {
        // The input socket needs address reuse before bind, because the master receives the same
        // group and port on this host. Binding to the group address rather than to any address
        // keeps other traffic for that port out.
        m_in = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(m_in, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, group.c_str(), &a.sin_addr);
        m_bOK = ::bind(m_in, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ip_mreqn join{};
        join.imr_multiaddr = a.sin_addr;
        // The join names loopback explicitly, since the sender puts its datagrams there and the
        // routing table might pick another interface.
        join.imr_ifindex = int(::if_nametoindex("lo"));
        m_bOK = m_bOK && ::setsockopt(m_in, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        m_out = ::socket(AF_INET, SOCK_DGRAM, 0);
        in_addr via{};
        ::inet_pton(AF_INET, outAddress.c_str(), &via);
        // With a TTL of 1 the datagrams stay on the veth link, and with loop off no copy of a
        // forwarded one comes back to receivers on this host.
        const unsigned char ttl = 1, loop = 0;
        m_bOK = m_bOK && ::setsockopt(m_out, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0;
        ::setsockopt(m_out, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(m_out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        // The datagrams go out to the group and port they came in on, so the second player can use
        // the same URI as the first.
        m_to = a;
        m_thread = std::thread([this] { run(); });
    }
    // The thread must have ended before the descriptors are closed, as it polls and sends on them.
    // It sees the flag within about 20 ms, its longest wait; what is still queued then is not
    // sent.
    ~DelayRelay()
    {
        m_bStop = true;
        m_thread.join();
        ::close(m_in);
        ::close(m_out);
    }
    bool ok() const { return m_bOK; }
    uint64_t forwarded() const { return m_uForwarded.load(); }

private:
    // One thread both receives and sends: it sleeps until a datagram arrives or the oldest queued
    // one is due. Due times never decrease along the queue, so looking at the front is enough.
    void run()
    {
        // The fixed seed gives the same series of delays on every run.
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> delayUs(20000, 40000);
        struct Pending {
            Clock::time_point due;
            std::vector<uint8_t> bytes;
        };
        std::deque<Pending> queue;
        Clock::time_point lastDue = Clock::now();
        std::vector<uint8_t> buffer(65536);
        while (!m_bStop) {
            // The 20 ms ceiling bounds how long a stop request goes unnoticed. The floor of 0
            // matters when the front is overdue, because a negative timeout would make poll wait
            // without end.
            int waitMs = 20;
            if (!queue.empty())
                waitMs = int(std::clamp<int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - Clock::now()).count(), 0,
                    20));
            pollfd p{m_in, POLLIN, 0};
            if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
                const ssize_t n = ::recv(m_in, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    // Taking the later of the two times keeps the order. A datagram arriving at 0
                    // ms with a delay of 38 is due at 38; the next, arriving at 5 ms with a delay
                    // of 21, would be due at 26 and is held until 38 too.
                    const Clock::time_point due =
                        std::max(lastDue, Clock::now() + std::chrono::microseconds(delayUs(random)));
                    lastDue = due;
                    queue.push_back({due, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
                }
            }
            while (!queue.empty() && queue.front().due <= Clock::now()) {
                ::sendto(m_out, queue.front().bytes.data(), queue.front().bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
                queue.pop_front();
                ++m_uForwarded;
            }
        }
    }

    int m_in = -1, m_out = -1;
    sockaddr_in m_to{};
    bool m_bOK = false;
    std::atomic<bool> m_bStop{false};
    // Written by the relay thread and read by the test while that thread still runs, hence atomic.
    std::atomic<uint64_t> m_uForwarded{0};
    std::thread m_thread;
};

// Mapped presentation time and reception time of one access unit, both in seconds; the test
// multiplies differences by 1000 for milliseconds.
struct Unit {
    double pts, recv;
};

// First occurrence of each video access unit by checksum.
std::map<std::string, Unit> readUnits(const std::string& path)
{
    std::map<std::string, Unit> units;
    std::ifstream in(path);
    // Takes lines that begin with "0 pts=" and carry a checksum of eight lower-case hex digits;
    // other output is skipped. A file that can't be opened gives an empty map.
    const std::regex line(R"(^0 pts=([0-9.]+) recv=([0-9.]+) .* crc=([0-9a-f]{8}))");
    std::smatch m;
    for (std::string text; std::getline(in, text);)
        if (std::regex_search(text, m, line))
            units.emplace(m[3].str(), Unit{std::stod(m[1].str()), std::stod(m[2].str())});
    return units;
}

// Polls ten times a second and gives false at the deadline, leaving the process running for the
// caller to deal with.
bool waitExit(qovtest::ChildProcess& p, int seconds)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!p.exited()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Binding to port 0 lets the kernel choose; getsockname then reads the choice back into the same
// structure. The socket is closed before returning so that the players and the relay can bind the
// number themselves.
int freeUDPPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The last 1500 bytes of a log, for failure messages; a missing file gives an empty string.
std::string tailOf(const std::string& path)
{
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
}

// The order of the steps counts: the master's port must be known before the second player's
// command is built, the veth pair needs that player's namespace, the relay needs the pair, and the
// sender starts when everything listens.
TEST(ClockSyncSlowTest, twoPlayersBehindDifferentDelaysMapOneAccessUnitToOneTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a network namespace and a veth pair";
    const int id = int(::getpid() % 200) + 20;
    const std::string dir = ::testing::TempDir() + "/clock-sync-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string group = "239.255.77." + std::to_string(id);
    const int port = freeUDPPort();
    const std::string near = "qovcs" + std::to_string(id) + "a", far = "qovcs" + std::to_string(id) + "b";
    const std::string net = "10.213." + std::to_string(id) + ".";
    const std::string dump = QOV_MEDIA_DUMP;
    const std::string uri = "udp://" + group + ":" + std::to_string(port);

    qovtest::ChildProcess master;
    // The shell's exec replaces it with the player, so the child process watched here is
    // media_dump itself. Shared-variable port 0 leaves the choice of port to the player, which
    // reports it through the port file.
    master.start({"sh", "-c",
                  "exec " + dump + " " + uri + " --net-iface lo --sync-var clock --screen-id a --sharedvar-port 0" +
                      " --port-file " + dir + "/a.port --duration 24 >" + dir + "/a.out 2>" + dir + "/a.err"},
                 dir + "/a.sh.log");
    const int varPort = master.waitForPortFile(dir + "/a.port", 60);
    ASSERT_GT(varPort, 0) << tailOf(dir + "/a.err");

    // The second player waits in its namespace for its end of the pair, then starts.
    qovtest::ChildProcess slave;
    // unshare, the shell and the player follow one another by exec in the same process, so
    // slave.pid() names the owner of the new namespace throughout.
    slave.start({"unshare", "-n", "sh", "-c",
                 "until ip link show " + far + " >/dev/null 2>&1; do sleep 0.05; done; ip link set lo up; " +
                     "ip addr add " + net + "2/24 dev " + far + " && ip link set " + far + " up && exec " + dump +
                     " " + uri + " --net-iface " + far + " --sync-var clock@" + net + "1:" +
                     std::to_string(varPort) + " --screen-id b --duration 20 >" + dir + "/b.out 2>" + dir + "/b.err"},
                dir + "/b.sh.log");
    // The pair's far end goes to the namespace the process is in: wait until it has its own.
    auto netns = [](const std::string& pid) {
        std::error_code ec;
        // The link text identifies the namespace, so two processes share one when the texts are
        // equal. With the error code a vanished process gives an empty string instead of an
        // exception.
        return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ec).string();
    };
    const std::string ours = netns("self");
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (netns(std::to_string(slave.pid())) == ours && Clock::now() < until && !slave.exited())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(netns(std::to_string(slave.pid())), ours) << "the second player has no namespace of its own";
    // The near end gets address .1, which is both where the second player looks for the clock
    // variable and the relay's outgoing interface.
    const std::string link = "ip link add " + near + " type veth peer name " + far + " netns " +
                             std::to_string(slave.pid()) + " && ip addr add " + net + "1/24 dev " + near +
                             " && ip link set " + near + " up";
    ASSERT_EQ(std::system(link.c_str()), 0);
    // Deleting one end of a veth pair removes the other as well. Being a local object, it cleans
    // up after a failed ASSERT too, and as it is declared before the relay it is destroyed after
    // the relay's thread has stopped.
    struct LinkGone {
        std::string name;
        ~LinkGone() { std::system(("ip link del " + name + " 2>/dev/null").c_str()); }
    } linkGone{near};
    // The veth end needs a moment to come up (carrier) before the relay can send through it.
    std::system(("for i in $(seq 50); do ip -o link show " + near +
                 " | grep -q LOWER_UP && break; sleep 0.1; done").c_str());
    DelayRelay relay(group, port, net + "1");
    ASSERT_TRUE(relay.ok());

    qovtest::ChildProcess sender;
    sender.start({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25",
                  "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-t", "30", "-f", "mpegts",
                  uri + "?localaddr=127.0.0.1&ttl=0"},
                 dir + "/ffmpeg.log");

    ASSERT_TRUE(waitExit(slave, 120)) << tailOf(dir + "/b.err");
    ASSERT_TRUE(waitExit(master, 60)) << tailOf(dir + "/a.err");
    sender.stop();
    EXPECT_GT(relay.forwarded(), 100u);

    const auto a = readUnits(dir + "/a.out"), b = readUnits(dir + "/b.out");
    ASSERT_FALSE(b.empty()) << tailOf(dir + "/b.err");
    // Starts above any real reception time, so the first unit replaces it.
    double firstB = 1e300;
    for (const auto& [crc, u] : b)
        firstB = std::min(firstB, u.recv);
    std::vector<double> mapped, received;
    for (const auto& [crc, u] : b) {
        const auto it = a.find(crc);
        // The first ten seconds are left out to let the clocks settle. At 25 pictures a second,
        // the rest of a 20 s run leaves some 250 units, well over the 50 asked for below.
        if (it == a.end() || u.recv < firstB + 10)
            continue;
        // The mapped difference counts in either direction, while the reception difference keeps
        // its sign, positive when the second player is later.
        mapped.push_back(std::fabs(u.pts - it->second.pts) * 1000);
        received.push_back((u.recv - it->second.recv) * 1000);
    }
    // This must stay an ASSERT: the median and the maximum below read elements that empty vectors
    // don't have.
    ASSERT_GE(mapped.size(), 50u) << "access units in both outputs after 10 s";
    std::sort(received.begin(), received.end());
    const double medianDelay = received[received.size() / 2];
    const double worst = *std::max_element(mapped.begin(), mapped.end());
    std::printf("%zu access units: mapped times at most %.3f ms apart, received %.1f ms later (median)\n",
                mapped.size(), worst, medianDelay);
    // The relay's delay is there in what the second player received...
    EXPECT_GT(medianDelay, 15.0);
    // The bounds enclose the relay's 20 to 40 ms with room for scheduling on a busy machine.
    EXPECT_LT(medianDelay, 60.0);
    // ...and gone from what both mapped.
    EXPECT_LE(worst, 1.0) << "ms; reception " << medianDelay << " ms later";
    // After a failure the outputs and logs stay for inspection.
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

} // namespace
