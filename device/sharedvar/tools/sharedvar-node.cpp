// sharedvar-node: one shared-variable server with a JSON-file Store and the network faces, as a
// player would run it, for tests and for trying links between players from a shell.
#include "device/resac/credentials/CredentialsStore.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarCommand.h"
#include "device/sharedvar/SharedVarDBusAPI.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/streaming/SharedPLL.h"
#include "device/svglib/streaming/SharedPLLVariable.h"
#include "device/svglib/webstorage/SQLite3WebStore.h"
#include "device/svglib/webstorage/SVGDBusAPI.h"
#include "device/svglib/webstorage/StlWebStore.h"
#include "device/svglib/webstorage/WebStorageServer.h"
#include "utils/AppPaths.h"
#include "utils/JSON.h"
#include "utils/QOVError.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parses options, builds a Store (a JSON file or memory, or an origin's web store with --origin),
// hands it to a SharedVar::Server and starts that. The main thread then prints watched changes
// until a signal sets g_bStop. Standard input, the D-Bus main loop and the stream loop run on
// threads of their own, which reach the same server through clients, API objects or a pointer. The
// storage socket and D-Bus faces use the same local web store that the server's Store wraps, so a
// value is kept in one place. Shutdown joins the stream loop before the server stops and leaves by
// _exit, because the detached threads still refer to main's locals.
const char* kUsage =
    "usage: sharedvar-node [options]\n"
    "  --tcp-port N          the TCP face's port (sharedVarPort; 0: one the system picks)\n"
    "  --remote-clients      open the faces to the network (remoteClientsEnabled)\n"
    "  --default-server S    the server of bare names (sharedVarDefaultServer)\n"
    "  --credentials FILE    credentials file: the entry for coaps+tcp://localhost/ is this node's\n"
    "                        key (sharedVarPSK) and identity, the other psk entries are link keys\n"
    "  --coaps-port N        the secure CoAP port (DTLS and TLS; 0: one the system picks; 5684)\n"
    "  --coap-port N         the plain CoAP port (0: one the system picks; 5683)\n"
    "  --coap-udp, --coap-tcp  open the plain CoAP faces too\n"
    "  --no-tcp-links        name@server references use QOVCoAP only\n"
    "  --store FILE          keep local values in this JSON file (default: in memory)\n"
    "  --watch NAME          print \"name ts value\" for every change (repeatable)\n"
    "  --set NAME=VALUE      set a variable once started (repeatable)\n"
    "  --port-file FILE      write the bound ports (tcp, coap udp, dtls, tcp, tls; one a line)\n"
    "  --origin URL          keep local values in that origin's web store (a SQLite file under\n"
    "                        --initial-dir, default the working directory), as a player does\n"
    "  --initial-dir DIR     the folder whose \"webstorage\" holds the stores\n"
    "  --socket PATH         serve the origin's local store on this storage socket\n"
    "  --dbus                serve WebStorage1 and SharedVar1 on the system bus (own com.morvanel.telvora)\n"
    "  --pll NAME            feed a stream loop locked through this shared variable (25 frames/s) and\n"
    "                        print \"mode M\" on changes and \"map TS T\" each second\n"
    "  --screen-id ID        this node's screen identifier (the PLL owner name)\n"
    "  --clock-offset S      this node's wall clock runs S seconds ahead\n"
    "  --pts-offset N        the synthetic stream timestamps start at N 90 kHz ticks\n"
    "Standard input takes command lines of the TCP text protocol, on any name:\n"
    "  UPDATE \"x@host:port\" \"value\"   EVENT \"x\" \"text\"   CMPUPDATE \"x\" \"old\" \"new\"\n"
    "  SUBSCRIBE \"name\"   UNSUBSCRIBE \"name\"\n";

// Written by the signal handler and polled by the main loop; atomic because the signal may arrive
// on another thread.
std::atomic<bool> g_bStop{false};

// Does nothing but set the flag, since little else is allowed in a signal handler. It can't notify
// Wake's condition, so the main loop notices the flag when its timed wait ends.
void onSignal(int)
{
    g_bStop = true;
}

