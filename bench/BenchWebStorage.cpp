// The web stores' faces to other processes, beside what a user would otherwise pick:
//  - SocketSetGet: one SET and one GET of a key (100 keys in turn, all present) through the
//    storage socket on the origin's SQLite store, beside the sqlite3 program running the same
//    INSERT OR REPLACE and SELECT on a file of the same schema (WAL, synchronous NORMAL, each
//    statement its own transaction), fed as one script so that its start-up is not counted:
//    x_sqlite3 = the program's time per pair / ours.
//  - DBusSet: WebStorage1 Set calls on the local store over a private bus, beside a bare GDBus
//    call of an empty method exported by the same connection: x_empty = empty call / Set (1:
//    Set costs no more than the round trip).
//  - SlaveFeed: one timestamp fed to a slave's shared loop (ns), beside the plain loop the
//    master runs (x_tspll = plain loop / slave feed).
//  - EventStored: one event on a local name through the shared-variable server, which writes it
//    to the origin's SQLite store under its name (one transaction an event), beside the same
//    event on a server without a store (x_nostore = without / with: what the write costs).
// Peers that are missing skip their rows.
#include "RunProgram.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/smil/TSPLL.h"
#include "device/svglib/streaming/SharedPLL.h"
#include "device/svglib/streaming/SharedPLLVariable.h"
#include "device/svglib/webstorage/SQLite3WebStore.h"
#include "device/svglib/webstorage/SVGDBusAPI.h"
#include "device/svglib/webstorage/WebStorageServer.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kKeys = 100;
const URI::Origin kOrigin("https", "example.org", 443);
const URI::Origin kBusOrigin("https", "bus.example.org", 443);

std::map<std::string, double> g_peerNs; // row name -> the peer's ns per operation

double nsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// The peer's time per operation, or for our row the ratio counter against it.
void report(benchmark::State& state, const std::string& row, bool peer, double ns, const char* counter)
{
    const double perOp = ns / static_cast<double>(state.iterations());
    if (peer)
        g_peerNs[row] = perOp;
    else if (g_peerNs.count(row) && perOp > 0)
        state.counters[counter] = g_peerNs[row] / perOp;
}

// A scratch initial directory for the whole run; the stores' files go to its "webstorage" folder.
const std::string& scratch()
{
    // Left allocated: the removal at exit runs after the statics are gone.
    static const std::string* const dir = [] {
        (void)qovlog::configureBasic(true, true); // as on a player: no debug lines
        std::string t = (std::filesystem::temp_directory_path() / "bench-webstorage-XXXXXX").string();
        if (!mkdtemp(t.data()))
            t.clear();
        qovInitPaths("telvora", t);
        auto* kept = new std::string(t);
        std::atexit([] {
            std::error_code ec;
            if (!dir->empty())
                std::filesystem::remove_all(*dir, ec);
        });
        return kept;
    }();
    return *dir;
}

std::string keyOf(int i)
{
    return "key" + std::to_string(i % kKeys);
}

// ---- the storage socket ----------------------------------------------------------------------

