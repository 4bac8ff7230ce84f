#include "device/svglib/webstorage/WebStorageServer.h"

#include "WebStoreTestSupport.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/webstorage/StlWebStore.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using us = std::chrono::microseconds;
using Fields = std::vector<std::string>;

namespace {

const URI::Origin kOrigin("https", "example.org", 443);

int64_t nowUs()
{
    return std::chrono::duration_cast<us>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string request(const Fields& fields)
{
    std::string bytes;
    for (const std::string& f : fields)
        bytes += f + '\0';
    return bytes;
}

Fields split(const std::string& reply)
{
    Fields out;
    size_t start = 0;
    for (size_t i = 0; i < reply.size(); ++i)
        if (reply[i] == 0) {
            out.push_back(reply.substr(start, i - start));
            start = i + 1;
        }
    if (start < reply.size())
        out.push_back(reply.substr(start) + "<no NUL>");
    return out;
}

// A subscriber of the shared variables that keeps the announcements it receives.
struct Announcements : SharedVar::Client {
    using Client::Client;
    ~Announcements() override { unsubscribeAll(); }
    bool push(SharedVar::UpdateType type, int64_t ts, const SharedVar::URI& uri, const std::string& value) override
    {
        got.push_back(uri.name + "=" + value);
        stamps.push_back(ts);
        return Client::push(type, ts, uri, value);
    }
    Fields got;
    std::vector<int64_t> stamps;
};

class WebStorageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.path() + "/s";
        server.setSharedVarServer(&vars);
        server.setWebStore(&store);
        server.start(path);
        ASSERT_EQ(access(path.c_str(), F_OK), 0) << "no socket";
        for (const char* k : {"k", "gone"})
            subscriber.subscribe(SharedVar::URI::local(k));
    }
    void TearDown() override { server.stop(); }

    // What the socat program gets back for these bytes (run as `prefix`, e.g. another user).
    Fields ask(const std::string& bytes, const std::string& prefix = std::string())
    {
        const std::string in = dir.path() + "/in";
        std::ofstream(in, std::ios::binary) << bytes;
        return split(wstest::run(prefix + "socat -t 30 - UNIX-CONNECT:" + path + " < " + in));
    }

    wstest::ScratchInitialDir dir;
    std::string path;
    SharedVar::Server vars;
    Announcements subscriber{&vars};
    svg::StlWebStore store{kOrigin, svg::WEBSTORAGE_LOCAL, svg::WebStore::kQuota};
    svg::WebStorageServer server;
};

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

// Reads until `fields` NUL-terminated fields arrived or the peer closed.
Fields readFields(int fd, size_t fields)
{
    std::string got;
    char buf[4096];
    while (static_cast<size_t>(std::count(got.begin(), got.end(), '\0')) < fields) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return split(got);
}

} // namespace

