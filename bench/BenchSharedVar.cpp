// The shared-variable TCP face: one UPDATE in, one line out to each of 1, 10 and 63 subscribed
// peers (63 and the publisher fill the face's bound of 64 TCP clients; a 100th peer would be
// refused), beside what a user would otherwise put there: a bare loopback relay (one thread that
// copies each line from the publisher to every subscriber socket, no parsing, no state) and
// publish/subscribe at QoS 0 through a mosquitto broker started on a free loopback port.
// Every peer reads raw bytes from its socket in the benchmark thread, the same way for all three.
//   Latency/N: one update, until every subscriber has it (µs per update).
//   Burst/N:   100 updates back to back, until every subscriber has the last (updates/s).
// Our runs report x_relay and x_mosquitto: the peer's time ÷ ours (above 1: we are faster).
#include "device/resac/tests/LoopbackServers.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBurst = 100;
// The most subscribers the TCP face serves beside the publisher.
constexpr int kMaxPeers = static_cast<int>(SharedVar::Limits::kMaxTCPClients) - 1;

std::map<std::string, double> g_peerNs; // "relay/Latency/10" -> ns per iteration

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void sendAll(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        off += static_cast<size_t>(n);
    }
}

// A subscriber socket and what it has read but not used yet.
struct Reader {
    int fd = -1;
    std::string buf;
    size_t used = 0;

    void fill()
    {
        if (used > 0 && used == buf.size()) {
            buf.clear();
            used = 0;
        }
        char tmp[65536];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            throw std::runtime_error("peer closed");
        buf.append(tmp, static_cast<size_t>(n));
    }
    // The next CR LF line (text protocol and relay).
    std::string line()
    {
        for (;;) {
            size_t eol = buf.find("\r\n", used);
            if (eol != std::string::npos) {
                std::string l = buf.substr(used, eol - used);
                used = eol + 2;
                return l;
            }
            fill();
        }
    }
    // The payload of the next MQTT PUBLISH packet (other packets skipped).
    std::string publish()
    {
        for (;;) {
            size_t p = used;
            if (buf.size() - p >= 2) {
                uint8_t type = static_cast<uint8_t>(buf[p]);
                size_t len = 0, shift = 0, q = p + 1;
                bool complete = false;
                while (q < buf.size() && q < p + 5) {
                    uint8_t b = static_cast<uint8_t>(buf[q++]);
                    len |= static_cast<size_t>(b & 0x7F) << shift;
                    shift += 7;
                    if (!(b & 0x80)) {
                        complete = true;
                        break;
                    }
                }
                if (complete && buf.size() - q >= len) {
                    used = q + len;
                    if ((type >> 4) == 3) {
                        size_t topicLen = (static_cast<uint8_t>(buf[q]) << 8) | static_cast<uint8_t>(buf[q + 1]);
                        return buf.substr(q + 2 + topicLen, len - 2 - topicLen);
                    }
                    continue;
                }
            }
            fill();
        }
    }
};

// One way of carrying "x" from the publisher to the subscribers.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void send(const std::string& value) = 0;
    virtual std::string receive(Reader& r) = 0; // the next value a subscriber reads
    std::vector<Reader> subs;
};

// Ours: the server's TCP face; the publisher is a peer that sends UPDATE lines.
class SharedVarPeer : public Peer {
public:
    explicit SharedVarPeer(int n)
    {
        SharedVar::Server::Config c;
        c.tcpEnabled = true;
        c.tcpPort = 0;
        c.systemPorts = true;
        c.remoteLinksEnabled = false;
        c.coapDtlsEnabled = c.coapTlsEnabled = false;
        server.start(c);
        int port = server.boundPorts().tcp;
        // A subscriber of its own keeps the record, so every peer starts with the known value.
        holder.reset(server.newClient());
        holder->subscribe(SharedVar::URI::local("x"));
        server.update(nullptr, nullptr, SharedVar::Value, SharedVar::nowMicros(), SharedVar::URI::local("x"), "start",
                      false);
        pub = connectTo(port);
        for (int i = 0; i < n; ++i) {
            Reader r;
            r.fd = connectTo(port);
            sendAll(r.fd, "SUBSCRIBE \"x\"\r\n");
            subs.push_back(r);
        }
        for (auto& r : subs) // each starts with the known value
            while (receive(r) != "start") {
            }
    }
    ~SharedVarPeer() override
    {
        for (auto& r : subs)
            ::close(r.fd);
        ::close(pub);
        server.stop();
        holder.reset();
    }
    void send(const std::string& value) override { sendAll(pub, "UPDATE \"x\" \"" + value + "\"\r\n"); }
    std::string receive(Reader& r) override
    {
        std::string l = r.line(); // UPDATE <ts> "x" "value"
        size_t end = l.rfind('"');
        size_t start = l.rfind('"', end - 1);
        return l.substr(start + 1, end - start - 1);
    }

private:
    SharedVar::Server server;
    std::unique_ptr<SharedVar::Client> holder;
    int pub = -1;
};

