// Nothing acknowledged is lost: a node serving an origin's local store on the storage socket and
// over D-Bus (WebStorage1 on a private bus) is killed with SIGKILL at random moments while a
// client writes through each; after each restart every key the socket answered "CREATED" or
// "MODIFIED" for, and every key a `Set` call answered, reads back and the database passes its
// check.
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "device/telvora/tests/PrivateBus.h"

#include <gio/gio.h>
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

// A connection of the test's own to the private bus, calling the node's WebStorage1 Set.
class BusWriter {
public:
    explicit BusWriter(const std::string& address)
    {
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~BusWriter()
    {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    BusWriter(const BusWriter&) = delete;
    BusWriter& operator=(const BusWriter&) = delete;

    bool ok() const { return m_connection != nullptr; }
    // The player's name has an owner (the node exported its objects before asking for it).
    bool named() const
    {
        GVariant* r = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "com.morvanel.telvora"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has;
    }
    // True when the node answered the call (the value is stored); false for any error.
    bool set(const std::string& key, const std::string& value)
    {
        GVariant* r = g_dbus_connection_call_sync(
            m_connection, "com.morvanel.telvora", "/com/morvanel/QovPlayer/LocalStorage",
            "com.morvanel.QovPlayer.WebStorage1.WebStorage", "Set",
            g_variant_new("(ssx)", key.c_str(), value.c_str(), gint64{0}), G_VARIANT_TYPE("(bsx)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, nullptr);
        if (!r)
            return false;
        g_variant_unref(r);
        return true;
    }

private:
    GDBusConnection* m_connection = nullptr;
};

} // namespace

TEST(WebStorageKillSlowTest, acknowledgedWritesSurviveSIGKILL)
{
    if (!telvoratest::have("dbus-daemon"))
        GTEST_SKIP() << "needs dbus-daemon";
    telvoratest::PrivateBus bus(false, {});
    ASSERT_TRUE(bus.ok());
    // The node finds the private bus as its system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    BusWriter viaBus(bus.address());
    ASSERT_TRUE(viaBus.ok());
    svtest::TempDir dir;
    const std::string socketPath = dir.path + "/s";
    Node node(dir.path, "node",
              {"--origin", "https://example.org", "--initial-dir", dir.path, "--socket", socketPath, "--dbus"});
    std::map<std::string, std::string> acknowledged;
    std::mt19937 random(12345);
    int serial = 0, busSerial = 0;
    size_t busAcknowledged = 0;
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(waitUntil([&] {
            int fd = connectTo(socketPath);
            if (fd < 0)
                return false;
            close(fd);
            return true;
        }, 60)) << node.log();
        ASSERT_TRUE(waitUntil([&] { return viaBus.named(); }, 60)) << node.log();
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
        std::thread busWriter([&] {
            while (!stop) {
                const std::string k = "d" + std::to_string(busSerial % 200), v = "v" + std::to_string(busSerial);
                ++busSerial;
                if (!viaBus.set(k, v))
                    break; // the node is gone
                std::lock_guard<std::mutex> hold(m);
                acknowledged[k] = v;
                ++busAcknowledged;
            }
        });
        // The kill comes at a random moment once the round's writes flow: after the first `Set`
        // the bus answered (a call's round trip through the bus daemon is the machine's, longer
        // than the whole window under a sanitizer), so that each round kills a writing node.
        size_t busBefore;
        {
            std::lock_guard<std::mutex> hold(m);
            busBefore = busAcknowledged;
        }
        waitUntil([&] {
            std::lock_guard<std::mutex> hold(m);
            return busAcknowledged > busBefore;
        }, 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(random)));
        node.kill9();
        stop = true;
        writer.join();
        busWriter.join();
        close(fd);
        const std::string db = dir.path + "/webstorage/https_example.org_443.db";
        EXPECT_EQ(output("sqlite3 '" + db + "' 'PRAGMA integrity_check'"), "ok\n") << "round " << round;
        node.start();
    }
    EXPECT_GT(acknowledged.size(), 0u);
    EXPECT_GT(busAcknowledged, 0u);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