// A file that can't be opened gives an empty string, the same as an empty file; the caller gets no
// separate error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void jsonString(std::string& out, const std::string& text)
{
    out.push_back('"');
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// A Store in one JSON file: {"name": {"value": "...", "ts": "123"}, ...}, rewritten whole by
// rename on every change. Any thread; its own lock.
class JSONFileStore : public SharedVar::Store {
public:
    // Without a path the values live in memory only.
    explicit JSONFileStore(std::string path) : m_strPath(std::move(path))
    {
        if (m_strPath.empty())
            return;
        // If parsing gives no tree the store starts empty instead of failing. No lock is taken, as
        // no other thread can hold the object during construction.
        JSON::Ptr root = JSON::parse(readFile(m_strPath));
        if (!root)
            return;
        for (const auto& [name, entry] : root->each()) {
            const JSON* v = entry->get("value");
            const JSON* t = entry->get("ts");
            // An entry lacking either field is skipped. The timestamp is kept as a decimal string
            // in the file, so "123" loads as 123 microseconds.
            if (v && t)
                m_map[name] = {v->toString(), strtoll(t->toString().c_str(), nullptr, 10)};
        }
    }

    bool getItem(const std::string& key, std::string& value, std::chrono::microseconds& ts) override
    {
        // On a miss the function returns false and leaves both output parameters as the caller set
        // them.
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        value = it->second.first;
        ts = std::chrono::microseconds(it->second.second);
        return true;
    }

    bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds ts) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_map[key] = {value, ts.count()};
        return save();
    }

    bool compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value,
                           std::chrono::microseconds ts, std::string& current,
                           std::chrono::microseconds& currentTs) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Preset for every outcome: unless a stored value differs from the expected one, the
        // caller sees an empty current value and a timestamp of -1.
        current.clear();
        currentTs = std::chrono::microseconds(-1);
        auto it = m_map.find(key);
        // A missing name compares equal to an empty expected value. With no entry for "x",
        // expecting "" creates it while expecting "1" is refused; with "x" holding "2", expecting
        // "1" is refused and "2" is returned in current.
        if ((it != m_map.end() && it->second.first != expected) || (it == m_map.end() && !expected.empty())) {
            if (it != m_map.end()) {
                current = it->second.first;
                currentTs = std::chrono::microseconds(it->second.second);
            }
            return false;
        }
        // The comparison and this write happen under one hold of m_lock, so no other setter can
        // change the value in between.
        m_map[key] = {value, ts.count()};
        return save();
    }

private:
    // The caller must already hold m_lock: the mutex is not recursive, so locking it here would
    // deadlock. Every call writes the whole map, which makes the cost of one change grow with the
    // number of names. One name "a" gives {"a":{"value":"1","ts":"5"}} and a newline.
    bool save()
    {
        // A memory-only store has nothing to write, which counts as success.
        if (m_strPath.empty())
            return true;
        std::string text = "{";
        bool first = true;
        for (const auto& [name, entry] : m_map) {
            if (!first)
                text += ",";
            first = false;
            jsonString(text, name);
            text += ":{\"value\":";
            jsonString(text, entry.first);
            text += ",\"ts\":\"" + std::to_string(entry.second) + "\"}";
        }
        text += "}\n";
        // The temporary file sits beside the target because rename only works within one file
        // system.
        std::string tmp = m_strPath + ".tmp";
        {
            // The inner block closes the stream, which writes out its buffer, before the rename
            // makes the file visible under its real name.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out)
                return false;
        }
        // The rename replaces the old file in one step, so someone opening the path meets the old
        // text or the new one, not a mixture.
        return rename(tmp.c_str(), m_strPath.c_str()) == 0;
    }

    std::mutex m_lock; // guards m_map and the file
    std::string m_strPath;
    // Name to value and timestamp in microseconds. The map is ordered, so the file lists names in
    // sorted order.
    std::map<std::string, std::pair<std::string, int64_t>> m_map;
};

// Wakes the printing thread when the watching client has something queued.
class Wake : public SharedVar::UpdateNotify {
public:
    // Setting the flag under the lock keeps a wake-up that comes while the main thread is busy
    // printing: the next wait() sees the flag and returns at once.
    void notify() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bReady = true;
        m_cond.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // Returns after 100 ms even without a notification, which bounds how long a stop signal
        // goes unnoticed. The caller therefore can't take a return as proof that something is
        // queued.
        m_cond.wait_for(hold, std::chrono::milliseconds(100), [&] { return m_bReady; });
        // Cleared before the caller drains its client, so a change that arrives during the drain
        // sets the flag again and is not missed.
        m_bReady = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bReady = false;
};