bool sendAll(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Reads one reply of `fields` NUL-terminated fields; false when the server closed first.
bool readReply(int fd, std::string& pending, size_t fields)
{
    char buf[4096];
    for (;;) {
        size_t nuls = 0, end = 0;
        for (size_t i = 0; i < pending.size() && nuls < fields; ++i)
            if (pending[i] == 0)
                ++nuls, end = i + 1;
        if (nuls == fields) {
            pending.erase(0, end);
            return true;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

void SocketSetGet(benchmark::State& state)
{
    const std::string dir = scratch() + "/socket";
    std::filesystem::create_directories(dir);
    svg::SQLite3WebStore store(kOrigin, svg::WEBSTORAGE_LOCAL, svg::WebStore::kQuota);
    for (int i = 0; i < kKeys; ++i)
        store.set(keyOf(i), "initial", std::chrono::microseconds(1));
    SharedVar::Server vars;
    svg::WebStorageServer server;
    server.setSharedVarServer(&vars);
    server.setWebStore(&store);
    const std::string path = dir + "/rpc/socket";
    server.start(path);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("the storage socket did not start");
        ::close(fd);
        server.stop();
        return;
    }
    std::string pending;
    int i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string key = keyOf(i);
        const std::string set = std::string("SET\0", 4) + key + '\0' + "value" + std::to_string(i) + '\0' + '\0';
        const std::string get = std::string("GET\0", 4) + key + '\0';
        // MODIFIED old ts, then FOUND value ts.
        if (!sendAll(fd, set) || !readReply(fd, pending, 3) || !sendAll(fd, get) || !readReply(fd, pending, 3)) {
            state.SkipWithError("the storage socket closed");
            break;
        }
        ++i;
    }
    report(state, "SocketSetGet", false, nsSince(t0), "x_sqlite3");
    ::close(fd);
    server.stop();
}

void SocketSetGetSqlite3(benchmark::State& state)
{
    if (qovbench::runOnce({"sqlite3", "-version"}) < 0) {
        state.SkipWithError("no sqlite3 program");
        return;
    }
    const std::string dir = scratch() + "/sqlite3";
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/peer.db";
    const std::string script = dir + "/pairs.sql";
    constexpr int kPairs = 4000;
    {
        std::ofstream sql(script);
        sql << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
               "CREATE TABLE IF NOT EXISTS WEBSTORAGE ( KEY TEXT PRIMARY KEY, VALUE TEXT, TIMESTAMP INTEGER "
               "DEFAULT -1 );\n";
        for (int i = 0; i < kKeys; ++i)
            sql << "INSERT OR REPLACE INTO WEBSTORAGE VALUES('" << keyOf(i) << "','initial',1);\n";
        for (int i = 0; i < kPairs; ++i)
            sql << "INSERT OR REPLACE INTO WEBSTORAGE ( KEY, VALUE, TIMESTAMP ) VALUES ( '" << keyOf(i) << "', 'value"
                << i << "', " << 1000 + i << " );\nSELECT VALUE, TIMESTAMP FROM WEBSTORAGE WHERE KEY IS '" << keyOf(i)
                << "';\n";
    }
    double ns = 0;
    int64_t pairs = 0;
    for (auto _ : state) {
        std::filesystem::remove(db);
        const double s = qovbench::runOnce({"sh", "-c", "exec sqlite3 '" + db + "' < '" + script + "'"});
        if (s < 0) {
            state.SkipWithError("sqlite3 did not run");
            return;
        }
        ns += s * 1e9;
        pairs += kPairs;
    }
    g_peerNs["SocketSetGet"] = ns / static_cast<double>(pairs);
    state.counters["ns_per_pair"] = ns / static_cast<double>(pairs);
}

// ---- D-Bus ---------------------------------------------------------------------------------------

constexpr const char* kEmptyXml = "<node><interface name='com.morvanel.bench.Empty'><method name='Nothing'/>"
                                  "</interface></node>";

// A private permissive bus, and a connection serving the WebStorage1 objects and an empty method
// on its own thread; the benchmark calls them from another connection.
class BusRig {
public:
    BusRig()
    {
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!p)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, p))
            m_address = std::string(line, strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, p))
            m_pid = std::atoi(line);
        ::pclose(p);
        if (m_address.empty())
            return;
        m_api = svg::DBusAPI::make();
        m_api->setLocalStore(&m_store);
        m_api->setSharedVarServer(&m_vars);
        m_serving = std::thread([this] { serve(); });
        while (m_ready.load() == 0)
            std::this_thread::yield();
        m_client = connect();
    }
    ~BusRig()
    {
        if (m_client) {
            g_dbus_connection_close_sync(m_client, nullptr, nullptr);
            g_object_unref(m_client);
        }
        m_stop = true;
        if (m_context)
            g_main_context_wakeup(m_context);
        if (m_serving.joinable())
            m_serving.join();
        if (m_api)
            m_api->setSharedVarServer(nullptr);
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

    bool ok() const { return m_client && m_ready.load() == 1; }
    GDBusConnection* client() const { return m_client; }
    const std::string& server() const { return m_name; }

private:
    GDBusConnection* connect() const
    {
        return g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    void serve()
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GDBusConnection* c = connect();
        GDBusObjectManagerServer* objects = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kEmptyXml, nullptr);
        guint registration = 0;
        if (c && info) {
            DBusAPI::exportAll(c, &objects, {m_api.get()});
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(c, "/com/morvanel/bench/Empty", info->interfaces[0],
                                                             &vtable, nullptr, nullptr, nullptr);
            m_name = g_dbus_connection_get_unique_name(c);
        }
        m_ready = registration ? 1 : -1;
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        if (registration)
            g_dbus_connection_unregister_object(c, registration);
        if (objects)
            g_object_unref(objects);
        if (info)
            g_dbus_node_info_unref(info);
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    }

    std::string m_address;
    int m_pid = 0;
    SharedVar::Server m_vars;
    svg::SQLite3WebStore m_store{kBusOrigin, svg::WEBSTORAGE_LOCAL, svg::WebStore::kQuota};
    std::unique_ptr<svg::DBusAPI> m_api;
    std::thread m_serving;
    std::atomic<int> m_ready{0};
    std::atomic<bool> m_stop{false};
    GMainContext* m_context = nullptr;
    GDBusConnection* m_client = nullptr;
    std::string m_name;
};