TEST_F(WebStorageServerTest, theCommandsAnswerAsTheTableSays)
{
    struct Case {
        Fields request;
        Fields reply;
    };
    store.set("k", "v0", us(100));
    const Case cases[] = {
        {{"GET", "absent"}, {"NOT FOUND"}},
        {{"GET", "k"}, {"FOUND", "v0", "100"}},
        {{"SET", "k", "v0", "200"}, {"MODIFIED", "v0", "100"}}, // its own value again: still modified
        {{"SET", "new", "n", "300"}, {"CREATED"}},
        {{"CREATE", "new", "other", "400"}, {"EXISTED", "n", "300"}},
        {{"CREATE", "fresh", "f", "500"}, {"CREATED"}},
        {{"CMPXCHG", "absent", "", "x", "600"}, {"NOT SET"}},
        {{"CMPXCHG", "k", "V0", "x", "700"}, {"DIFFERED", "v0", "200"}},
        {{"CMPXCHG", "k", "v0", "x", "800"}, {"EXCHANGED", "v0", "200"}},
        {{"REMOVE", "absent", ""}, {"MISSING"}},
        {{"REMOVE", "fresh", "900"}, {"REMOVED", "f", "500"}},
        {{"LIST"}, {"LISTED", "2", "k", "new"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(request(c.request)), c.reply) << c.request[0] << " " << c.request[1];
    std::string v;
    us ts{0};
    ASSERT_TRUE(store.get("k", v, ts));
    EXPECT_EQ(v, "x");
    EXPECT_EQ(ts, us(800));
    // Every accepted change of a subscribed key is announced; a refused or missing one is not.
    EXPECT_EQ(subscriber.got, (Fields{"k=v0", "k=x"}));
}

TEST_F(WebStorageServerTest, timestampFieldsAreRelativeToTheServersClock)
{
    struct Case {
        const char* field;
        int64_t offset;  // from now; or
        int64_t absolute; // when not 0
    };
    const Case cases[] = {{"", 0, 0},           {"+5000000", 5000000, 0}, {"-7000000", -7000000, 0},
                          {"123", 0, 123},      {"junk", 0, 0},           {"+", 0, 0}};
    for (const Case& c : cases) {
        store.remove("t");
        const int64_t before = nowUs();
        ASSERT_EQ(ask(request({"SET", "t", "v", c.field})), Fields{"CREATED"});
        const int64_t after = nowUs();
        std::string v;
        us ts{0};
        ASSERT_TRUE(store.get("t", v, ts));
        if (c.absolute) {
            EXPECT_EQ(ts.count(), c.absolute) << c.field;
        } else {
            EXPECT_GE(ts.count(), before + c.offset) << c.field;
            EXPECT_LE(ts.count(), after + c.offset) << c.field;
        }
    }
}

TEST_F(WebStorageServerTest, withoutAStoreNothingIsFoundOrWritten)
{
    server.setWebStore(nullptr);
    EXPECT_EQ(ask(request({"GET", "k"}) + request({"LIST"}) + request({"SET", "k", "v", ""}) +
                  request({"CREATE", "k", "v", ""}) + request({"CMPXCHG", "k", "", "v", ""}) +
                  request({"REMOVE", "k", ""})),
              (Fields{"NOT FOUND", "LISTED", "0", "NOT SET", "NOT CREATED", "NOT SET", "MISSING"}));
    EXPECT_TRUE(subscriber.got.empty());
}

TEST_F(WebStorageServerTest, aRequestCutShortOrUnknownEndsTheConnectionWithoutRunning)
{
    struct Case {
        std::string bytes;
        Fields reply;
    };
    const Case cases[] = {
        {request({"GET", "k"}) + std::string("SET\0k\0v", 7), {"NOT FOUND"}}, // the SET lacks its last field
        {std::string("SET\0k\0v\0", 8), {}},                                   // ends before the timestamp
        {std::string("SET", 3), {}},
        {request({"BOGUS", "k"}) + request({"GET", "k"}), {}},
        {request({"LIST"}) + request({"BOGUS"}) + request({"SET", "k", "v", ""}), {"LISTED", "0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.bytes), c.reply);
    EXPECT_EQ(store.length(), 0);
    EXPECT_TRUE(subscriber.got.empty());
}

TEST_F(WebStorageServerTest, aFieldPastEightMebibytesIsRefusedAndTheServerGoesOn)
{
    EXPECT_EQ(ask(request({"SET", "k", std::string(9 << 20, 'x'), ""})), Fields{});
    EXPECT_EQ(store.length(), 0);
    EXPECT_EQ(ask(request({"SET", "k", std::string(1 << 20, 'y'), ""})), Fields{"CREATED"});
}

TEST_F(WebStorageServerTest, aSecondClientIsServedOnceTheFirstHasGone)
{
    const int first = connectTo(path);
    ASSERT_GE(first, 0);
    const std::string get = request({"GET", "k"});
    ASSERT_EQ(write(first, get.data(), get.size()), ssize_t(get.size()));
    ASSERT_EQ(readFields(first, 1), Fields{"NOT FOUND"});

    const int second = connectTo(path); // waits in the listen queue
    ASSERT_GE(second, 0);
    const std::string set = request({"SET", "k", "second", ""});
    ASSERT_EQ(write(second, set.data(), set.size()), ssize_t(set.size()));
    ASSERT_EQ(write(first, get.data(), get.size()), ssize_t(get.size()));
    // The server is still in the first connection: the second's SET has not run.
    EXPECT_EQ(readFields(first, 1), Fields{"NOT FOUND"});
    char c;
    EXPECT_EQ(recv(second, &c, 1, MSG_DONTWAIT), -1);
    close(first);
    EXPECT_EQ(readFields(second, 1), Fields{"CREATED"});
    close(second);
}

TEST_F(WebStorageServerTest, anIdleClientIsDroppedAfterTenSeconds)
{
    const int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0) << "closed without a reply";
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 9.5);
    close(fd);
    EXPECT_EQ(ask(request({"LIST"})), (Fields{"LISTED", "0"})) << "the next client is served";
}

TEST_F(WebStorageServerTest, theSocketIsTheGroupsAndOtherUsersAreRefused)
{
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    // Past the file mode (a folder opened too widely), the peer check still stands.
    chmod(path.c_str(), 0666);
    chmod(dir.path().c_str(), 0755);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string member = "setpriv --reuid=65534 --regid=65534 --groups=100 ";
    EXPECT_EQ(ask(request({"LIST"}), nobody), Fields{});
    EXPECT_EQ(ask(request({"LIST"}), member), Fields{}) << "group 100 is not the allowed group yet";
    server.stop();
    server.setAllowedGroup(100);
    server.start(path);
    chmod(path.c_str(), 0666);
    EXPECT_EQ(ask(request({"LIST"}), member), (Fields{"LISTED", "0"}));
    EXPECT_EQ(ask(request({"LIST"}), nobody), Fields{});
    EXPECT_EQ(ask(request({"LIST"})), (Fields{"LISTED", "0"})) << "root";
}

TEST(WebStorageServerStartTest, aPathWhoseFolderDoesNotExistLeavesTheServerIdle)
{
    wstest::ScratchInitialDir dir;
    const std::string folder = dir.path() + "/rpc", path = folder + "/socket";
    svg::WebStorageServer server;
    {
        LogCapture log("qov.webstorageserver");
        server.start(path);
        bool logged = false;
        for (const std::string& line : log.lines())
            logged = logged || (line.find("WebStorage server could not start: ") != std::string::npos &&
                                line.find("Could not bind unix socket to " + path) != std::string::npos);
        EXPECT_TRUE(logged) << "the bind error, with the path";
    }
    struct stat st{};
    EXPECT_NE(stat(folder.c_str(), &st), 0) << "the folder is the appliance start-up's to make";
    EXPECT_LT(connectTo(path), 0);
    server.stop(); // idle: nothing to do
    // Once the folder is there, the same server starts on it, and a second start does nothing.
    ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
    server.start(path);
    const int fd = connectTo(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    server.start(folder + "/other");
    EXPECT_NE(access((folder + "/other").c_str(), F_OK), 0);
    server.stop();
}