// Quotes the value as the text protocol does, then cuts off the first and last characters, the
// surrounding quotes. Anything appendQuoted did to the characters inside stays in the printed
// text.
std::string shown(const std::string& value)
{
    std::string q;
    SharedVar::appendQuoted(q, value);
    return q.substr(1, q.size() - 2);
}

// One command line of the text protocol against any name.
void execute(SharedVar::Server& server, SharedVar::Client& client, const std::string& line)
{
    SharedVar::Op op;
    std::string name, expected, value;
    int64_t ts = 0;
    // A line that doesn't parse is reported on standard error and dropped; the node keeps running
    // and takes the next line.
    if (!SharedVar::parseCommand(line, op, name, expected, value, ts)) {
        fprintf(stderr, "sharedvar-node: not a command: %s\n", line.c_str());
        return;
    }
    // Turns the typed name into a URI through the server, the same way the --watch and --set names
    // are treated, so a name means the same thing in all three places.
    SharedVar::URI uri = server.splitName(name);
    switch (op) {
    case SharedVar::SUBSCRIBE:
        client.subscribe(uri);
        break;
    case SharedVar::UNSUBSCRIBE:
        client.unsubscribe(uri);
        break;
    case SharedVar::UPDATE:
        client.update(uri, value, ts);
        break;
    case SharedVar::EVENT:
        client.fire(uri, value, ts);
        break;
    case SharedVar::CMPUPDATE:
        client.compareUpdate(uri, expected, value, ts);
        break;
    }
}

// SharedVar::Store over an origin's local web store, as the runtime root serves it.
class WebStoreStore : public SharedVar::Store {
public:
    explicit WebStoreStore(svg::WebStore* store) : m_pStore(store) {}
    bool getItem(const std::string& key, std::string& value, std::chrono::microseconds& duration) override
    {
        // The web store's duration argument carries the variable's timestamp here, so the
        // timestamp is stored alongside the value and comes back with it.
        return m_pStore->get(key, value, duration);
    }
    bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds duration) override
    {
        return m_pStore->set(key, value, duration);
    }
    bool compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value,
                           std::chrono::microseconds duration, std::string& current,
                           std::chrono::microseconds& currentDuration) override
    {
        // Holds the store's own mutex over both the get and the set. Without it, a writer coming
        // through the storage socket or D-Bus could change the value after the comparison and have
        // its write overwritten.
        std::lock_guard<QOVMutex> hold(*m_pStore);
        current.clear();
        currentDuration = std::chrono::microseconds(-1);
        std::string old;
        std::chrono::microseconds oldTs{0};
        const bool existed = m_pStore->get(key, old, oldTs);
        // Same rule as in JSONFileStore: an absent key matches only an empty expected value, and a
        // refusal reports the stored value, or an empty one with -1 when there is none.
        if ((existed && old != expected) || (!existed && !expected.empty())) {
            if (existed) {
                current = old;
                currentDuration = oldTs;
            }
            return false;
        }
        return m_pStore->set(key, value, duration);
    }

private:
    // Borrowed: main owns the web store and has to keep it alive as long as this adapter is in
    // use.
    svg::WebStore* m_pStore;
};

// Nanoseconds since the system clock's epoch, shifted by whole seconds: an offset of 2 adds
// 2000000000. A negative offset makes the node's clock run behind.
int64_t wallNs(int64_t offsetS)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offsetS * 1000000000;
}