BusRig& bus()
{
    (void)scratch(); // the local store's file goes to the scratch folder
    static BusRig rig;
    return rig;
}

void DBusEmpty(benchmark::State& state)
{
    BusRig& rig = bus();
    if (!rig.ok()) {
        state.SkipWithError("no private bus (dbus-daemon)");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GVariant* r = g_dbus_connection_call_sync(rig.client(), rig.server().c_str(), "/com/morvanel/bench/Empty",
                                                  "com.morvanel.bench.Empty", "Nothing", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!r) {
            state.SkipWithError("the empty call failed");
            return;
        }
        g_variant_unref(r);
    }
    report(state, "DBusSet", true, nsSince(t0), "");
}

void DBusSet(benchmark::State& state)
{
    BusRig& rig = bus();
    if (!rig.ok()) {
        state.SkipWithError("no private bus (dbus-daemon)");
        return;
    }
    int i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string key = keyOf(i), value = "value" + std::to_string(i);
        GVariant* r = g_dbus_connection_call_sync(
            rig.client(), rig.server().c_str(), "/com/morvanel/QovPlayer/LocalStorage",
            "com.morvanel.QovPlayer.WebStorage1.WebStorage", "Set",
            g_variant_new("(ssx)", key.c_str(), value.c_str(), static_cast<gint64>(1000 + i)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!r) {
            state.SkipWithError("Set failed");
            return;
        }
        g_variant_unref(r);
        ++i;
    }
    report(state, "DBusSet", false, nsSince(t0), "x_empty");
}

// ---- the shared loop -----------------------------------------------------------------------------

constexpr int64_t kS = 1000000000;
constexpr int64_t kClock = 1766000000LL * kS;

void SlaveFeedPlainLoop(benchmark::State& state)
{
    svg::TSPLL loop("video", svg::ticks(kS), 0.1, svg::ticks(10 * kS), svg::ticks(0), 200, svg::ticks(kS));
    const qovlog::LoggerPtr none;
    int64_t i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        loop.feedBack(svg::ticks(kS + i * 20000000), svg::ticks(kClock + i * 20000000), none);
        ++i;
    }
    report(state, "SlaveFeed", true, nsSince(t0), "");
}