// A bare relay: lines from the publisher go to every subscriber as they are.
class RelayPeer : public Peer {
public:
    explicit RelayPeer(int n)
    {
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(lfd, 128);
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        int port = ntohs(a.sin_port);
        pub = connectTo(port);
        int in = accept(lfd, nullptr, nullptr);
        std::vector<int> outs;
        for (int i = 0; i < n; ++i) {
            Reader r;
            r.fd = connectTo(port);
            subs.push_back(r);
            int s = accept(lfd, nullptr, nullptr);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            outs.push_back(s);
        }
        ::close(lfd);
        relay = std::thread([in, outs] {
            char buf[65536];
            for (;;) {
                ssize_t got = ::recv(in, buf, sizeof buf, 0);
                if (got <= 0)
                    break;
                for (int s : outs)
                    for (ssize_t off = 0; off < got;) {
                        ssize_t w = ::send(s, buf + off, static_cast<size_t>(got - off), MSG_NOSIGNAL);
                        if (w <= 0)
                            break;
                        off += w;
                    }
            }
            ::close(in);
            for (int s : outs)
                ::close(s);
        });
    }
    ~RelayPeer() override
    {
        shutdown(pub, SHUT_WR);
        relay.join();
        for (auto& r : subs)
            ::close(r.fd);
        ::close(pub);
    }
    void send(const std::string& value) override { sendAll(pub, "UPDATE \"x\" \"" + value + "\"\r\n"); }
    std::string receive(Reader& r) override
    {
        std::string l = r.line();
        size_t end = l.rfind('"');
        size_t start = l.rfind('"', end - 1);
        return l.substr(start + 1, end - start - 1);
    }

private:
    int pub = -1;
    std::thread relay;
};

// A mosquitto broker of the whole run, on a free loopback port.
class Broker {
public:
    static Broker& get()
    {
        static Broker b;
        return b;
    }
    int port = 0;

private:
    Broker() : m_dir(qovtest::makeTempDir("bench-mosquitto"))
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = qovtest::freePort();
            std::ofstream(m_dir + "/mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                                     << "persistence false\nmax_queued_messages 100000\n";
            m_proc.start({"mosquitto", "-c", m_dir + "/mosquitto.conf"}, m_dir + "/broker.log");
            if (m_proc.waitForPort(port))
                return;
            m_proc.stop();
        }
        throw std::runtime_error("mosquitto did not start");
    }
    ~Broker()
    {
        m_proc.stop();
        qovtest::removeTree(m_dir);
    }
    std::string m_dir;
    qovtest::ChildProcess m_proc;
};

