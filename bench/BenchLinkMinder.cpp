// linkminder's time from an address removal to its status change beside `ip monitor address`
// seeing the same removal, both in a network namespace of the benchmark's own. The ratio
// counter "x_ip_monitor" is ip monitor's delay over linkminder's (1 means as quick).
#include "linkminder/tests/Sandbox.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using qovtest::Sandbox;

namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
    std::unique_ptr<Sandbox> box;
    std::string ns;
    pid_t daemon = -1;
    FILE* monitor = nullptr;
    bool ok = false;
    Rig()
    {
        if (!Sandbox::usable())
            return;
        box = std::make_unique<Sandbox>();
        ns = box->netns("bnA");
        std::string peer = box->netns("bnB");
        if (ns.empty() || peer.empty() || !box->ip(ns, "link add v0 type veth peer name v1 netns " + peer) ||
            !box->ip(peer, "link set v1 up") || !box->ip(ns, "link set v0 up") ||
            !box->ip(ns, "addr add 10.234.0.2/24 dev v0"))
            return;
        box->file("/etc/network/interfaces", "auto v0\n");
        box->file("/usr/sbin/ifup", "#!/bin/sh\nexit 1\n", 0755);
        box->layer("/run");
        daemon = box->start(ns, {QOV_LINKMINDER_BIN, "-f", "-d"});
        if (box->waitLog("iface v0 OK", 20) < 0)
            return;
        monitor = popen(("ip -n " + ns + " monitor address").c_str(), "r");
        ok = monitor != nullptr;
        usleep(200000);
    }
    ~Rig()
    {
        if (monitor) {
            // popen's child ends with the namespace's last user; closing the pipe stops it too.
            pclose(monitor);
        }
    }
    // Seconds until ip monitor printed a line containing `text`.
    double monitorSees(const std::string& text, Clock::time_point t0)
    {
        char line[1024];
        while (fgets(line, sizeof line, monitor))
            if (std::string(line).find(text) != std::string::npos)
                return std::chrono::duration<double>(Clock::now() - t0).count();
        return -1;
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_AddressRemovalToStatus(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ok) {
        state.SkipWithError("needs root, namespaces and a running linkminder");
        return;
    }
    double lm = 0, ip = 0;
    for (auto _ : state) {
        size_t mark = r.box->logCount();
        auto t0 = Clock::now();
        r.box->ip(r.ns, "addr del 10.234.0.2/24 dev v0");
        double seenIp = r.monitorSees("Deleted", t0);
        r.box->waitLog("status changed from 0 to 99", 10, mark);
        double seenLm = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seenLm);
        lm += seenLm;
        ip += seenIp;
        size_t back = r.box->logCount();
        r.box->ip(r.ns, "addr add 10.234.0.2/24 dev v0");
        r.monitorSees("10.234.0.2", Clock::now());
        r.box->waitLog("status changed from 99 to 0", 10, back);
    }
    state.counters["linkminder_ms"] = 1000 * lm / static_cast<double>(state.iterations());
    state.counters["ip_monitor_ms"] = 1000 * ip / static_cast<double>(state.iterations());
    if (lm > 0)
        state.counters["x_ip_monitor"] = ip / lm;
}

BENCHMARK(BM_AddressRemovalToStatus)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