void SlaveFeed(benchmark::State& state)
{
    (void)scratch();
    SharedVar::Server server;
    svg::RenderLock lockA, lockB;
    svg::TopLevel a(&lockA), b(&lockB);
    for (auto [root, id] : {std::pair{&a, "screen-a"}, std::pair{&b, "screen-b"}}) {
        root->setScreenId(id);
        root->setWallClock(svg::UTCClockValue(kClock), svg::UTCClockValue(kClock));
        root->setSharedVariables(&server, nullptr);
    }
    svg::SharedPLLVariable varA(&a, "sync"), varB(&b, "sync");
    auto make = [](svg::SharedPLLVariable& v) {
        return std::make_unique<svg::SharedPLL>(v, "video", int64_t(1) << 33, 90000, svg::ticks(kS), 0.1,
                                                svg::ticks(10 * kS), svg::ticks(0), 200, svg::ticks(kS));
    };
    auto master = make(varA);
    auto slave = make(varB);
    master->feedBack(svg::ticks(kS), svg::ticks(kClock), {});
    master->feedBack(svg::ticks(kS + 1), svg::ticks(kClock), {});
    slave->feedBack(svg::ticks(kS), svg::ticks(kClock), {});
    if (varB.mode() != svg::SharedPLLVariable::MODE_SLAVE) {
        state.SkipWithError("the second player did not become slave");
        return;
    }
    const qovlog::LoggerPtr none;
    int64_t i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        slave->feedBack(svg::ticks(kS + i * 20000000), svg::ticks(kClock + i * 20000000), none);
        ++i;
    }
    report(state, "SlaveFeed", false, nsSince(t0), "x_tspll");
}

// ---- events written to the store ------------------------------------------------------------

// The shared-variable Store over an origin's SQLite store, as the runtime root hands it on.
class SQLiteVarStore : public SharedVar::Store {
public:
    explicit SQLiteVarStore(svg::SQLite3WebStore& store) : m_store(store) {}
    bool getItem(const std::string& key, std::string& value, std::chrono::microseconds& ts) override
    {
        return m_store.get(key, value, ts);
    }
    bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds ts) override
    {
        return m_store.set(key, value, ts);
    }
    bool compareAndSetItem(const std::string&, const std::string&, const std::string&, std::chrono::microseconds,
                           std::string&, std::chrono::microseconds&) override
    {
        return false;
    }

private:
    svg::SQLite3WebStore& m_store;
};

void events(benchmark::State& state, SharedVar::Server& server)
{
    const SharedVar::URI move = SharedVar::URI::local("pointermove");
    int64_t i = 0;
    for (auto _ : state) {
        server.update(nullptr, nullptr, SharedVar::Event, 1000 + i, move, "x=" + std::to_string(i % 640) + " y=120",
                      false);
        ++i;
    }
}

void EventNoStore(benchmark::State& state)
{
    SharedVar::Server server;
    const auto t0 = std::chrono::steady_clock::now();
    events(state, server);
    report(state, "EventStored", true, nsSince(t0), "");
}

void EventStored(benchmark::State& state)
{
    const std::string dir = scratch() + "/events";
    std::filesystem::create_directories(dir);
    svg::SQLite3WebStore sqlite(URI::Origin("https", "events.example.org", 443), svg::WEBSTORAGE_LOCAL,
                                svg::WebStore::kQuota);
    SQLiteVarStore store(sqlite);
    SharedVar::Server server;
    server.setStore(&store);
    const auto t0 = std::chrono::steady_clock::now();
    events(state, server);
    report(state, "EventStored", false, nsSince(t0), "x_nostore");
    server.setStore(nullptr);
}

} // namespace

// Each peer runs before the row it is compared with.
BENCHMARK(SocketSetGetSqlite3)->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(SocketSetGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(DBusEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(DBusSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(SlaveFeedPlainLoop);
BENCHMARK(SlaveFeed);
BENCHMARK(EventNoStore);
BENCHMARK(EventStored)->Unit(benchmark::kMicrosecond);