// mosquitto clients: libmosquitto connects and subscribes; afterwards their sockets are read
// (and the publisher's written) raw, like the other two.
class MosquittoPeer : public Peer {
public:
    explicit MosquittoPeer(int n)
    {
        mosquitto_lib_init();
        int port = Broker::get().port;
        pub = client(port);
        for (int i = 0; i < n; ++i) {
            mosquitto* m = client(port);
            std::atomic<bool> subscribed{false};
            mosquitto_user_data_set(m, &subscribed);
            mosquitto_subscribe_callback_set(m, [](mosquitto*, void* p, int, int, const int*) {
                *static_cast<std::atomic<bool>*>(p) = true;
            });
            mosquitto_subscribe(m, nullptr, "x", 0);
            while (!subscribed)
                mosquitto_loop(m, 100, 1);
            mosquitto_user_data_set(m, nullptr);
            rawSocket(m);
            clients.push_back(m);
            Reader r;
            r.fd = mosquitto_socket(m);
            subs.push_back(r);
        }
        mosquitto_loop(pub, 100, 1);
        rawSocket(pub);
    }
    ~MosquittoPeer() override
    {
        for (mosquitto* m : clients)
            mosquitto_destroy(m);
        mosquitto_destroy(pub);
    }
    void send(const std::string& value) override
    {
        // PUBLISH, QoS 0: fixed header, remaining length, topic "x", payload.
        std::string p;
        p.push_back(static_cast<char>(0x30));
        size_t len = 2 + 1 + value.size();
        do {
            uint8_t b = len & 0x7F;
            len >>= 7;
            p.push_back(static_cast<char>(len ? b | 0x80 : b));
        } while (len);
        p += std::string("\0\1x", 3) + value;
        sendAll(mosquitto_socket(pub), p);
    }
    std::string receive(Reader& r) override { return r.publish(); }

private:
    // From here on the benchmark reads and writes the socket itself, blocking, like the others.
    static void rawSocket(mosquitto* m)
    {
        int fd = mosquitto_socket(m);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    static mosquitto* client(int port)
    {
        mosquitto* m = mosquitto_new(nullptr, true, nullptr);
        if (!m || mosquitto_connect(m, "127.0.0.1", port, 3600) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("mosquitto client failed");
        mosquitto_loop(m, 100, 1); // CONNACK
        return m;
    }
    mosquitto* pub = nullptr;
    std::vector<mosquitto*> clients;
};

// A peer's run keeps its time; ours reports the ratios to the peers' times.
void report(benchmark::State& state, const std::string& key, double ns, const char* peer)
{
    if (peer) {
        g_peerNs[std::string(peer) + "/" + key] = ns;
        return;
    }
    for (const char* other : {"relay", "mosquitto"})
        if (g_peerNs.count(std::string(other) + "/" + key))
            state.counters[std::string("x_") + other] = g_peerNs[std::string(other) + "/" + key] / ns;
}

template <class P>
void runLatency(benchmark::State& state, const char* peer)
{
    int n = static_cast<int>(state.range(0));
    P p(n);
    uint64_t i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string v = "v" + std::to_string(++i);
        p.send(v);
        for (auto& r : p.subs)
            while (p.receive(r) != v) {
            }
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
    state.counters["us"] = ns / 1000;
    state.counters["updates_per_s"] = 1e9 / ns;
    report(state, "Latency/" + std::to_string(n), ns, peer);
}

template <class P>
void runBurst(benchmark::State& state, const char* peer)
{
    int n = static_cast<int>(state.range(0));
    P p(n);
    uint64_t i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string last;
        for (int k = 0; k < kBurst; ++k) {
            last = "v" + std::to_string(++i);
            p.send(last);
        }
        // Values that queue up may be merged on the way (ours keeps the latest per variable);
        // what counts is that every subscriber ends with the last one.
        for (auto& r : p.subs)
            while (p.receive(r) != last) {
            }
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
    state.counters["updates_per_s"] = kBurst * 1e9 / ns;
    report(state, "Burst/" + std::to_string(n), ns, peer);
}

void Relay_Latency(benchmark::State& s) { runLatency<RelayPeer>(s, "relay"); }
void Mosquitto_Latency(benchmark::State& s) { runLatency<MosquittoPeer>(s, "mosquitto"); }
void SharedVar_Latency(benchmark::State& s) { runLatency<SharedVarPeer>(s, nullptr); }
void Relay_Burst(benchmark::State& s) { runBurst<RelayPeer>(s, "relay"); }
void Mosquitto_Burst(benchmark::State& s) { runBurst<MosquittoPeer>(s, "mosquitto"); }
void SharedVar_Burst(benchmark::State& s) { runBurst<SharedVarPeer>(s, nullptr); }

} // namespace

// The peers run first, so that our runs can report the ratios.
BENCHMARK(Relay_Latency)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
BENCHMARK(Mosquitto_Latency)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
BENCHMARK(SharedVar_Latency)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
BENCHMARK(Relay_Burst)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
BENCHMARK(Mosquitto_Burst)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
BENCHMARK(SharedVar_Burst)->Arg(1)->Arg(10)->Arg(kMaxPeers)->UseRealTime();
