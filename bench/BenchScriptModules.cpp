// The document scripts' Node-style modules and the debugger, beside what a user would otherwise
// pick: emit of "events" beside node's events (x_node), a document TCP echo server beside a
// socat echo (MB/s, x_socat) with iperf3's one-way loopback rate as the ceiling (x_iperf3), a
// document UDP echo beside a socat one (datagrams a second, x_socat), the arrival-to-"data"
// latency of a socket at 60 Hz frames (p50, p99), and a CPU-bound script with the debugger
// attached and no breakpoint beside none (x_detached: time without ÷ time with; 1 means the
// debugger costs nothing).
#include "bench/EngineOnce.h"
#include "bench/RunProgram.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/Debugger.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double nowNs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One played document of ours; scripts report through the text of its element "out".
class Document {
public:
    Document() : m_oDir("bench-modules"), m_oDriver(100, 100)
    {
        qovbench::startEngineOnce();
        const std::string path = m_oDir.file("doc.svg");
        std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
                               "<desc id='out'>-</desc></svg>";
        m_bOpened = m_oDriver.open(path);
        m_oDriver.frame(0);
    }
    bool opened() const { return m_bOpened && doc() && doc()->getJSContext(); }
    svg::Document* doc() const { return m_oDriver.document(); }
    svg::TopLevel& root() { return m_oDriver.root(); }
    // Runs `source`; its run time in ns (-1 when it does not compile).
    double run(const std::string& source)
    {
        JSContext* cx = doc()->getJSContext();
        auto program = doc()->compile(cx, source, "bench.js", 1, true);
        if (!program)
            return -1;
        svg::ScriptCallScope scope(doc(), doc()->currentTime());
        const double start = nowNs();
        program->run(cx);
        return nowNs() - start;
    }
    std::string out() const
    {
        std::string text;
        if (svg::XMLElement* e = doc()->getElementById("out"))
            e->getTextContent(text, true);
        return text;
    }
    // One frame, 1 ms of document time after the last.
    void frame() { m_oDriver.frame(++m_iMs); }

private:
    svg::testing::ScratchDir m_oDir;
    mutable svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
    int64_t m_iMs = 0;
};

// --- emit ------------------------------------------------------------------------------------

constexpr int kEmits = 1000000;

double nodeEmitNs()
{
    static const double s_ns = [] {
        const std::string out = svg::testing::capture(
            "node -e \"const E = require('events'); const e = new E(); let s = 0; e.on('x', v => { s += v; });"
            " let best = Infinity; for (let r = 0; r < 5; ++r) { const t0 = process.hrtime.bigint();"
            " for (let i = 0; i < " +
            std::to_string(kEmits) +
            "; ++i) e.emit('x', i); best = Math.min(best, Number(process.hrtime.bigint() - t0)); }"
            " console.log(best / " +
            std::to_string(kEmits) + ")\" 2>/dev/null");
        return out.empty() ? -1.0 : std::stod(out);
    }();
    return s_ns;
}

