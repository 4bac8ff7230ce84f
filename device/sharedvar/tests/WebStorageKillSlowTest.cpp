// Nothing acknowledged is lost: a node serving an origin's local store on the storage socket is
// killed with SIGKILL at random moments while a client writes; after each restart every key the
// socket answered "CREATED" or "MODIFIED" for reads back and the database passes its check.
#include "device/sharedvar/tests/SharedVarTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using svtest::Node;
using svtest::waitUntil;

namespace {

int connectTo(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request, its first reply field ("" when the connection broke).
std::string ask(int fd, const std::vector<std::string>& fields, std::string* second = nullptr)
{
    std::string req;
    for (const std::string& f : fields)
        req += f + '\0';
    if (write(fd, req.data(), req.size()) != ssize_t(req.size()))
        return "";
    std::string got;
    char c;
    size_t nuls = 0;
    const size_t want = fields[0] == "GET" ? 3 : 1;
    while (nuls < want && read(fd, &c, 1) == 1) {
        got += c;
        nuls += c == 0;
        if (nuls == 1 && fields[0] == "GET" && got == std::string("NOT FOUND", 9) + '\0')
            break;
    }
    if (nuls == 0)
        return "";
    const std::string first = got.substr(0, got.find('\0'));
    if (second && nuls >= 2) {
        const size_t a = got.find('\0') + 1;
        *second = got.substr(a, got.find('\0', a) - a);
    }
    return first;
}

std::string output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace

TEST(WebStorageKillSlowTest, acknowledgedWritesSurviveSIGKILL)
{
    svtest::TempDir dir;
    const std::string socketPath = dir.path + "/s";
    Node node(dir.path, "node", {"--origin", "https://example.org", "--initial-dir", dir.path, "--socket", socketPath});
    std::map<std::string, std::string> acknowledged;
    std::mt19937 random(12345);
    int serial = 0;
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(waitUntil([&] {
            int fd = connectTo(socketPath);
            if (fd < 0)
                return false;
            close(fd);
            return true;
        }, 60)) << node.log();
        const int fd = connectTo(socketPath);
        ASSERT_GE(fd, 0);
        // What the restart kept: every acknowledged key.
        for (const auto& [k, v] : acknowledged) {
            std::string value;
            ASSERT_EQ(ask(fd, {"GET", k}, &value), "FOUND") << "round " << round << " key " << k;
            // The acknowledged value, or a later one whose reply the kill cut off.
            ASSERT_EQ(value.rfind('v', 0), 0u) << value;
            EXPECT_GE(std::stoll(value.substr(1)), std::stoll(v.substr(1))) << k;
        }
        std::mutex m;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop) {
                const std::string k = "k" + std::to_string(serial % 200), v = "v" + std::to_string(serial);
                ++serial;
                const std::string r = ask(fd, {"SET", k, v, ""});
                if (r == "CREATED" || r == "MODIFIED") {
                    std::lock_guard<std::mutex> hold(m);
                    acknowledged[k] = v;
                } else {
                    break; // the node is gone
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(random)));
        node.kill9();
        stop = true;
        writer.join();
        close(fd);
        const std::string db = dir.path + "/webstorage/https_example.org_443.db";
        EXPECT_EQ(output("sqlite3 '" + db + "' 'PRAGMA integrity_check'"), "ok\n") << "round " << round;
        node.start();
    }
    EXPECT_GT(acknowledged.size(), 0u);
}