// The PLL mode: a 90 kHz stream at 25 frames a second whose timestamps are fed with their
// arrival times; prints the variable's mode on each change and, each second, a timestamp with
// the time it maps to.
void runPLL(SharedVar::Server* server, const std::string& name, const std::string& screenId, int64_t clockOffset,
            int64_t ptsOffset, const std::atomic<bool>& stop)
{
    // Declaration order matters here: root keeps the lock's address, and the variable and the loop
    // made below are built on root, so each is destroyed before what it refers to.
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    root.setScreenId(screenId);
    root.setSharedVariables(server, nullptr);
    // Gives root the shifted wall clock and returns the same reading, so that the arrival time fed
    // to the loop is exactly the time root was told.
    auto setClock = [&] {
        const int64_t now = wallNs(clockOffset);
        root.setWallClock(svg::UTCClockValue(now), svg::UTCClockValue(now));
        return now;
    };
    setClock();
    auto variable = std::make_unique<svg::SharedPLLVariable>(&root, name);
    // The modulus of 2^33 and the rate of 90000 passed here must agree with how pts is computed in
    // the frame loop.
    auto loop = std::make_unique<svg::SharedPLL>(*variable, "video", int64_t(1) << 33, 90000,
                                                 svg::ticks(1000000000), 0.1, svg::ticks(10000000000LL), svg::ticks(0),
                                                 200, svg::ticks(1000000000));
    const int64_t start = setClock();
    // No mode has been printed yet; -1 makes the first reported mode count as a change.
    int mode = -1;
    for (int64_t frame = 0; !stop; ++frame) {
        // At 25 frames a second one frame lasts 90000 / 25 = 3600 ticks. Starting at 8589934000,
        // the next frame would be 8589937600, which wraps at 8589934592 to 3008; --pts-offset can
        // thus bring the wrap close to the start.
        const int64_t pts = (ptsOffset + frame * 3600) % (int64_t(1) << 33); // wraps like a 33-bit clock
        const int64_t ts = svg::num_ticks(pts, 90000).count();
        const int64_t now = setClock();
        loop->feedBack(svg::ticks(ts), svg::ticks(now), nullptr);
        if (variable->mode() != mode) {
            mode = variable->mode();
            printf("mode %s\n", svg::SharedPLLVariable::modeName(variable->mode()));
            fflush(stdout);
        }
        // True for frames 0, 25, 50 and so on, once a second. The line shows the raw 90 kHz
        // timestamp, followed by the loop's result for its converted form.
        if (frame % 25 == 0) {
            printf("map %lld %lld\n", static_cast<long long>(pts), static_cast<long long>(loop->adjustTS(svg::ticks(ts)).count()));
            fflush(stdout);
        }
        // Sleeps to an absolute deadline counted from start, so that time spent in an iteration
        // doesn't add up to drift. start includes the clock offset but sleep_until uses the real
        // system clock, so the offset is taken off again; with an offset of 5, leaving it in would
        // delay each frame by 5 seconds.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::nanoseconds(start - clockOffset * 1000000000 + (frame + 1) * 40000000)));
    }
    // The loop holds a reference to the variable, so it has to go first.
    loop.reset();
    variable.reset(); // a master releases the variable
}

// Accepts decimal numbers from 0 to 65535, where 0 lets the system pick. Trailing characters as in
// "80x", or a number out of range, end the process with status 2; options are read before any
// thread or server exists, so nothing needs undoing.
int portOption(const char* text)
{
    char* end = nullptr;
    long n = strtol(text, &end, 10);
    if (!end || *end || n < 0 || n > 65535) {
        fprintf(stderr, "sharedvar-node: bad port '%s'\n%s", text, kUsage);
        exit(2);
    }
    return static_cast<int>(n);
}

} // namespace

