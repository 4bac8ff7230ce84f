// The animation model step of one frame: 1,000 and 10,000 `animate` elements, each on its own
// rectangle (distinct targets) or all on one rectangle (shared target, one sandwich of N), in ms
// per frame beside the 16.7 ms of a 60 Hz frame, and beside a plain loop that evaluates the same
// linear from-to values into an array of floats, the floor any animation model pays.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/style/AnimationTarget.h"
#include "utils/XMLInput.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int64_t kFrameNs = 16666667;

class BenchDocument : public svg::Container {
public:
    BenchDocument() : Container(TYPE_DOCUMENT, nullptr, nullptr, nullptr) {}
    ~BenchDocument() override
    {
        if (svg::XMLElement* root = documentElement())
            static_cast<svg::Element*>(root)->leaveRenderingTreeRecursive(this, svg::ClockValue(svg::ticks(0)));
        close();
    }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*,
                   float, svg::SoundAlign) override
    {
    }
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float&, float&, float, float, bool) override {}
    bool hasRootElement() override { return documentElement() != nullptr; }
    void clearAllCache(svg::PaintCtx*) override {}
};

struct Engine {
    Engine() { svg::init(false); }
};

// N animations with begins staggered by 1 us, each interval 10 s long, playing linear from-to
// values; the frames below stay inside every interval.
struct Scene {
    BenchDocument doc;
    std::vector<svg::AnimationTarget*> targets;

    Scene(int n, bool shared)
    {
        static Engine engine;
        std::string s = "<svg xmlns='http://www.w3.org/2000/svg'>";
        if (shared)
            s += "<rect id='r0' x='0' width='1' height='1'>";
        for (int i = 0; i < n; ++i) {
            const std::string anim = "<animate attributeName='x' additive='sum' from='0' to='" + std::to_string(i % 97) +
                                     "' dur='10s'/>";
            s += shared ? anim : "<rect id='r" + std::to_string(i) + "' x='0' width='1' height='1'>" + anim + "</rect>";
        }
        s += shared ? "</rect></svg>" : "</svg>";
        int line = -1, column = -1;
        unsigned elements = 0;
        doc.parse(std::make_unique<XMLStringInput>(s), line, column, elements, true);
        static_cast<svg::Element*>(doc.documentElement())->enterRenderingTreeRecursive(&doc, svg::ClockValue(svg::ticks(0)));
        int i = 0;
        for (svg::XMLNode* n1 = doc.documentElement()->firstChild(); n1; n1 = n1->rawNextSibling()) {
            auto* rect = static_cast<svg::Element*>(static_cast<svg::XMLElement*>(n1));
            targets.push_back(rect->findTarget("x"));
            for (svg::XMLNode* c = rect->firstChild(); c; c = c->rawNextSibling()) {
                auto* a = dynamic_cast<svg::AnimateBase*>(static_cast<svg::XMLElement*>(c));
                // The scheduler's part: every interval [i us, i us + 10 s).
                const svg::ClockValue begin(svg::ticks(int64_t(i++) * 1000));
                a->run().m_clippedBegin = a->run().m_intervalBegin = a->run().m_iterationBegin =
                    a->run().m_effectBegin = begin;
                a->run().m_activeEnd = svg::ClockValue(svg::ticks(begin.ticks.count() + 10000000000LL));
                a->run().m_activeDur = a->run().m_simpleDur = a->m_dur = svg::ClockValue(svg::ticks(10000000000LL));
                a->run().m_state = 3;
                a->run().m_removed = false;
            }
        }
    }
};

// Wall time per frame in ms, and the share of a 60 Hz frame it takes.
void reportFrame(benchmark::State& state, int n)
{
    state.counters["animations"] = n;
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * kFrameMs * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void modelStep(benchmark::State& state, bool shared)
{
    const int n = int(state.range(0));
    Scene scene(n, shared);
    int64_t frame = 0;
    for (auto _ : state) {
        // Frames between 1 s and 7.7 s, each time new to the values, all animations playing.
        const svg::ClockValue now{svg::ticks(1000000000 + (++frame % 400) * kFrameNs)};
        float sum = 0;
        for (svg::AnimationTarget* target : scene.targets) {
            target->bringUpToDate(now);
            sum += static_cast<float>(target->lastAppliedTime().ticks.count() & 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportFrame(state, n);
}

void BM_AnimateDistinctTargets(benchmark::State& state)
{
    modelStep(state, false);
}

void BM_AnimateSharedTarget(benchmark::State& state)
{
    modelStep(state, true);
}

// The floor: the same linear values written into a plain float array with no model around them.
void BM_PlainLoop(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<float> to(n), out(n), begin(n);
    for (int i = 0; i < n; ++i) {
        to[i] = float(i % 97);
        begin[i] = float(i) * 1e-6f;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        const double t = 1 + double(++frame % 400) / 60;
        for (int i = 0; i < n; ++i) {
            const float p = float((t - begin[i]) / 10.0);
            out[i] = p <= 0 ? 0 : p >= 1 ? to[i] : p * to[i];
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportFrame(state, n);
}

BENCHMARK(BM_AnimateDistinctTargets)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnimateSharedTarget)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
