// Fuzzes the schedule reader: arbitrary JSON text through findActive, whose occurrences must come
// out ordered by start (ties: later end first) with their switch time in the future or unset.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "fuzz/FuzzScratch.h"
#include "utils/JSON.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

// The factory is declared first because the config and the player are both built with its raw
// pointer. Members are destroyed in reverse order, so the player goes first and the factory last.
struct World {
    World()
    {
        qovlog::configureBasic(true, true);
        svg::init(false);
        QOVCONFIG::init();
        ResourceFactoryConfig cfg;
        cfg.tempDir = fuzz::scratchFolder() + "/tmp/";
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        config = std::make_unique<SVGPlayerConfig>(nullptr, factory.get(), false);
        player = std::make_unique<SVGPlayer>(nullptr, nullptr, *config, factory.get(),
                                             std::make_unique<svgrendertest::FakeRender>(factory.get()), nullptr);
    }
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<SVGPlayerConfig> config;
    std::unique_ptr<SVGPlayer> player;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    // Built on the first input that passes the size check, then shared by all later ones.
    static World w;
    JSON::Ptr root = JSON::parse(std::string(reinterpret_cast<const char*>(data), size));
    // Read before the call, so the time findActive sees can be the same second or a later one.
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    std::vector<SVGPlayer::ScheduledItem> active = w.player->findActive(root.get());
    size_t firstDated = 0;
    // Skips the leading entries with begin 0 and end -1, whose end would fail the range check
    // below.
    while (firstDated < active.size() && active[firstDated].end == -1 && active[firstDated].begin == 0)
        ++firstDated;
    // Compares neighbours: (10, 30) then (10, 20) passes, (10, 20) then (10, 30) aborts, and equal
    // pairs pass.
    for (size_t i = firstDated + 1; i < active.size(); ++i) {
        const auto& p = active[i - 1];
        const auto& q = active[i];
        if (q.begin < p.begin || (q.begin == p.begin && q.end > p.end))
            std::abort();
    }
    // One second of slack each way: with before at 1000, a begin of 1001 passes and 1002 aborts,
    // while an end of 1000 passes and 999 aborts.
    for (size_t i = firstDated; i < active.size(); ++i)
        if (active[i].begin > before + 1 || active[i].end <= before - 1)
            std::abort();
    return 0;
}