void BM_Emit(benchmark::State& state)
{
    Document d;
    if (!d.opened()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var E = require('events').EventEmitter, em = new E(), s = 0; em.on('x', function (v) { s += v; });");
    const std::string loop = "for (var i = 0; i < " + std::to_string(kEmits) + "; ++i) em.emit('x', i);";
    double best = -1;
    for (auto _ : state) {
        const double ns = d.run(loop) / kEmits;
        if (best < 0 || ns < best)
            best = ns;
    }
    state.counters["ns_per_emit"] = best;
    if (nodeEmitNs() > 0)
        state.counters["x_node"] = nodeEmitNs() / best;
}

// --- TCP echo --------------------------------------------------------------------------------

int connectTo(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends `total` bytes through the echo at `fd` and reads them back; false on a failure.
bool echoThrough(int fd, size_t total)
{
    std::vector<char> chunk(64 * 1024, 'e'), in(64 * 1024);
    size_t sent = 0, received = 0;
    while (received < total) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        if ((p.revents & POLLOUT) && sent < total) {
            ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
            if (n < 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::recv(fd, in.data(), in.size(), 0);
            if (n <= 0)
                return false;
            received += static_cast<size_t>(n);
        }
    }
    return true;
}

uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

constexpr size_t kEchoBytes = 16u << 20;

void stopPeer(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The loopback ceiling: iperf3 sending kEchoBytes one way, in MB/s at its receiver (its best of
// three).
double iperf3MBps()
{
    static const double s_value = [] {
        double best = -1;
        for (int run = 0; run < 3; ++run) {
            const std::string port = std::to_string(freePort());
            const pid_t pid = qovbench::spawnQuiet({"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", port});
            if (!pid)
                return -1.0;
            // The server may not listen yet: a refused client leaves it waiting for the next.
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string out = svg::testing::capture("iperf3 -c 127.0.0.1 -p " + port + " -n " +
                                                              std::to_string(kEchoBytes) + " -J 2>/dev/null");
                size_t at = out.find("\"sum_received\"");
                at = at == std::string::npos ? at : out.find("\"bits_per_second\":", at);
                if (at != std::string::npos) {
                    const double mbps = std::stod(out.substr(at + 18)) / 8 / 1e6;
                    best = std::max(best, mbps);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stopPeer(pid);
        }
        return best;
    }();
    return s_value;
}

// Seconds for kEchoBytes through a socat echo (its best of three).
double socatEchoSeconds()
{
    static const double s_seconds = [] {
        double best = -1;
        for (int run = 0; run < 3; ++run) {
            const uint16_t port = freePort();
            const std::string listen = "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
            const char* argv[] = {"socat", listen.c_str(), "PIPE", nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                return -1.0;
            int fd = -1;
            for (int i = 0; i < 5000 && fd < 0; ++i) {
                fd = connectTo(port);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd >= 0) {
                const double t0 = nowNs();
                if (echoThrough(fd, kEchoBytes)) {
                    const double s = (nowNs() - t0) / 1e9;
                    best = best < 0 ? s : std::min(best, s);
                }
                ::close(fd);
            }
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        return best;
    }();
    return s_seconds;
}

// Plays frames back to back while `client` runs on a thread of its own.
template <class Client> void playWhile(Document& d, Client client)
{
    std::atomic<bool> done{false};
    std::thread peer([&] {
        client();
        done = true;
    });
    while (!done)
        d.frame();
    peer.join();
}

// A document echo server; frames are played back to back while a client thread pushes the bytes.
void BM_TcpEcho(benchmark::State& state)
{
    Document d;
    if (!d.opened()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var net = require('net'); var srv = net.createServer(function (c) {"
          " c.on('data', function (b) { c.write(b); }); }); srv.listen(0, '127.0.0.1');"
          " document.getElementById('out').textContent = String(srv.address().port);");
    const int port = std::atoi(d.out().c_str());
    if (port <= 0) {
        state.SkipWithError("the document does not listen");
        return;
    }
    double best = -1;
    for (auto _ : state) {
        bool ok = false;
        const double t0 = nowNs();
        playWhile(d, [&] {
            int fd = connectTo(static_cast<uint16_t>(port));
            ok = fd >= 0 && echoThrough(fd, kEchoBytes);
            if (fd >= 0)
                ::close(fd);
        });
        const double s = (nowNs() - t0) / 1e9;
        if (!ok) {
            state.SkipWithError("echo failed");
            return;
        }
        best = best < 0 ? s : std::min(best, s);
        for (int i = 0; i < 3; ++i)
            d.frame(); // the closed connection goes
    }
    state.counters["MB_per_s"] = kEchoBytes / 1e6 / best;
    if (socatEchoSeconds() > 0) {
        state.counters["socat_MB_per_s"] = kEchoBytes / 1e6 / socatEchoSeconds();
        state.counters["x_socat"] = socatEchoSeconds() / best;
    }
    if (iperf3MBps() > 0) {
        state.counters["iperf3_MB_per_s"] = iperf3MBps();
        state.counters["x_iperf3"] = kEchoBytes / 1e6 / best / iperf3MBps();
    }
}

// --- UDP echo --------------------------------------------------------------------------------

constexpr size_t kDatagram = 64;
constexpr size_t kDatagrams = 20000;
constexpr size_t kWindow = 32; // datagrams in flight: well within the receive buffers, none lost

// Sends kDatagrams datagrams through the UDP echo at `port` with kWindow in flight and reads the
// bytes back (an echo through a pipe may join datagrams); seconds, or -1 when bytes are lost.
double udpEchoSeconds(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::vector<char> out(kDatagram, 'u'), in(65536);
    const size_t total = kDatagram * kDatagrams;
    size_t sent = 0, received = 0;
    const double t0 = nowNs();
    while (received < total) {
        while (sent < kDatagrams && sent * kDatagram < received + kWindow * kDatagram) {
            if (::send(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
                break;
            ++sent;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
        if (n <= 0)
            break;
        received += static_cast<size_t>(n);
    }
    ::close(fd);
    return received >= total ? (nowNs() - t0) / 1e9 : -1;
}

// Seconds for the datagrams through `socat UDP4-LISTEN PIPE` (its best of three).
double socatUdpEchoSeconds()
{
    static const double s_seconds = [] {
        double best = -1;
        for (int run = 0; run < 3; ++run) {
            const uint16_t port = freePort();
            const pid_t pid =
                qovbench::spawnQuiet({"socat", "UDP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "PIPE"});
            if (!pid)
                return -1.0;
            // socat binds at once; give it a moment to reach its first read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double s = udpEchoSeconds(port);
            if (s > 0)
                best = best < 0 ? s : std::min(best, s);
            stopPeer(pid);
        }
        return best;
    }();
    return s_seconds;
}

// A document UDP echo; frames are played back to back while a client thread sends.
void BM_UdpEcho(benchmark::State& state)
{
    Document d;
    if (!d.opened()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var s = require('dgram').createSocket('udp4');"
          " s.on('message', function (m, r) { s.send(m, 0, m.length, r.port, r.address); });"
          " s.bind(0, '127.0.0.1', function () {"
          "   document.getElementById('out').textContent = String(s.address().port); });");
    for (int i = 0; i < 1000 && std::atoi(d.out().c_str()) <= 0; ++i)
        d.frame();
    const int port = std::atoi(d.out().c_str());
    if (port <= 0) {
        state.SkipWithError("the document does not bind");
        return;
    }
    double best = -1;
    for (auto _ : state) {
        double s = -1;
        playWhile(d, [&] { s = udpEchoSeconds(static_cast<uint16_t>(port)); });
        if (s < 0) {
            state.SkipWithError("datagrams were lost");
            return;
        }
        best = best < 0 ? s : std::min(best, s);
    }
    state.counters["dgrams_per_s"] = kDatagrams / best;
    if (socatUdpEchoSeconds() > 0) {
        state.counters["socat_dgrams_per_s"] = kDatagrams / socatUdpEchoSeconds();
        state.counters["x_socat"] = socatUdpEchoSeconds() / best;
    }
}

// --- latency at 60 Hz ------------------------------------------------------------------------

// A byte sent at a random point of a 60 Hz frame period until the end of the frame whose poll pass
// gave it to the "data" listener.
void BM_DataLatency60Hz(benchmark::State& state)
{
    Document d;
    if (!d.opened()) {
        state.SkipWithError("no script context");
        return;
    }
    d.run("var net = require('net'), got = 0; var srv = net.createServer(function (c) {"
          " c.on('data', function (b) { got += b.length; document.getElementById('out').textContent = String(got); });"
          " }); srv.listen(0, '127.0.0.1');"
          " document.getElementById('out').textContent = 'port ' + srv.address().port;");
    const int port = std::atoi(d.out().c_str() + 5);
    int fd = port > 0 ? connectTo(static_cast<uint16_t>(port)) : -1;
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    d.frame(); // accepts
    const double period = 1e9 / 60;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> within(0, period);
    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        double frameStart = nowNs();
        for (int k = 0; k < 180; ++k) {
            const double sendAt = frameStart + within(random);
            std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, sendAt - nowNs()))));
            const double sent = nowNs();
            const std::string before = d.out();
            ::send(fd, "x", 1, MSG_NOSIGNAL);
            // Frames at the period until the byte is seen.
            for (;;) {
                frameStart += period;
                std::this_thread::sleep_for(
                    std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, frameStart - nowNs()))));
                d.frame();
                if (d.out() != before)
                    break;
            }
            samples.push_back((nowNs() - sent) / 1e6);
        }
    }
    ::close(fd);
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["period_ms"] = period / 1e6;
}

// --- the debugger attached -------------------------------------------------------------------

constexpr const char kCpuScript[] = "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } "
                                    "var r = 0; for (var k = 0; k < 3; ++k) r += fib(25);";

double bestOf(Document& d, int runs)
{
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double ns = d.run(kCpuScript);
        best = best < 0 ? ns : std::min(best, ns);
    }
    return best;
}

void BM_CpuBoundScriptDebuggerAttached(benchmark::State& state)
{
    Document d;
    if (!d.opened()) {
        state.SkipWithError("no script context");
        return;
    }
    svg::Debugger debugger;
    double without = -1, with = -1;
    for (auto _ : state) {
        const double a = bestOf(d, 3);
        d.root().attachDebugger(&debugger);
        const double b = bestOf(d, 3);
        d.root().detachDebugger(&debugger);
        without = without < 0 ? a : std::min(without, a);
        with = with < 0 ? b : std::min(with, b);
    }
    state.counters["ms_detached"] = without / 1e6;
    state.counters["ms_attached"] = with / 1e6;
    state.counters["x_detached"] = without / with;
}

} // namespace

BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TcpEcho)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UdpEcho)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataLatency60Hz)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CpuBoundScriptDebuggerAttached)->Unit(benchmark::kMillisecond)->Iterations(3);
