// Fuzzes the shared-PLL value as a slave reads it: any text another player writes to the
// variable is read, decides the mode and, for a slave, feeds the master's loops (with the wrap
// correction) without faults.
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/streaming/SharedPLL.h"
#include "device/svglib/streaming/SharedPLLVariable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr int64_t kS = 1000000000;
constexpr int64_t kClock = 1766000000LL * kS;

struct Player {
    SharedVar::Server server;
    svg::RenderLock lock;
    svg::TopLevel root{&lock};
    std::unique_ptr<svg::SharedPLLVariable> var;
    std::unique_ptr<svg::SharedPLL> plain, wrapped;
    std::unique_ptr<SharedVar::Client> other;
    int64_t ts = 10 * kS;
    Player()
    {
        root.setScreenId("");  // never claims: every value is read as another player's
        root.setWallClock(svg::UTCClockValue(kClock), svg::UTCClockValue(kClock));
        root.setSharedVariables(&server, nullptr);
        var = std::make_unique<svg::SharedPLLVariable>(&root, "sync");
        plain = std::make_unique<svg::SharedPLL>(*var, "video", 0, 0, svg::ticks(kS), 0.1, svg::ticks(10 * kS),
                                                 svg::ticks(0), 200, svg::ticks(kS));
        wrapped = std::make_unique<svg::SharedPLL>(*var, "audio", int64_t(1) << 33, 90000, svg::ticks(kS), 0.1,
                                                   svg::ticks(10 * kS), svg::ticks(0), 200, svg::ticks(kS));
        other = std::make_unique<SharedVar::Client>(&server);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Player* p = new Player();
    static int64_t stamp = 1;
    p->ts += kS / 25;
    p->plain->feedBack(svg::ticks(p->ts), svg::ticks(kClock + p->ts), nullptr);
    p->other->update(SharedVar::URI::local("sync"), std::string(reinterpret_cast<const char*>(data), size), ++stamp);
    p->plain->feedBack(svg::ticks(p->ts + 1), svg::ticks(kClock + p->ts), nullptr);
    p->wrapped->feedBack(svg::ticks(p->ts * 3), svg::ticks(kClock + p->ts), nullptr);
    (void)p->plain->adjustTS(svg::ticks(p->ts));
    (void)p->wrapped->adjustTS(svg::ticks(p->ts));
    return 0;
}