int main(int argc, char** argv)
{
    qovlog::configureBasic(true, false);
    // -1 means the option was not given, which keeps it apart from 0, a port the system picks.
    int tcpPort = -1;
    bool remoteClients = false;
    bool tcpLinks = true;
    bool coapUdp = false, coapTcp = false;
    int coapsPort = 5684, coapPort = 5683;
    std::string defaultServer, credentialsFile, storeFile, portFile;
    std::vector<std::string> watches, sets;
    std::string origin, initialDir, socketPath, pllName, screenId;
    bool dbus = false;
    int64_t clockOffset = 0, ptsOffset = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as this option's value and moves i past it, so the loop
        // doesn't read it as an option. A leading dash is not special, which lets --clock-offset
        // take -5.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "sharedvar-node: %s needs a value\n%s", a.c_str(), kUsage);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--tcp-port")
            tcpPort = portOption(next());
        else if (a == "--remote-clients")
            remoteClients = true;
        else if (a == "--default-server")
            defaultServer = next();
        else if (a == "--credentials")
            credentialsFile = next();
        else if (a == "--coaps-port")
            coapsPort = portOption(next());
        else if (a == "--coap-port")
            coapPort = portOption(next());
        else if (a == "--coap-udp")
            coapUdp = true;
        else if (a == "--coap-tcp")
            coapTcp = true;
        else if (a == "--no-tcp-links")
            tcpLinks = false;
        else if (a == "--store")
            storeFile = next();
        else if (a == "--watch")
            watches.push_back(next());
        else if (a == "--set")
            sets.push_back(next());
        else if (a == "--port-file")
            portFile = next();
        else if (a == "--origin")
            origin = next();
        else if (a == "--initial-dir")
            initialDir = next();
        else if (a == "--socket")
            socketPath = next();
        else if (a == "--dbus")
            dbus = true;
        else if (a == "--pll")
            pllName = next();
        else if (a == "--screen-id")
            screenId = next();
        else if (a == "--clock-offset")
            clockOffset = std::atoll(next());
        else if (a == "--pts-offset")
            ptsOffset = std::atoll(next());
        else if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else {
            fprintf(stderr, "sharedvar-node: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    CredentialsStore credentials;
    std::string pskKey, pskIdentity;
    if (!credentialsFile.empty()) {
        std::string error;
        // Read before any other thread exists, so the store's lock is not needed yet.
        if (!credentials.parseLocked(readFile(credentialsFile), error)) {
            fprintf(stderr, "sharedvar-node: %s: %s\n", credentialsFile.c_str(), error.c_str());
            return 2;
        }
        auto own = std::dynamic_pointer_cast<PSKCredentials>(
            credentials.getCredentialsLocked(Credentials::PSK, URI::fromString("coaps+tcp://localhost/")));
        // Without an entry for this node the key stays empty, and the DTLS and TLS faces remain
        // closed further down. The other entries still reach the server through setCredentials.
        if (own) {
            static const char* kHex = "0123456789abcdef";
            // Writes each key byte as two lowercase hex digits, high half first: 0xaf becomes
            // "af".
            for (uint8_t b : own->key()) {
                pskKey.push_back(kHex[b >> 4]);
                pskKey.push_back(kHex[b & 15]);
            }
            pskIdentity = own->userName();
        }
    }

    // Has to come before the web store is made, whose file lies under the initial directory.
    qovInitPaths("sharedvar-node", initialDir);
    // Declared before the server so that the early return on a failed start destroys the server
    // first and these after it; the server only gets a raw pointer to the store.
    std::unique_ptr<svg::WebStore> local, session;
    std::unique_ptr<SharedVar::Store> store;
    // An origin takes precedence over --store, whose file is then not read or written. The session
    // store lives in memory and is used only by the D-Bus face.
    if (!origin.empty()) {
        const URI::Origin o(origin);
        local = std::make_unique<svg::SQLite3WebStore>(o, svg::WEBSTORAGE_LOCAL, svg::WebStore::kQuota);
        session = std::make_unique<svg::StlWebStore>(o, svg::WEBSTORAGE_SESSION, svg::WebStore::kQuota);
        store = std::make_unique<WebStoreStore>(local.get());
    } else {
        store = std::make_unique<JSONFileStore>(storeFile);
    }

    SharedVar::Server server;
    server.setCredentials(&credentials);
    server.setStore(store.get());
    // Starts from the server's own configuration so that settings not assigned below keep their
    // values.
    SharedVar::Server::Config c = server.config();
    c.systemPorts = true;
    // Needs both --remote-clients and --tcp-port; the port alone opens nothing. The 1234 on the
    // next line only fills the field while this face is off.
    c.tcpEnabled = remoteClients && tcpPort >= 0;
    c.tcpPort = tcpPort < 0 ? 1234 : tcpPort;
    // The secure faces need --remote-clients and a key from the credentials file, whereas the
    // plain ones need their own option in place of a key.
    c.coapDtlsEnabled = c.coapTlsEnabled = remoteClients && !pskKey.empty();
    c.coapUdpEnabled = remoteClients && coapUdp;
    c.coapTcpEnabled = remoteClients && coapTcp;
    c.coapsPort = coapsPort;
    c.coapPort = coapPort;
    c.tcpLinksEnabled = tcpLinks;
    c.pskKey = pskKey;
    c.pskIdentity = pskIdentity;
    c.defaultServer = defaultServer;
    try {
        // Status 1 means the server could not start; wrong options and unusable credentials end
        // with 2.
        server.start(c);
    } catch (const QOVError& e) {
        fprintf(stderr, "sharedvar-node: %s\n", e.what());
        return 1;
    }

    Wake wake;
    std::unique_ptr<SharedVar::Client> watcher(server.newClient());
    // Attached before the subscriptions so that the first update already wakes the main loop. The
    // client keeps the address of wake, which therefore has to outlive it.
    watcher->setNotify(&wake);
    for (const std::string& w : watches)
        watcher->subscribe(server.splitName(w));
    std::unique_ptr<SharedVar::Client> setter(server.newClient());
    for (const std::string& s : sets) {
        // Splits at the first equals sign, so "a=b=c" sets a to "b=c". An argument without one is
        // reported and skipped while the rest are still applied.
        size_t eq = s.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "sharedvar-node: --set needs NAME=VALUE\n");
            continue;
        }
        setter->update(server.splitName(s.substr(0, eq)), s.substr(eq + 1), 0);
    }

    // Written only after the start, when ports requested as 0 have their real numbers, and after
    // the --set updates were issued. The rename means a script waiting for the file doesn't find
    // it half written.
    if (!portFile.empty()) {
        SharedVar::Server::Ports p = server.boundPorts();
        std::string tmp = portFile + ".tmp";
        {
            std::ofstream out(tmp);
            out << p.tcp << "\n" << p.coapUdp << "\n" << p.coapDtls << "\n" << p.coapTcp << "\n" << p.coapTls << "\n";
        }
        rename(tmp.c_str(), portFile.c_str());
    }

    std::unique_ptr<svg::WebStorageServer> storage;
    if (!socketPath.empty()) {
        storage = std::make_unique<svg::WebStorageServer>();
        storage->setSharedVarServer(&server);
        storage->setWebStore(local.get());
        storage->start(socketPath);
    }
    std::unique_ptr<svg::DBusAPI> storageAPI;
    std::unique_ptr<SharedVar::DBusAPI> varsAPI;
    if (dbus) {
        storageAPI = svg::DBusAPI::make();
        storageAPI->setLocalStore(local.get());
        storageAPI->setSessionStore(session.get());
        storageAPI->setSharedVarServer(&server);
        varsAPI = SharedVar::DBusAPI::make();
        varsAPI->setServer(&server);
        // The bus on a thread of its own with its own main context, as the player's main loop.
        std::thread([&storageAPI, &varsAPI] {
            // The context is made this thread's default before anything is exported, because GLib
            // delivers callbacks to the context that was the default at registration. The loop
            // below runs that same context; otherwise calls would wait in one nobody serves.
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            GError* error = nullptr;
            GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (!connection) {
                fprintf(stderr, "sharedvar-node: no system bus: %s\n", error ? error->message : "");
                // Without a bus only this thread ends; the node goes on serving its other faces.
                g_clear_error(&error);
                return;
            }
            GDBusObjectManagerServer* objects = nullptr;
            // Objects are exported before the name is requested, so a client that sees the name
            // owned finds them in place.
            DBusAPI::exportAll(connection, &objects, {storageAPI.get(), varsAPI.get()});
            g_bus_own_name_on_connection(connection, "com.morvanel.telvora", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }
    std::atomic<bool> pllStop{false};
    std::thread pll;
    // The lambda refers to main's locals, which stay valid because the thread is joined before the
    // shutdown goes on.
    if (!pllName.empty())
        pll = std::thread([&] { runPLL(&server, pllName, screenId, clockOffset, ptsOffset, pllStop); });

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a peer or pipe that has closed then returns an error instead of ending the whole
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Commands from standard input on a thread of their own; the process ends without it.
    std::thread([&server, &setter] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Lets input with CRLF line ends work: getline removes the newline but leaves the
            // carriage return.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                execute(server, *setter, line);
        }
    }).detach();

    while (!g_bStop) {
        wake.wait();
        SharedVar::UpdateType type;
        int64_t ts;
        SharedVar::URI uri;
        std::string expected, value;
        // Empties the queue completely, since several updates may share one wake-up. Each update
        // is flushed at once so that a reader on a pipe sees it without delay.
        while (watcher->read(type, ts, uri, expected, value)) {
            printf("%s %lld %s\n", uri.getString().c_str(), static_cast<long long>(ts), shown(value).c_str());
            fflush(stdout);
        }
    }
    // The stream loop tests this once per frame, so the join normally takes about one 40 ms frame.
    // It must finish while the server still runs, because its variable is released through the
    // server.
    pllStop = true;
    if (pll.joinable())
        pll.join();
    if (storage)
        storage->stop();
    // The watcher came from this server, so it is given up before the server stops.
    watcher.reset();
    server.stop();
    // The input thread may still wait in a read: leave without unwinding what it uses.
    fflush(stdout);
    // Skips destructors and stdio's own flushing, which is why standard output is flushed by hand
    // just before.
    _exit(0);
}
